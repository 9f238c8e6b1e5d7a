#ifndef ZTCAMERAIMAGE_H
#define ZTCAMERAIMAGE_H

#include "ICameraPlugin.h"
#include "image/ztFrameMetadata.h"

#include <QByteArray>
#include <QImage>
#include <QVariant>

#include <cstdint>

// The library's buffer for one camera image, assembled from one or more
// frames of one camera. One thread at a time: filled in the camera's pushing
// thread, then handed through the image queue to one worker.
class ztCameraImage
{
public:
    ztCameraImage();
    ~ztCameraImage();
    ztCameraImage(const ztCameraImage&) = delete;
    ztCameraImage& operator=(const ztCameraImage&) = delete;

    // Why a frame cannot be appended, or null when it can. A malformed frame
    // from a faulty plug-in is refused as a whole, never read past its end.
    static const char* frameFault(const CameraFrame* frame);

    // Copies the frame's lines below those already filled. -1: refused (see
    // frameFault; a later frame must also have the first frame's width and
    // pixel format) or no memory for the image, 0: incomplete, 1: complete.
    // *fault, when given, receives frameFault's reason, null for a sound frame.
    // The frame stays the caller's.
    // The record's height and key are read from the frame's record.
    int appendFrame(const CameraFrame* frame, const char** fault = nullptr);
    // The same, with the height (> 0, else the first frame's line count) and
    // the key of the camera given by the caller, who keeps them apart from a
    // record that another thread may be rewriting.
    int appendFrame(const CameraFrame* frame, int32_t height, const QByteArray& key,
                    const char** fault = nullptr);
    // Takes pixels, the frame's own data as an image of the pool's memory,
    // as the whole image, complete at once: no copy. -1, refused, for a
    // frame appendFrame would refuse, null pixels or pixels of another
    // geometry than the frame's, and while an image is under assembly.
    // pixels should be the only copy, so that finishing it copies nothing.
    int adoptImage(const CameraFrame* frame, QImage&& pixels, const QByteArray& key,
                   const char** fault = nullptr);
    // What a complete image gets before any copy of it exists: a GRAY8 image
    // the shared grey colour table, and every image its frame information
    // as its text ztFrameMetadata::Key (compact JSON). appendFrame calls it
    // on the last frame.
    void finish();
    // A copy that shares the pixels; a null image when there is none.
    QImage displayImage();
    // Writable pixels and their geometry, null (outputs untouched) without an
    // image. Valid while the buffer lives. While a display copy shares the
    // pixels, the buffer first takes a copy of its own.
    uchar* ImageData(int& width, int& height, int& bitsPerPixel, int& bytesPerLine);

    // Owned; allocated by the first frame, its pixels a block of
    // ztImageBufferPool that goes back when the last copy is gone.
    QImage* image = nullptr;
    int32_t rowsFilled = 0;
    QByteArray cameraKey;      // UTF-8
    int32_t format = 0;        // PixelFormat code of the first frame
    int64_t timestamp = 0;     // creation, ms since 1970-01-01 UTC
    ztFrameMetadata frames;    // what is known of the frames, from creation on
    QVariant variant;          // the host's value for this image
};

#endif // ZTCAMERAIMAGE_H
