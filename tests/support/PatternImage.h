#ifndef PATTERNIMAGE_H
#define PATTERNIMAGE_H

// Header-only: images for the recording's tests, in a format's container.
#include "PixelFormatInfo.h"

#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>
#include <QString>

// Pixels of the format's container, rows padded as QImage pads them: smooth
// (which compresses) or noise (which does not); the "frame" text names the
// seed as its arrival.
inline QImage patternImage(int format, int width, int height, bool noise, quint32 seed)
{
    QImage image(width, height, PixelFormatInfo::containerOf(format));
    if (image.format() == QImage::Format_Indexed8)
        image.setColorTable(PixelFormatInfo::greyColorTable());
    QRandomGenerator random(seed);
    const int row = width * (image.depth() / 8);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < row; ++x)
            line[x] = noise ? uchar(random.generate()) : uchar((x / 16 + y / 8 + int(seed)) & 0xff);
    }
    image.setText(QStringLiteral("frame"), QStringLiteral("{\"arrival_utc_us\":%1,\"bands\":1}").arg(seed));
    return image;
}

// The image's rows without padding, as a recording stores them.
inline QByteArray tightRows(const QImage& image, int* bytesPerLine = nullptr)
{
    const int row = image.width() * (image.depth() / 8);
    if (bytesPerLine)
        *bytesPerLine = row;
    QByteArray rows;
    rows.reserve(row * image.height());
    for (int y = 0; y < image.height(); ++y)
        rows.append(reinterpret_cast<const char*>(image.constScanLine(y)), row);
    return rows;
}

#endif // PATTERNIMAGE_H
