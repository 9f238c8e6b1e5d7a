/*
 * Turns the image files of a folder into raw pixels of a requested size and format. open() builds
 * a sorted list of paths, and render() decodes one of them per call and keeps no decoded image
 * afterwards. A file that fails in render() leaves the list, so callers must ask count() again
 * after a false result; at 0 they need another source of images.
 */
#include "FolderPlayback.h"

#include "VirtualSettings.h"

#include <QDir>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace {

// The QImage format whose bytes are those of the camera's format.
QImage::Format qtFormat(int format)
{
    // render() copies rows byte for byte, so the bytes per pixel here must agree with
    // VirtualSettings::bitsPerPixel(), or it would read the rows wrongly.
    switch (format) {
    case PixelFormat::GRAY16: return QImage::Format_Grayscale16;
    case PixelFormat::RGB24: return QImage::Format_RGB888;
    case PixelFormat::BGR24: return QImage::Format_BGR888;
    case PixelFormat::RGB32: return QImage::Format_RGBX8888;
    // B, G, R, X in memory on the little-endian machines the library runs on
    case PixelFormat::BGR32: return QImage::Format_RGB32;
    default: return QImage::Format_Grayscale8;
    }
}

} // namespace

bool FolderPlayback::open(const QString& key, const QString& folder)
{
    m_key = key;
    // Cleared before the first check, so a failed open() leaves count() at 0 and not the previous
    // folder's files.
    m_files.clear();
    const QDir dir(folder);
    if (!dir.exists()) {
        vcamWarning(key, QStringLiteral("folder \"%1\" does not exist; using the synthetic web").arg(folder));
        return false;
    }
    // Names sort as text, so 10.png plays before 2.png unless the numbers are zero-padded.
    const QStringList names = dir.entryList({QStringLiteral("*.bmp"), QStringLiteral("*.png"),
                                             QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                            QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        QImageReader reader(path);
        // canRead() looks at the start of the file, not at all its pixels; a damaged file can pass
        // here and fail later in render().
        if (reader.canRead())
            m_files.append(path);
        else
            vcamWarning(key, QStringLiteral("image \"%1\" cannot be read (%2); left out")
                                 .arg(path, reader.errorString()));
    }
    if (m_files.isEmpty()) {
        vcamWarning(key, QStringLiteral("folder \"%1\" holds no readable image; using the synthetic web")
                             .arg(folder));
        return false;
    }
    return true;
}

bool FolderPlayback::render(int index, int width, int height, int format, double brightness,
                            uint8_t* pixels)
{
    const QString path = m_files.at(index);
    QImageReader reader(path);
    // Decoding, scaling and converting allocate per image: the price of
    // playing files that need not fit in memory together.
    QImage image = reader.read();
    // scaled() and convertToFormat() give a null image when they cannot
    // allocate; the rows below must not be read then
    if (!image.isNull() && image.size() != QSize(width, height))
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!image.isNull())
        image = image.convertToFormat(qtFormat(format));
    // Failed decoding, scaling and conversion all end here, before anything is written to pixels.
    if (image.isNull()) {
        vcamWarning(m_key, QStringLiteral("image \"%1\" does not decode (%2); left out")
                               .arg(path, reader.errorString()));
        // Later paths move down by one, so the same index now names the following file, if there
        // is one.
        m_files.removeAt(index);
        if (m_files.isEmpty())
            vcamWarning(m_key, QStringLiteral("no image of the folder is left; using the synthetic web"));
        return false;
    }
    const int bytesPerPixel = VirtualSettings::bitsPerPixel(format) / 8;
    // Output rows have no padding, while QImage aligns its rows to 4 bytes: at width 5 in RGB24 a
    // row is 15 bytes here and 16 there. That is why rows are fetched one by one with
    // constScanLine().
    const size_t rowBytes = size_t(width) * bytesPerPixel;
    if (format == PixelFormat::GRAY16) {
        for (int y = 0; y < height; ++y) {
            const uint16_t* source = reinterpret_cast<const uint16_t*>(image.constScanLine(y));
            uint8_t* row = pixels + y * rowBytes;
            for (int x = 0; x < width; ++x) {
                const uint16_t level = VirtualSettings::scaled16(source[x], brightness);
                std::memcpy(row + 2 * x, &level, 2);
            }
        }
        return true;
    }
    // Colour channels are scaled alike, so one table of 256 levels serves them and scaled8() need
    // not run per byte.
    uint8_t level8[256];
    for (int i = 0; i < 256; ++i)
        level8[i] = VirtualSettings::scaled8(i, brightness);
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = image.constScanLine(y);
        uint8_t* row = pixels + y * rowBytes;
        // In the 32-bit formats bytes 3, 7, 11 and so on are filler, set to 0xff whatever the
        // brightness.
        for (size_t b = 0; b < rowBytes; ++b)
            row[b] = bytesPerPixel == 4 && b % 4 == 3 ? 0xff : level8[source[b]];
    }
    return true;
}
