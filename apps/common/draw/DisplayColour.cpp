#include "DisplayColour.h"

#include "ICameraPlugin.h"
#include "PixelFormatInfo.h"
#include "ztTsan.h"

#include <QString>

#include <cstring>

namespace {

// Only the container the library chooses for a format holds what the
// camera's record says: showing any other would show wrong colours.
bool inItsContainer(const QImage& display, int pixelFormat)
{
    return display.format() == PixelFormatInfo::containerOf(pixelFormat);
}

uint16_t grey16At(const uchar* line, int x)
{
    uint16_t value;
    std::memcpy(&value, line + 2 * x, 2);
    return value;
}

// A display's pixels are the library's image memory, which it gives to a
// new image once the last copy is gone, whichever thread drops it. Qt's
// reference count orders that after this thread's reads, but
// ThreadSanitizer cannot see inside Qt: this says, as it goes out of scope,
// that the reads are over.
class PixelReads
{
public:
    explicit PixelReads(const QImage& display)
        : m_display(display)
    {
    }
    ~PixelReads() { tsanRelease(const_cast<uchar*>(m_display.constBits())); }
    PixelReads(const PixelReads&) = delete;
    PixelReads& operator=(const PixelReads&) = delete;

private:
    const QImage& m_display;
};

} // namespace

QImage DisplayColour::toRgb32(const QImage& display, int pixelFormat)
{
    if (display.isNull() || !inItsContainer(display, pixelFormat))
        return QImage();
    switch (pixelFormat) {
    case PixelFormat::GRAY8:
    case PixelFormat::RGB24:
        return display.convertToFormat(QImage::Format_RGB32);
    case PixelFormat::BGR32:
        // memory order B, G, R, X is what Format_RGB32 holds on a little-endian machine
        return display;
    case PixelFormat::RGB32:
    case PixelFormat::BGR24:
        // R and B the other way round from what the container says
        return display.rgbSwapped().convertToFormat(QImage::Format_RGB32);
    case PixelFormat::GRAY16: {
        // the same bytes read as 16-bit grey; the high byte is what a screen can show
        const PixelReads reads(display);
        QImage grey(display.width(), display.height(), QImage::Format_Grayscale8);
        if (grey.isNull())
            return grey;
        for (int y = 0; y < display.height(); ++y) {
            const uchar* in = display.constScanLine(y);
            uchar* out = grey.scanLine(y);
            for (int x = 0; x < display.width(); ++x)
                out[x] = uchar(grey16At(in, x) >> 8);
        }
        return grey.convertToFormat(QImage::Format_RGB32);
    }
    default:
        // RGB48's container holds only part of its pixels
        return QImage();
    }
}

QImage DisplayColour::toLossless(const QImage& display, int pixelFormat)
{
    if (display.isNull() || !inItsContainer(display, pixelFormat))
        return QImage();
    // a view of the same bytes in another format; it keeps display's pixels alive
    auto view = [&display](QImage::Format format) {
        QImage* held = new QImage(display);
        return QImage(held->constBits(), held->width(), held->height(), held->bytesPerLine(), format,
                      [](void* image) { delete static_cast<QImage*>(image); }, held);
    };
    switch (pixelFormat) {
    case PixelFormat::GRAY8:
        return view(QImage::Format_Grayscale8);
    case PixelFormat::GRAY16:
        // the camera's 16-bit values, as the machine (little-endian) holds them
        return view(QImage::Format_Grayscale16);
    case PixelFormat::RGB24:
        return display;
    case PixelFormat::BGR24:
        return display.rgbSwapped();
    case PixelFormat::BGR32:
    case PixelFormat::RGB32:
        return toRgb32(display, pixelFormat);
    default:
        return QImage();
    }
}

QString DisplayColour::pixelText(const QImage& display, int pixelFormat, int x, int y)
{
    if (!display.valid(x, y) || !inItsContainer(display, pixelFormat))
        return QString();
    const PixelReads reads(display);
    const uchar* line = display.constScanLine(y);
    switch (pixelFormat) {
    case PixelFormat::GRAY8: return QString::number(line[x]);
    case PixelFormat::GRAY16: return QString::number(grey16At(line, x));
    case PixelFormat::RGB24:
    case PixelFormat::BGR24:
    case PixelFormat::RGB32:
    case PixelFormat::BGR32: {
        const int size = pixelFormat == PixelFormat::RGB24 || pixelFormat == PixelFormat::BGR24 ? 3 : 4;
        const uchar* p = line + size * x;
        const bool rgb = pixelFormat == PixelFormat::RGB24 || pixelFormat == PixelFormat::RGB32;
        return QStringLiteral("R %1 G %2 B %3").arg(rgb ? p[0] : p[2]).arg(p[1]).arg(rgb ? p[2] : p[0]);
    }
    default: return QString();
    }
}
