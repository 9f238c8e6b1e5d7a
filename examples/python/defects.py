"""The sample algorithm's inspection in Python with OpenCV: spots darker or
brighter than their local background are boxed, and an image with more of
them than max_defects is NG. The result has the sample's keys, so the hosts
draw its boxes and count its verdicts."""
import cv2

# The library runs one image worker per core already: OpenCV's own threads
# on top would only make them compete for the same cores.
cv2.setNumThreads(1)

TO_GREY = {"RGB24": cv2.COLOR_RGB2GRAY, "BGR24": cv2.COLOR_BGR2GRAY,
           "RGB32": cv2.COLOR_RGBA2GRAY, "BGR32": cv2.COLOR_BGRA2GRAY}
MAX_LISTED = 100  # keeps the result small when a bad image is nothing but spots


def grey(image, pixel_format):
    if pixel_format == "GRAY16":
        return cv2.convertScaleAbs(image, alpha=1 / 256)
    code = TO_GREY.get(pixel_format)
    return image if code is None else cv2.cvtColor(image, code)


def regions(difference, threshold, min_area, kind, defects):
    _, mask = cv2.threshold(difference, threshold, 255, cv2.THRESH_BINARY)
    # labelling costs per pixel labelled: only the box around the mask's pixels
    left, top, width, height = cv2.boundingRect(mask)
    if width == 0:
        return 0
    _, _, stats, _ = cv2.connectedComponentsWithStats(mask[top:top + height, left:left + width], connectivity=8)
    found = 0
    for x, y, w, h, area in stats[1:]:  # 0 is the background
        if area < min_area:
            continue
        found += 1
        if len(defects) < MAX_LISTED:
            defects.append({"x": int(left + x), "y": int(top + y), "width": int(w), "height": int(h),
                            "area": int(area), "kind": kind})
    return found


def inspect(image, meta):
    settings = meta["settings"]
    kernel = settings.get("background_kernel", 51)
    min_area = settings.get("min_area", 4)
    picture = grey(image, meta["format"])
    background = cv2.blur(picture, (kernel, kernel))
    defects = []
    count = regions(cv2.subtract(background, picture), settings.get("dark_threshold", 40), min_area, "dark", defects)
    count += regions(cv2.subtract(picture, background), settings.get("bright_threshold", 40), min_area, "bright",
                     defects)
    return {"verdict": "OK" if count <= settings.get("max_defects", 0) else "NG", "defect_count": count,
            "defects": defects, "mean_grey": cv2.mean(picture)[0]}
