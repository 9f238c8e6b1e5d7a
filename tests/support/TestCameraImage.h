#ifndef TESTCAMERAIMAGE_H
#define TESTCAMERAIMAGE_H

// Header-only: it builds the library's own buffer type, and this folder's
// library does not link the library.
#include "image/ztCameraImage.h"

#include "FrameBuilder.h"
#include "PixelFormatInfo.h"

#include <QString>

#include <memory>

// A complete camera image buffer made without frames, for tests of what reads
// buffers. Byte b of row r is FrameBuilder::patternByte(r, b, seed); row
// padding is zero. Pixel format None gives a null image, as a frame of it does.
inline std::unique_ptr<ztCameraImage> makeTestCameraImage(const QString& key, int pixelFormat, int width,
                                                          int height, int seed = 0)
{
    std::unique_ptr<ztCameraImage> buffer(new ztCameraImage);
    buffer->cameraKey = key.toUtf8();
    buffer->format = pixelFormat;
    buffer->image = new QImage(width, height, PixelFormatInfo::containerOf(pixelFormat));
    QImage& image = *buffer->image;
    buffer->rowsFilled = image.height();
    if (!image.isNull()) {
        image.fill(0);
        const int rowBytes = (image.depth() + 7) / 8 * image.width();
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < rowBytes; ++x)
                row[x] = FrameBuilder::patternByte(y, x, seed);
        }
    }
    buffer->finish();
    return buffer;
}

#endif // TESTCAMERAIMAGE_H
