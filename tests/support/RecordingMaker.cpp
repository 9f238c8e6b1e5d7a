/*
 * Writes a test's images into a recording: the constructor opens the writer, add() appends one
 * entry with its pixels, close() ends it. A failed open shows only in isValid().
 */
#include "RecordingMaker.h"

#include "PixelFormatInfo.h"

#include <QJsonDocument>

RecordingMaker::RecordingMaker(const QString& folder)
{
    QString error;
    m_writer.open(folder, ztRecordingWriter::Options(), &error);
}

bool RecordingMaker::add(const QString& camera, int64_t number, int format, int width, int height,
                         const QByteArray& pixels, int64_t arrivalUs, const QJsonObject& frame, const QString& verdict)
{
    ztRecordingEntry entry;
    entry.camera = camera;
    entry.number = number;
    entry.format = format;
    entry.width = width;
    entry.height = height;
    entry.bytesPerLine = width * (PixelFormatInfo::bitsPerPixelOf(format) / 8);
    // A fixed base plus the arrival, with no system clock read, so the times repeat from run to
    // run.
    entry.arrivalUtcUs = 1798761600000000 + arrivalUs;
    entry.arrivalMonotonicUs = arrivalUs;
    QJsonObject map = frame.isEmpty() ? QJsonObject{{QStringLiteral("bands"), 1}} : frame;
    // Replaces a value the caller's map may hold, so that it agrees with the entry.
    map.insert(QStringLiteral("arrival_monotonic_us"), qint64(arrivalUs));
    entry.frame = QJsonDocument(map).toJson(QJsonDocument::Compact);
    entry.verdict = verdict;
    entry.codec = QStringLiteral("raw");
    return m_writer.appendImage(entry, pixels) == ztRecordingWriter::Written;
}

bool RecordingMaker::close()
{
    return m_writer.close(QStringLiteral("stopped"));
}

QByteArray RecordingMaker::pattern(int width, int height, int bytesPerPixel, quint32 seed)
{
    QByteArray rows(width * height * bytesPerPixel, Qt::Uninitialized);
    // With width 4, one byte per pixel and seed 1, byte 5 is 35 + 31 + 1 = 67. Seeds 256 apart
    // give the same pattern.
    for (int i = 0; i < rows.size(); ++i)
        rows[i] = char((i * 7 + seed * 31 + i / (width * bytesPerPixel)) & 0xff);
    return rows;
}
