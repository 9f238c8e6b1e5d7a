#include "FrameBuilder.h"

FrameBuilder::FrameBuilder()
    : m_recordInUse(&m_record)
{
    m_record.id = 1;
    m_record.key = QStringLiteral("cam");
}

CameraFrame* FrameBuilder::build(int width, int lines, int bitsPerPixel, int format, int seed,
                                 int firstRow)
{
    if (width < 0 || lines < 0 || bitsPerPixel < 0)
        return nullptr;
    const qint64 row = qint64(width) * ((bitsPerPixel + 7) / 8);
    const qint64 bytes = row * lines;
    if (bytes > (qint64(1) << 30))
        return nullptr;

    // new[] of exactly the band, even of 0 bytes, so that every read past it
    // is an out-of-bounds access for AddressSanitizer.
    m_pixels.reset(new uint8_t[size_t(bytes)]);
    for (int r = 0; r < lines; ++r) {
        uint8_t* dst = m_pixels.get() + r * row;
        for (int b = 0; b < row; ++b)
            dst[b] = patternByte(firstRow + r, b, seed);
    }

    m_frame = CameraFrame();
    m_frame.record = m_recordInUse;
    m_frame.width = width;
    m_frame.lines = lines;
    m_frame.bitsPerPixel = bitsPerPixel;
    m_frame.format = format;
    m_frame.data = m_pixels.get();
    return &m_frame;
}

void FrameBuilder::useRecord(CameraRecord* record)
{
    m_recordInUse = record;
}

int FrameBuilder::rowLength(int width, int bitsPerPixel)
{
    return width * ((bitsPerPixel + 7) / 8);
}

uchar FrameBuilder::patternByte(int row, int byteInRow, int seed)
{
    // A hash rather than a simple ramp, so that rows 256 apart, or a row shifted
    // by a few bytes, never look alike.
    quint32 x = quint32(row) * 0x9E3779B1u + quint32(byteInRow) * 0x85EBCA77u
                + quint32(seed) * 0xC2B2AE3Du;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return uchar(x);
}

int FrameBuilder::checkRows(const uchar* pixels, qsizetype stride, int rows, int bytes,
                            int firstRow, int seed)
{
    for (int r = 0; r < rows; ++r) {
        const uchar* line = pixels + r * stride;
        for (int b = 0; b < bytes; ++b) {
            if (line[b] != patternByte(firstRow + r, b, seed))
                return r;
        }
    }
    return -1;
}
