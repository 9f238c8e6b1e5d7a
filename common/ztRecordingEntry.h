#ifndef ZTRECORDINGENTRY_H
#define ZTRECORDINGENTRY_H

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <cstdint>

// One record of a recording's index (docs/recording.md, "The format"): the
// recording's header, an image, a gap of images the recorder dropped, or the
// end. The index is a text file of lines "<crc32, 8 hex digits> <compact
// JSON>\n", appended to and never rewritten, so that a recording cut off at
// any byte (a killed recorder, a full disk, a power loss) reads up to its
// last whole line: a line without its newline or whose checksum does not
// match ends the index there.
//
// A value: one thread at a time. The line's framing and the JSON members are
// written and read here only, for the writer and the reader alike.
struct ztRecordingEntry
{
    enum Kind { Header, Image, Gap, End };

    // The index's version: a change that an older reader would misread bumps it.
    static constexpr int Version = 1;

    Kind kind = Image;

    // Image and Gap: the camera's key.
    QString camera;

    // Image.
    int64_t number = -1;        // the host's number of the camera's image, from 0
    QString file;               // the pixels' file, a name in the recording folder
    int64_t offset = 0;         // where the stored bytes start in it
    int64_t size = 0;           // stored bytes
    uint32_t crc32 = 0;         // of the stored bytes (zlib's CRC-32)
    QString codec;              // "zstd", "lz4" or "raw"
    int format = 0;             // PixelFormat code
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;       // of the rows once decoded, without padding
    int64_t arrivalUtcUs = 0;   // the first frame's arrival, µs since 1970 UTC
    int64_t arrivalMonotonicUs = 0; // the same instant, CLOCK_MONOTONIC µs; 0 when unknown
    QByteArray frame;           // the library's "frame" map as compact JSON; empty when unknown
    QString verdict;            // "OK", "NG", "error"; empty when no result came

    // Gap: images of the camera that were not recorded, from number first on.
    int64_t first = -1;         // -1 when their numbers are not known
    int64_t count = 0;
    QString reason;             // Gap and End: why

    // Header and End.
    QString timeUtc;            // ISO 8601 with ms, ending in Z
    // End: images recorded and dropped, per camera.
    QMap<QString, int64_t> images;
    QMap<QString, int64_t> dropped;

    // Header only: the version the index was written with.
    int version = Version;

    // Bytes of the decoded pixels.
    int64_t rawSize() const { return int64_t(bytesPerLine) * height; }

    QJsonObject toJson() const;
    // false, with the reason, for an object that is no entry of this version.
    static bool fromJson(const QJsonObject& object, ztRecordingEntry* entry, QString* error);

    // The index line of the entry, newline included.
    QByteArray toLine() const;
    // One line without its newline: false, with the reason, when its
    // checksum does not match or its JSON is no entry.
    static bool fromLine(const QByteArray& line, ztRecordingEntry* entry, QString* error);

    // "recording", "image", "gap", "end".
    static const char* kindName(Kind kind);
};

#endif // ZTRECORDINGENTRY_H
