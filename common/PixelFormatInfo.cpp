#include "PixelFormatInfo.h"

#include <algorithm>
#include <iterator>

namespace {

// In the order of the codes. RGB48's container is narrower than its pixels:
// an image keeps the first two thirds of every row the camera sends.
const PixelFormatInfo Table[] = {
    {PixelFormat::None, "None", 0, QImage::Format_Invalid},
    {PixelFormat::GRAY8, "GRAY8", 8, QImage::Format_Indexed8},
    {PixelFormat::RGB24, "RGB24", 24, QImage::Format_RGB888},
    {PixelFormat::RGB32, "RGB32", 32, QImage::Format_RGB32},
    {PixelFormat::GRAY16, "GRAY16", 16, QImage::Format_RGB555},
    {PixelFormat::RGB48, "RGB48", 48, QImage::Format_ARGB32},
    {PixelFormat::BGR24, "BGR24", 24, QImage::Format_RGB888},
    {PixelFormat::BGR32, "BGR32", 32, QImage::Format_RGB32},
};

} // namespace

const PixelFormatInfo* PixelFormatInfo::find(int code)
{
    const PixelFormatInfo* entry = std::find_if(std::begin(Table), std::end(Table),
                                                [code](const PixelFormatInfo& info) { return info.code == code; });
    return entry == std::end(Table) ? nullptr : entry;
}

const PixelFormatInfo* PixelFormatInfo::find(const QString& name)
{
    const PixelFormatInfo* entry = std::find_if(std::begin(Table), std::end(Table), [&name](const PixelFormatInfo& info) {
        return name == QLatin1String(info.name);
    });
    return entry == std::end(Table) ? nullptr : entry;
}

int PixelFormatInfo::bitsPerPixelOf(int code)
{
    const PixelFormatInfo* info = find(code);
    return info ? info->bitsPerPixel : 0;
}

QImage::Format PixelFormatInfo::containerOf(int code)
{
    const PixelFormatInfo* info = find(code);
    return info ? info->container : QImage::Format_Invalid;
}

const PixelFormatInfo* PixelFormatInfo::begin()
{
    return std::begin(Table);
}

const PixelFormatInfo* PixelFormatInfo::end()
{
    return std::end(Table);
}

QStringList PixelFormatInfo::imageFormatNames()
{
    QStringList names;
    for (const PixelFormatInfo* info = begin(); info != end(); ++info) {
        if (info->code != PixelFormat::None)
            names.append(QString::fromLatin1(info->name));
    }
    return names;
}

const QVector<QRgb>& PixelFormatInfo::greyColorTable()
{
    static const QVector<QRgb> table = [] {
        QVector<QRgb> grey(256);
        for (int i = 0; i < 256; ++i)
            grey[i] = qRgba(i, i, i, 255);
        return grey;
    }();
    return table;
}
