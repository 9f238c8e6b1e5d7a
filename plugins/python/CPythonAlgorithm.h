#ifndef CPYTHONALGORITHM_H
#define CPYTHONALGORITHM_H

#include "PythonRuntime.h"

#include "IAlgorithmPlugin.h"

#include <QString>
#include <QVariantMap>

// An image worker's algorithm object that runs the Python module's
// inspect(image, meta) on each image and publishes the dict it returns.
//
// image: a numpy array over the library's pixels, without a copy and
// read-only (its own writable copy with "writable_image"), shaped and typed
// after the pixel format: GRAY8 (H, W) uint8, GRAY16 (H, W) uint16, RGB24 and
// BGR24 (H, W, 3) uint8, RGB32 and BGR32 (H, W, 4) uint8, channels in the
// format's own order as the camera delivered them. RGB48 is not held whole in
// the library's image and is refused. The array keeps the pixels alive when
// the module keeps it past the call.
//
// meta: "camera" (its key), "number" (the host's number of the image when
// its tag holds one, as zthost's and ztviewer's do, else the device's frame
// id when the camera tells it, else None), "format" ("GRAY8", ...),
// "timestamp_ms" (arrival, ms since 1970 UTC), "frame" (the frame entry of
// hosts.md), "tag" (the host's value for the image) and "settings" (the
// settings file's "settings" object).
//
// The result is the returned dict, with "processing_us", "image_tag" and
// "image_key" added as the sample algorithm adds them: the sample's keys
// ("verdict", "defect_count", "defects" of "x", "y", "width", "height",
// "kind") get the hosts' boxes and counts. A Python exception, a return that
// is no dict or holds what a result cannot, becomes the result "ui_error"
// (with "verdict" "NG" and "error", the same text: the exception's type and
// message), its traceback logged once per distinct error.
//
// One thread at a time: made and called in its worker thread, destroyed in
// the host's thread; the Python work under the GIL.
class CPythonAlgorithm : public IAlgorithm
{
public:
    CPythonAlgorithm() = default;
    ~CPythonAlgorithm() override;
    CPythonAlgorithm(const CPythonAlgorithm&) = delete;
    CPythonAlgorithm& operator=(const CPythonAlgorithm&) = delete;

    // Starts the interpreter and takes the module of the settings file;
    // false when there is nothing to run (warned once per process).
    bool setUp(const QString& settingsPath);

    // Publishes one result map; returns its "defect_count", or -1 without one.
    int IProcessImage(IImageObject* image) override;

private:
    QVariantMap inspect(IImageObject* image);
    // The result of a failed call, its traceback logged once per distinct error.
    QVariantMap failure(IImageObject* image, const QString& what, const QString& key, const QString& traceback);

    bool m_started = false;
    PythonRuntime::Module m_module;
};

#endif // CPYTHONALGORITHM_H
