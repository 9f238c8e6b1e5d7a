#ifndef ZTRECORDINGWRITER_H
#define ZTRECORDINGWRITER_H

#include "ztRecordingEntry.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>

// Writes a recording folder (docs/recording.md, "The format"): the index,
// "index.ztrec", and the images' stored bytes in "pixels-<6 digits>.bin",
// a new file once one holds Options::fileBytes. An image's bytes are
// written before its index line, and every write goes straight to the
// system (no buffer of ours), so that a process killed at any point leaves
// a recording whose index names only images that are wholly in their files.
//
// A full disk, a failing write or the size limit ends the recording: the
// torn tail of the pixels file is cut off, the end record says why (when
// the disk still takes it), and every later append is refused. The reason
// stays in error().
//
// One thread at a time (the recorder's writing thread).
class ztRecordingWriter
{
public:
    struct Options
    {
        int64_t maxBytes = 0;              // > 0: the recording's files together stay below it
        int64_t fileBytes = 256ll << 20;   // a pixels file is closed once it holds this much
    };

    enum Outcome {
        Written,
        Ended,  // the size limit, a full disk or a write that failed ended the recording; error() says which
    };

    ztRecordingWriter();
    ~ztRecordingWriter(); // closes with the reason "stopped" when still open
    ztRecordingWriter(const ztRecordingWriter&) = delete;
    ztRecordingWriter& operator=(const ztRecordingWriter&) = delete;

    // Makes the folder (and its parents) and writes the header. false, with
    // the reason, when the folder already holds a recording or cannot be written.
    bool open(const QString& folder, const Options& options, QString* error);
    bool isOpen() const { return m_open; }

    // Appends an image whose stored bytes (in entry.codec) are stored;
    // fills in entry's file, offset, size and crc32.
    Outcome appendImage(ztRecordingEntry& entry, const QByteArray& stored);
    // Appends a gap, or any other record without pixels.
    Outcome appendRecord(const ztRecordingEntry& entry);
    // Writes the end record with reason and the counts of the images and
    // gaps appended, and closes the files; false when the end record could
    // not be written (the index still reads up to its last image).
    bool close(const QString& reason);

    // Why the recording ended early; empty while it goes on or after close().
    const QString& error() const { return m_error; }
    // The bytes of the recording's files so far.
    int64_t bytes() const { return m_bytes; }
    const QString& folder() const { return m_folder; }

    // The index's file name in a recording folder.
    static const char* IndexName;
    // The name of the pixels file number n.
    static QString pixelsFileName(int n);
    // The time now as the records write it: UTC, ISO 8601 with ms, ending in Z.
    static QString utcNow();

private:
    // Writes the whole of data at the end of file: false, with the
    // system's reason in m_error, when it did not all go.
    bool writeAll(QFile& file, const char* data, int64_t size);
    bool nextPixelsFile();
    // Ends the recording for reason: the pixels file cut back to its last
    // whole image, the end record written when it can be.
    Outcome endEarly(const QString& reason);

    Options m_options;
    QString m_folder;
    std::unique_ptr<QFile> m_index;
    std::unique_ptr<QFile> m_pixels;
    int m_pixelsNumber = -1;
    int64_t m_pixelsBytes = 0;  // of the current pixels file
    int64_t m_indexBytes = 0;   // the index's whole lines
    int64_t m_bytes = 0;        // of every file
    bool m_open = false;
    QString m_error;
    QMap<QString, int64_t> m_images;  // per camera, images appended
    QMap<QString, int64_t> m_dropped; // per camera, the gaps' counts
};

#endif // ZTRECORDINGWRITER_H
