#ifndef VIRTUALCAMERAIMAGE_H
#define VIRTUALCAMERAIMAGE_H

// Header-only: it builds the library's own buffer type from the virtual
// camera's pattern code; link vxCam_100_pattern.
#include "image/ztCameraImage.h"

#include "PixelFormatInfo.h"
#include "WebPattern.h"

#include <QString>

#include <cstring>
#include <memory>
#include <vector>

// Image number of a virtual camera of that width, height, seed and defect
// rate, at its reference exposure, as a complete camera image buffer: the
// picture the camera would have pushed, defects where VirtualDefects.h puts
// them (DemoCameras::visibleDefects lists them).
inline std::unique_ptr<ztCameraImage> makeVirtualCameraImage(const QString& key, int pixelFormat, int width,
                                                             int height, uint32_t seed, double defectRate,
                                                             int64_t number)
{
    WebPattern pattern;
    pattern.reset(width, seed);
    const int bytes = PixelFormatInfo::bitsPerPixelOf(pixelFormat) / 8;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(bytes));
    pattern.render(number, height, pixelFormat, 1.0, defectRate, pixels.data());
    std::unique_ptr<ztCameraImage> buffer(new ztCameraImage);
    buffer->cameraKey = key.toUtf8();
    buffer->format = pixelFormat;
    buffer->image = new QImage(width, height, PixelFormatInfo::containerOf(pixelFormat));
    for (int y = 0; y < height; ++y)
        std::memcpy(buffer->image->scanLine(y), pixels.data() + size_t(y) * width * bytes, size_t(width) * bytes);
    buffer->rowsFilled = height;
    buffer->finish();
    return buffer;
}

#endif // VIRTUALCAMERAIMAGE_H
