#include "image/ztCameraImage.h"

#include "image/ztImageBufferPool.h"

#include "PixelFormatInfo.h"

#include <QVector>

#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Frame row length in bytes, wide enough for any frame; frameFault refuses
// the frames whose rows do not fit an int.
qint64 rowLength(const CameraFrame* frame)
{
    return qint64(frame->width) * ((frame->bitsPerPixel + 7) / 8);
}

} // namespace

// The same milliseconds as currentDateTime().toMSecsSinceEpoch(), without the
// local-time conversion, which goes through glibc's tzset on every call; read
// with the frame map's arrival times, so both tell the same instant.
ztCameraImage::ztCameraImage()
{
    timestamp = frames.arrive();
}

ztCameraImage::~ztCameraImage()
{
    if (image)
        ztImageBufferPool::doneWith(*image);
    delete image;
}

const char* ztCameraImage::frameFault(const CameraFrame* frame)
{
    if (!frame)
        return "no frame";
    if (!frame->record)
        return "no record";
    if (frame->width < 0)
        return "negative width";
    if (frame->lines < 0)
        return "negative line count";
    if (frame->bitsPerPixel < 1 || frame->bitsPerPixel > 64)
        return "bits per pixel out of range";
    const qint64 row = rowLength(frame);
    if (row > INT_MAX)
        return "row length overflows";
    if (qint64(frame->lines) * row > INT_MAX)
        return "band size overflows";
    // Compared in whole bytes: a 12-bit sensor's pixels in GRAY16 are as
    // sound as 16-bit ones, but 8-bit pixels claimed as RGB32 would size an
    // image four times the frame's and leave most of every row unwritten.
    const int formatBits = PixelFormatInfo::bitsPerPixelOf(frame->format);
    if (formatBits > 0 && (frame->bitsPerPixel + 7) / 8 != formatBits / 8)
        return "bits per pixel do not match the pixel format";
    if (!frame->data && frame->lines > 0)
        return "no pixel data";
    return nullptr;
}

int ztCameraImage::appendFrame(const CameraFrame* frame, const char** fault)
{
    if (!frame || !frame->record)
        return appendFrame(frame, 0, QByteArray(), fault);
    // the key's text is converted only when it names a new image
    return appendFrame(frame, frame->record->height, image ? cameraKey : frame->record->key.toUtf8(),
                       fault);
}

int ztCameraImage::appendFrame(const CameraFrame* frame, int32_t height, const QByteArray& key,
                               const char** fault)
{
    const char* reason = frameFault(frame);
    // A later frame must continue the image its first frame began: rows of
    // another length or layout would be spliced into it.
    if (!reason && image && frame->width != image->width())
        reason = "width differs from the image under assembly";
    else if (!reason && image && frame->format != format)
        reason = "pixel format differs from the image under assembly";
    if (fault)
        *fault = reason;
    if (reason)
        return -1;

    if (!image) {
        // Allocated at the first frame only: the frame is the camera's and
        // gone after this call, so the pixels need a home of their own. Sizes Qt
        // cannot hold, an invalid format or no size give a null image, which
        // counts as complete at once.
        const int imageRows = height > 0 ? height : frame->lines;
        try {
            image = new QImage;
        } catch (const std::bad_alloc&) {
            return -1;
        }
        // Memory an earlier image of this size had mapped already, not pages
        // the system faults in and zeroes afresh.
        *image = ztImageBufferPool::instance()->image(frame->width, imageRows,
                                                      PixelFormatInfo::containerOf(frame->format));
        rowsFilled = 0;
        // Once per image: the image carries its camera's name to the worker and the host.
        cameraKey = key;
        format = frame->format;
    }

    const int rows = qMin(image->height() - rowsFilled, frame->lines);
    if (rows > 0) {
        const int frameRow = int(rowLength(frame));
        const int imageRow = image->bytesPerLine();
        // bits() would copy the pixels only while a display copy is alive, and
        // none is handed out before the image is complete.
        uchar* dst = image->bits() + qsizetype(rowsFilled) * imageRow;
        const uint8_t* src = frame->data;
        // The one copy of the frame's pixels: at once when the rows are laid
        // out alike, else row by row because the strides differ.
        if (frameRow == imageRow) {
            std::memcpy(dst, src, size_t(rows) * size_t(frameRow));
        } else {
            const size_t bytes = size_t(qMin(frameRow, imageRow));
            for (int r = 0; r < rows; ++r)
                std::memcpy(dst + qsizetype(r) * imageRow, src + qsizetype(r) * frameRow, bytes);
        }
        rowsFilled += rows;
    }
    frames.addFrame(frame);
    if (rowsFilled != image->height())
        return 0;
    finish();
    return 1;
}

int ztCameraImage::adoptImage(const CameraFrame* frame, QImage&& pixels, const QByteArray& key,
                              const char** fault)
{
    const char* reason = frameFault(frame);
    if (!reason && image)
        reason = "a whole image while an image is under assembly";
    else if (!reason && (pixels.isNull() || pixels.width() != frame->width || pixels.height() != frame->lines
                         || pixels.format() != PixelFormatInfo::containerOf(frame->format)))
        reason = "geometry differs from the image memory it was taken for";
    if (fault)
        *fault = reason;
    if (reason)
        return -1;
    try {
        image = new QImage(std::move(pixels));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    rowsFilled = image->height();
    cameraKey = key;
    format = frame->format;
    frames.addFrame(frame);
    finish();
    return 1;
}

void ztCameraImage::finish()
{
    // Set before any copy exists, in the intake's thread, so the worker's
    // view and every display carry them and no reader ever writes them.
    if (image && image->format() == QImage::Format_Indexed8 && image->colorCount() == 0)
        image->setColorTable(PixelFormatInfo::greyColorTable());
    frames.complete();
    // Once per image, the text and its entry in the image: the algorithm
    // reads it through the image it is lent (the image object has no slot
    // of its own for it), and only now can it be set without a copy of the
    // pixels.
    if (image && !image->isNull())
        image->setText(ztFrameMetadata::Key, frames.toText());
}


QImage ztCameraImage::displayImage()
{
    return image ? *image : QImage();
}

uchar* ztCameraImage::ImageData(int& width, int& height, int& bitsPerPixel, int& bytesPerLine)
{
    if (!image || image->isNull())
        return nullptr;
    width = image->width();
    height = image->height();
    bytesPerLine = image->bytesPerLine();
    // 64-bit: bytesPerLine × 8 leaves int for rows wider than 256 MiB.
    bitsPerPixel = int(qint64(bytesPerLine) * 8 / width);
    // While a display copy shares the pixels, the writer gets a copy of its
    // own, in pool memory; should the pool have none, bits() makes Qt's.
    if (!image->isDetached()) {
        QImage own = ztImageBufferPool::instance()->copy(*image);
        if (!own.isNull()) {
            // the shared pixels were just read here, and a display's copy may
            // be the one that gives their block back
            ztImageBufferPool::doneWith(*image);
            // the pool's copy holds the pixels and their colours only
            own.setText(ztFrameMetadata::Key, image->text(ztFrameMetadata::Key));
            *image = std::move(own);
        }
    }
    return image->bits();
}
