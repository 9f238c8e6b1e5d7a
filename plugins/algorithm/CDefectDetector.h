#ifndef CDEFECTDETECTOR_H
#define CDEFECTDETECTOR_H

#include "DefectSettings.h"

#include "IAlgorithmPlugin.h"

#include <opencv2/core.hpp>

#include <QVariantMap>

#include <vector>

// The sample inspection: finds spots that are darker or brighter than their
// local background and publishes one result map per image.
//
// The background is a box mean of the grey image over backgroundKernel
// pixels, so slow changes of illumination and the web's texture pass while
// small spots stand out; the defect itself pulls the mean by its share of the
// box, so the box should be several times the largest defect. Pixels more than
// darkThreshold below (brightThreshold above) the background form dark
// (bright) defects, one per 8-connected region of at least minArea pixels.
// The limits come from ./config/algorithm.json (see DefectSettings.h), read
// by each object once, when it is made.
//
// The result map:
//   "verdict"        "OK" when defect_count <= max_defects, else "NG"
//   "defect_count"   int, all defects found
//   "defects"        list of maps, one per defect, the dark ones before the
//                    bright ones, at most 100 listed: "x", "y", "width",
//                    "height" (the bounding box in pixels, from the image's
//                    top left), "area" (pixels), "kind" ("dark" or "bright")
//   "mean_grey"      double, the image's mean grey level, 0 to 255
//   "processing_us"  qint64, microseconds spent on the image
//   "image_tag"      the host's value for the image (IGetVariant()), as it
//                    came; only when the host attached a valid one. Results
//                    of one camera can arrive out of order when several
//                    workers run, so this is how a host tells which image a
//                    result is for.
// When the image cannot be inspected (none, or a pixel format this inspector
// does not read, or an exception), the map is only "verdict" "NG", "error"
// with the reason ("no image", "unsupported pixel format N", ...),
// "processing_us" and, as above, "image_tag": an image nobody looked at must
// not pass.
//
// Grey from the pixel formats, read as the camera delivered the bytes: GRAY8
// as is, RGB24/BGR24 and RGB32/BGR32 weighted by their own channel order,
// GRAY16 (host byte order) divided by 256. RGB48 is not held whole in the
// library's image and is refused.
//
// One thread at a time: one object per image worker thread, used by that
// thread alone; objects share nothing, so they need no locks.
class CDefectDetector : public IAlgorithm
{
public:
    explicit CDefectDetector(const DefectSettings& settings);

    // Publishes one result map; returns defect_count, or -1 without one.
    int IProcessImage(IImageObject* image) override;

private:
    QVariantMap inspect(IImageObject* image);
    // Grey view of the image: its own pixels for GRAY8, else m_grey. Empty
    // for a pixel format it cannot read.
    cv::Mat toGrey(const QImage& image, int pixelFormat);
    // Adds the regions of m_mask to the result.
    void collectDefects(const char* kind, QVariantList& defects, int& count);
    // Adds the regions of m_mask's rows top to bottom (excluded), which no
    // region of the mask crosses.
    void collectRegions(const char* kind, int top, int bottom, QVariantList& defects, int& count);

    // Work images of one image size.
    struct Scratch
    {
        cv::Size size;
        cv::Mat grey, background, difference, mask, labels, stats, centroids;
    };
    // The work images for images of size: those last used for it, else the
    // least recently used set is taken over.
    Scratch& scratchFor(cv::Size size);

    // Work images kept per image size, so that a worker that takes turns
    // between cameras of different sizes allocates nothing after the first
    // image of each (their pages would be faulted in afresh each time): as
    // many sizes as a station has cameras, within reason.
    static constexpr size_t ScratchSizes = 4;

    const DefectSettings m_settings;
    std::vector<Scratch> m_scratch; // the most recently used last
    Scratch* m_work = nullptr;      // the current image's
};

#endif // CDEFECTDETECTOR_H
