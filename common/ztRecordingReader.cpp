/*
 * Walks a recording's index line by line and fetches the pixels that an image record points to.
 * open() reads the header and notes where the next line starts; next() then hands out records up
 * to the end record or the first one that fails, and after that returns false until rewind() or a
 * new open(). readPixels() and readImage() work from a record and its pixels file, so calling them
 * between next() calls does not move the index. Both paths share checkImage() and the one pixels
 * file kept open.
 */
#include "ztRecordingReader.h"

#include "PixelFormatInfo.h"
#include "ztRecordingCodec.h"
#include "ztRecordingWriter.h"

#include <QDir>
#include <QRegularExpression>
#include <QVector>

#include <zlib.h>

namespace {

// A name the writer gives its pixels files, and nothing that reaches
// outside the folder.
bool isPixelsFileName(const QString& name)
{
    // Must follow the form of ztRecordingWriter::pixelsFileName(): "pixels-000012.bin" matches,
    // "pixels-12.bin" and "../pixels-000012.bin" do not.
    static const QRegularExpression pattern(QStringLiteral("^pixels-[0-9]{6}\\.bin$"));
    return pattern.match(name).hasMatch();
}

} // namespace

ztRecordingReader::ztRecordingReader() = default;
ztRecordingReader::~ztRecordingReader() = default;

bool ztRecordingReader::open(const QString& folder, QString* error)
{
    m_folder = QDir(folder).absolutePath();
    // pixelsFile() compares bare file names, so a file kept from an earlier folder would be taken
    // for the new folder's file of the same name.
    m_pixels.reset();
    m_index = std::make_unique<QFile>(QDir(m_folder).filePath(QLatin1String(ztRecordingWriter::IndexName)));
    if (!m_index->open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: no recording there (%2)").arg(m_index->fileName(), m_index->errorString());
        m_index.reset();
        return false;
    }
    const QByteArray line = m_index->readLine(MaxLineBytes);
    QString why;
    // why stays empty when the line decodes but is of another kind, or has no newline; the message
    // then falls back to its own wording.
    if (!line.endsWith('\n') || !ztRecordingEntry::fromLine(line.chopped(1), &m_header, &why)
        || m_header.kind != ztRecordingEntry::Header) {
        *error = QStringLiteral("%1: no recording header (%2)")
                     .arg(m_index->fileName(), why.isEmpty() ? QStringLiteral("the first line is no header") : why);
        m_index.reset();
        return false;
    }
    m_firstRecord = m_index->pos();
    return rewind();
}

bool ztRecordingReader::rewind()
{
    if (!m_index || !m_index->seek(m_firstRecord))
        return false;
    m_images = 0;
    m_closed = false;
    m_stopped = false;
    m_stopReason.clear();
    return true;
}

void ztRecordingReader::stop(const QString& reason)
{
    m_stopped = true;
    m_stopReason = reason;
}

// A false return may still have changed *entry: an image that decodes from its line but then fails
// checkImage() has already been stored there.
bool ztRecordingReader::next(ztRecordingEntry* entry)
{
    if (!m_index || m_stopped)
        return false;
    const QByteArray line = m_index->readLine(MaxLineBytes);
    // Empty means the end of the file; a blank line would still hold its newline.
    if (line.isEmpty()) {
        stop(QStringLiteral("the index ends after %1 images without its end record: the recording was cut off")
                 .arg(m_images));
        return false;
    }
    QString why;
    if (!line.endsWith('\n')) {
        // Without a newline, the line either filled the whole limit of 1048576 bytes or ran into
        // the end of the file.
        why = line.size() >= MaxLineBytes ? QStringLiteral("a line longer than 1 MiB")
                                          : QStringLiteral("a line cut off");
    } else if (ztRecordingEntry::fromLine(line.chopped(1), entry, &why)) {
        if (entry->kind == ztRecordingEntry::Image)
            why = checkImage(*entry);
        else if (entry->kind == ztRecordingEntry::Header)
            why = QStringLiteral("a second header");
    }
    // One bad record ends the walk, even if whole lines follow it.
    if (!why.isEmpty()) {
        stop(QStringLiteral("the index ends after %1 images at %2: the recording was cut off").arg(m_images).arg(why));
        return false;
    }
    if (entry->kind == ztRecordingEntry::Image)
        ++m_images;
    // The end record itself is returned with true; the stop set here makes the following call
    // return false, with an empty reason.
    if (entry->kind == ztRecordingEntry::End) {
        m_closed = true;
        stop(QString());
    }
    return true;
}

// Tests the record's own values first and touches the disk last. On success the pixels file is
// left open in m_pixels, where readPixels() picks it up.
QString ztRecordingReader::checkImage(const ztRecordingEntry& image)
{
    ztRecordingCodec::Codec codec;
    if (!ztRecordingCodec::fromName(image.codec, &codec))
        return QStringLiteral("image %1 of camera %2 in the unknown codec \"%3\"").arg(image.number).arg(image.camera, image.codec);
    if (!isPixelsFileName(image.file))
        return QStringLiteral("image %1 of camera %2 in the file \"%3\", no pixels file's name").arg(image.number).arg(image.camera, image.file);
    const int bits = PixelFormatInfo::bitsPerPixelOf(image.format);
    // The least bytes a pixel takes in a decoded row. RGB48 is set to 4 by hand, so a row 640
    // pixels wide needs at least 2560 bytes.
    const int64_t containerBytes = image.format == PixelFormat::RGB48 ? 4 : bits / 8;
    // The decoded size must fit an int, as readPixels() sizes its buffer with one: 32768 rows of
    // 65536 bytes make 2147483648, one too many.
    if (image.width <= 0 || image.height <= 0 || int64_t(image.bytesPerLine) < image.width * containerBytes
        || image.rawSize() > int64_t(std::numeric_limits<int>::max()))
        return QStringLiteral("image %1 of camera %2 of an impossible size").arg(image.number).arg(image.camera);
    QString error;
    QFile* file = pixelsFile(image.file, &error);
    if (!file)
        return error;
    if (image.offset + image.size > file->size())
        return QStringLiteral("image %1 of camera %2, whose bytes are not all in %3").arg(image.number).arg(image.camera, image.file);
    return QString();
}

// Keeps one file open, so a run of images from the same file opens it once. The pointer belongs to
// m_pixels and dies when another name is asked for or open() is called.
QFile* ztRecordingReader::pixelsFile(const QString& name, QString* error)
{
    if (!m_pixels || QFileInfo(m_pixels->fileName()).fileName() != name) {
        m_pixels = std::make_unique<QFile>(QDir(m_folder).filePath(name));
        if (!m_pixels->open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1 cannot be read: %2").arg(m_pixels->fileName(), m_pixels->errorString());
            m_pixels.reset();
            return nullptr;
        }
    }
    return m_pixels.get();
}

// Checks the record again, since it need not be the one next() returned last. A failure here is
// reported for this image and does not stop the index.
bool ztRecordingReader::readPixels(const ztRecordingEntry& image, QByteArray* pixels, QString* error)
{
    const QString problem = checkImage(image);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    QFile* file = pixelsFile(image.file, error);
    if (!file)
        return false;
    QByteArray stored(int(image.size), Qt::Uninitialized);
    if (!file->seek(image.offset) || file->read(stored.data(), image.size) != image.size) {
        *error = QStringLiteral("image %1 of camera %2 does not read from %3: %4")
                     .arg(image.number).arg(image.camera, file->fileName(), file->errorString());
        return false;
    }
    // Tested before decoding, so damaged bytes are reported as damaged and do not reach the codec.
    if (::crc32(0L, reinterpret_cast<const Bytef*>(stored.constData()), uInt(stored.size())) != image.crc32) {
        *error = QStringLiteral("image %1 of camera %2: its bytes in %3 fail their checksum")
                     .arg(image.number).arg(image.camera, file->fileName());
        return false;
    }
    ztRecordingCodec::Codec codec = ztRecordingCodec::Raw;
    ztRecordingCodec::fromName(image.codec, &codec);
    // Raw bytes of the right length are handed over without a copy; raw bytes of another length go
    // on to decompress(), which has to refuse them.
    if (codec == ztRecordingCodec::Raw && stored.size() == image.rawSize()) {
        *pixels = std::move(stored);
        return true;
    }
    pixels->resize(int(image.rawSize()));
    QString why;
    if (!ztRecordingCodec::decompress(codec, stored.constData(), size_t(stored.size()), pixels->data(),
                                      size_t(pixels->size()), &why)) {
        *error = QStringLiteral("image %1 of camera %2 does not decode: %3").arg(image.number).arg(image.camera, why);
        return false;
    }
    return true;
}

QImage ztRecordingReader::readImage(const ztRecordingEntry& image, QString* error)
{
    QByteArray pixels;
    if (!readPixels(image, &pixels, error))
        return QImage();
    QImage out(image.width, image.height, PixelFormatInfo::containerOf(image.format));
    if (out.isNull()) {
        *error = QStringLiteral("image %1 of camera %2: no memory for it").arg(image.number).arg(image.camera);
        return QImage();
    }
    // QImage pads its rows to 4 bytes and the recording does not: 5 pixels of 8 bits take 5 bytes
    // here and 8 there. So rows are copied one by one, at the shorter of the two lengths.
    const int row = std::min(image.bytesPerLine, int(out.bytesPerLine()));
    for (int y = 0; y < image.height; ++y)
        memcpy(out.scanLine(y), pixels.constData() + int64_t(y) * image.bytesPerLine, size_t(row));
    // Indexed8 pixels are positions in a colour table, so without one the greys would have no
    // colours.
    if (out.format() == QImage::Format_Indexed8)
        out.setColorTable(PixelFormatInfo::greyColorTable());
    if (!image.frame.isEmpty())
        out.setText(QStringLiteral("frame"), QString::fromUtf8(image.frame));
    return out;
}
