/*
 * Writes a recording as an index of checksummed lines beside numbered pixels files. open() creates
 * the index with its header, appendImage() stores an image's bytes and then their record through
 * appendRecord(), and close() adds the end record with the counts per camera. A failed append or a
 * reached size limit goes through endEarly(), which trims the files and closes, and later appends
 * return Ended. m_indexBytes and m_pixelsBytes count what was written whole and are the lengths
 * trimmed to.
 */
#include "ztRecordingWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <zlib.h>

namespace {

// Room kept below the size limit for the end record, so that a recording
// ended by its limit still closes within it.
constexpr int64_t EndReserve = 64 * 1024;

} // namespace

const char* ztRecordingWriter::IndexName = "index.ztrec";

ztRecordingWriter::ztRecordingWriter() = default;

// A writer dropped while open still gets its end record, so the reader sees a closed recording.
ztRecordingWriter::~ztRecordingWriter()
{
    if (m_open)
        close(QStringLiteral("stopped"));
}

// Pads to six digits, 7 giving "pixels-000007.bin"; the reader refuses names with fewer.
QString ztRecordingWriter::pixelsFileName(int n)
{
    return QStringLiteral("pixels-%1.bin").arg(n, 6, 10, QLatin1Char('0'));
}

QString ztRecordingWriter::utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

bool ztRecordingWriter::open(const QString& folder, const Options& options, QString* error)
{
    m_options = options;
    m_folder = QDir(folder).absolutePath();
    m_error.clear();
    m_images.clear();
    m_dropped.clear();
    if (!QDir().mkpath(m_folder)) {
        *error = QStringLiteral("recording folder %1 cannot be made").arg(m_folder);
        return false;
    }
    const QString indexPath = QDir(m_folder).filePath(QLatin1String(IndexName));
    // Gives the clear message for the usual case; NewOnly below still refuses an index that
    // appears between this test and the open.
    if (QFileInfo::exists(indexPath)) {
        *error = QStringLiteral("recording folder %1 already holds a recording").arg(m_folder);
        return false;
    }
    m_index = std::make_unique<QFile>(indexPath);
    // Unbuffered: each line goes to the system as it is written, so a
    // killed process loses no line it wrote.
    if (!m_index->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("recording index %1 cannot be written: %2").arg(indexPath, m_index->errorString());
        m_index.reset();
        return false;
    }
    // The first nextPixelsFile() raises this to 0. It runs on the first image, so a recording
    // without images has no pixels file.
    m_pixelsNumber = -1;
    m_pixelsBytes = 0;
    m_bytes = 0;
    ztRecordingEntry header;
    header.kind = ztRecordingEntry::Header;
    header.timeUtc = utcNow();
    const QByteArray line = header.toLine();
    if (!writeAll(*m_index, line.constData(), line.size())) {
        *error = QStringLiteral("recording index %1 cannot be written: %2").arg(indexPath, m_error);
        m_index.reset();
        return false;
    }
    m_bytes = line.size();
    m_indexBytes = line.size();
    m_open = true;
    return true;
}

// write() may take part of the data: of 100 bytes it may accept 60, and the loop offers the other
// 40. No progress counts as failure, which keeps the loop from spinning. The part already written
// stays in the file for the caller to deal with.
bool ztRecordingWriter::writeAll(QFile& file, const char* data, int64_t size)
{
    while (size > 0) {
        const qint64 n = file.write(data, size);
        if (n <= 0) {
            m_error = file.errorString();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool ztRecordingWriter::nextPixelsFile()
{
    if (m_pixels)
        m_pixels->close();
    ++m_pixelsNumber;
    m_pixels = std::make_unique<QFile>(QDir(m_folder).filePath(pixelsFileName(m_pixelsNumber)));
    m_pixelsBytes = 0;
    if (!m_pixels->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        m_error = QStringLiteral("%1 cannot be written: %2").arg(m_pixels->fileName(), m_pixels->errorString());
        m_pixels.reset();
        return false;
    }
    return true;
}

// Fills in the entry's kind, file, offset, size and checksum; the caller supplies the rest. The
// bytes go out before their record, so a process killed in between leaves bytes without a record,
// not a record without its bytes.
ztRecordingWriter::Outcome ztRecordingWriter::appendImage(ztRecordingEntry& entry, const QByteArray& stored)
{
    if (!m_open)
        return Ended;
    // A maxBytes of 0 means no limit. With a limit of 1000000 and 900000 bytes written, an image
    // of 34464 bytes still fits beside the reserve of 65536, and one of 34465 ends the recording.
    // The image's own index line is not counted here and eats into the reserve.
    if (m_options.maxBytes > 0 && m_bytes + stored.size() + EndReserve > m_options.maxBytes)
        return endEarly(QStringLiteral("the size limit of %1 bytes is reached").arg(m_options.maxBytes));
    // The test for a non-empty file lets an image larger than fileBytes have a file to itself.
    // With fileBytes at 100, a file holding 70 is left for a new one when 40 more arrive, but an
    // empty file takes 250.
    if (!m_pixels || (m_pixelsBytes > 0 && m_pixelsBytes + stored.size() > m_options.fileBytes)) {
        if (!nextPixelsFile())
            return endEarly(m_error);
    }
    entry.kind = ztRecordingEntry::Image;
    entry.file = pixelsFileName(m_pixelsNumber);
    entry.offset = m_pixelsBytes;
    entry.size = stored.size();
    entry.crc32 = uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(stored.constData()), uInt(stored.size())));
    if (!writeAll(*m_pixels, stored.constData(), stored.size()))
        return endEarly(QStringLiteral("%1 cannot be written: %2").arg(m_pixels->fileName(), m_error));
    // Moved on after the whole image is written, so it is both the next image's offset and the
    // length to cut back to.
    m_pixelsBytes += stored.size();
    m_bytes += stored.size();
    const Outcome outcome = appendRecord(entry);
    if (outcome == Written)
        ++m_images[entry.camera];
    return outcome;
}

ztRecordingWriter::Outcome ztRecordingWriter::appendRecord(const ztRecordingEntry& entry)
{
    if (!m_open)
        return Ended;
    const QByteArray line = entry.toLine();
    if (!writeAll(*m_index, line.constData(), line.size()))
        return endEarly(QStringLiteral("%1 cannot be written: %2").arg(m_index->fileName(), m_error));
    m_bytes += line.size();
    m_indexBytes += line.size();
    if (entry.kind == ztRecordingEntry::Gap)
        m_dropped[entry.camera] += entry.count;
    return Written;
}

// A file longer than its count holds a torn write: with 530 bytes on disk and 500 counted, the
// last 30 go. Left in the index, they would stop the reader before the end record. The cut has to
// come before close(), which appends that record and lets go of the files.
ztRecordingWriter::Outcome ztRecordingWriter::endEarly(const QString& reason)
{
    // Cut what a failed write left half-done, so the end record follows a
    // whole line and the space it took comes back.
    if (m_index && m_index->size() > m_indexBytes)
        m_index->resize(m_indexBytes);
    if (m_pixels && m_pixels->size() > m_pixelsBytes)
        m_pixels->resize(m_pixelsBytes);
    close(reason);
    m_error = reason;
    return Ended;
}

// Returns whether the end record was written; the files are released either way. A second call
// returns false and writes nothing.
bool ztRecordingWriter::close(const QString& reason)
{
    if (!m_open)
        return false;
    m_open = false;
    ztRecordingEntry end;
    end.kind = ztRecordingEntry::End;
    end.timeUtc = utcNow();
    end.reason = reason;
    end.images = m_images;
    end.dropped = m_dropped;
    const QByteArray line = end.toLine();
    const bool written = writeAll(*m_index, line.constData(), line.size());
    if (written)
        m_bytes += line.size();
    m_index->close();
    m_index.reset();
    if (m_pixels)
        m_pixels->close();
    m_pixels.reset();
    m_error.clear();
    return written;
}
