#ifndef RECORDINGMAKER_H
#define RECORDINGMAKER_H

#include "ztRecordingWriter.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>

// A recording written for a test through the format's own writer: images of
// the test's pixels, arrivals and "frame" entries, stored raw. The test's
// thread only.
class RecordingMaker
{
public:
    // Opens a new recording in folder.
    explicit RecordingMaker(const QString& folder);
    bool isValid() const { return m_writer.isOpen(); }

    // An image; arrivalUs on the recording's monotonic clock. frame: the
    // library's "frame" map; {"bands": 1} when empty.
    bool add(const QString& camera, int64_t number, int format, int width, int height, const QByteArray& pixels,
             int64_t arrivalUs, const QJsonObject& frame = {}, const QString& verdict = {});
    bool close();

    // Rows of a test pattern, packed: width × height pixels of bytesPerPixel,
    // different for each seed.
    static QByteArray pattern(int width, int height, int bytesPerPixel, quint32 seed);

private:
    ztRecordingWriter m_writer;
};

#endif // RECORDINGMAKER_H
