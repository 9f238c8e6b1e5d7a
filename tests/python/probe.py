"""What the Python algorithm's test runs: the camera key chooses the case."""
import threading
import time

import numpy as np

import defects

_inside = 0
_most_inside = 0
_count_lock = threading.Lock()


def count_inside():
    """The most calls seen inside at once, each holding on for a while
    without the GIL, as OpenCV's calls hold on."""
    global _inside, _most_inside
    with _count_lock:
        _inside += 1
        _most_inside = max(_most_inside, _inside)
    time.sleep(0.02)
    with _count_lock:
        _inside -= 1
    return _most_inside


def inspect(image, meta):
    camera = meta["camera"]
    if camera == "divide":
        return {"ratio": 1 / 0}
    if camera == "value":
        raise ValueError("bad image %d" % meta["number"])
    if camera == "gated":
        return {"most_inside": count_inside()}
    if camera == "list":
        return [1, 2]
    if camera == "object":
        return {"thing": object()}
    if camera in ("probe", "writable"):
        try:
            image[0, 0] = 1
            wrote = True
        except ValueError:
            wrote = False
        return {"shape": list(image.shape), "dtype": str(image.dtype), "address": image.ctypes.data,
                "strides": list(image.strides), "writable": bool(image.flags.writeable), "wrote": wrote,
                "first": image[0, 0].tolist(), "last": image[-1, -1].tolist(),
                "meta": {key: meta[key] for key in ("camera", "number", "format", "timestamp_ms", "tag", "settings")},
                "frame": meta["frame"], "int64": np.int64(7), "uint16s": np.arange(3, dtype=np.uint16),
                "nested": {"tuple": (1.5, None, True), "big": 2 ** 40}}
    return defects.inspect(image, meta)
