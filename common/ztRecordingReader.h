#ifndef ZTRECORDINGREADER_H
#define ZTRECORDINGREADER_H

#include "ztRecordingEntry.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <memory>

// Reads a recording folder that ztRecordingWriter wrote (docs/recording.md,
// "The format"), one index record at a time, so that a recording of any
// length reads in bounded memory. A recording cut off (a killed recorder, a
// power loss) reads up to its last whole image: the index ends at its first
// line that is torn or fails its checksum, or at an image whose bytes are
// not all in their file, and stopReason() says which.
//
// One thread at a time.
class ztRecordingReader
{
public:
    ztRecordingReader();
    ~ztRecordingReader();
    ztRecordingReader(const ztRecordingReader&) = delete;
    ztRecordingReader& operator=(const ztRecordingReader&) = delete;

    // Opens folder's index and reads its header: false, with the reason,
    // when there is none or it is no recording of a version this reader knows.
    bool open(const QString& folder, QString* error);
    const ztRecordingEntry& header() const { return m_header; }
    const QString& folder() const { return m_folder; }

    // The next record after the header: an image, a gap or the end; false
    // once there is none (stopReason() says why).
    bool next(ztRecordingEntry* entry);
    // Empty when the end record was read: the recording was closed; else why
    // the records stop where they do ("the index ends without its end
    // record: the recording was cut off", a torn line, ...).
    const QString& stopReason() const { return m_stopReason; }
    bool closed() const { return m_closed; }
    // Back to the first record after the header.
    bool rewind();

    // The image's pixels, decoded: height rows of bytesPerLine bytes, no
    // padding. false, with the reason, when its stored bytes do not read,
    // fail their checksum or do not decode.
    bool readPixels(const ztRecordingEntry& image, QByteArray* pixels, QString* error);
    // The same as the library assembled it: in the format's container
    // (PixelFormatInfo), GRAY8 with a grey colour table, the "frame" text
    // set from the record. A null image, with the reason, when it does not read.
    QImage readImage(const ztRecordingEntry& image, QString* error);

    // The longest index line read; a longer one ends the index.
    static constexpr qint64 MaxLineBytes = 1 << 20;

private:
    // Why image cannot be read from its file, or empty.
    QString checkImage(const ztRecordingEntry& image);
    QFile* pixelsFile(const QString& name, QString* error);
    void stop(const QString& reason);

    QString m_folder;
    std::unique_ptr<QFile> m_index;
    qint64 m_firstRecord = 0; // where the records after the header start
    ztRecordingEntry m_header;
    int64_t m_images = 0;     // images read since the last rewind
    bool m_closed = false;
    bool m_stopped = false;
    QString m_stopReason;
    std::unique_ptr<QFile> m_pixels; // the last pixels file read from
};

#endif // ZTRECORDINGREADER_H
