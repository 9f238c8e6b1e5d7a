#ifndef CCAMERAFEED_H
#define CCAMERAFEED_H

#include "CImagePairing.h"

#include "ICameraPlugin.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>

class CCameraTally;

// The image a tile shows: a display image and, once it has come, the result
// taken for it. A value: one thread at a time.
struct ShownFrame
{
    QImage display;      // as the library delivered it; DisplayColour makes it true to colour
    QVariantMap result;  // empty while hasResult is false
    int64_t number = -1; // the camera's image number (CCameraTally); -1 without a result
    bool hasResult = false;
};

// What the viewer knows of one camera: its tally, the newest image paired
// with its result, its state, the last message that named it and, for a
// camera that did not reach Running at the start, why.
//
// Each camera keeps only its newest image and result, so a fast camera costs
// the viewer a few images whatever its rate: the display images wait for
// their results in a small CImagePairing, and a newer pair replaces the shown
// one. Nothing is painted here; the window looks at dirty() at screen rate.
//
// Host's thread only. The session owns the feeds; the tally is the
// session's too.
class CCameraFeed : public QObject
{
    Q_OBJECT
public:
    CCameraFeed(CCameraTally* tally, const CameraRecord& record, QObject* parent = nullptr);

    const QString& key() const;
    CCameraTally* tally() const { return m_tally; }
    // The stored record as last read (showname, format, ...).
    const CameraRecord& record() const { return m_record; }
    void setRecord(const CameraRecord& record);

    void offerDisplay(const QImage& image);
    // A result the tally has counted and numbered.
    void offerResult(int64_t number, const QVariantMap& result);
    const ShownFrame& shown() const { return m_shown; }
    // Whether the shown frame changed since the last call.
    bool takeDirty();

    // frame in true colour with its boxes, as snapshots/<key>-<number>.png
    // of the working directory; the file's path, or empty with the reason
    // in *error.
    QString saveSnapshot(const ShownFrame& frame, QString* error) const;

    int state() const;
    // The state read back from the library.
    void setState(int state);
    // The outcome of a queued command, with what was logged for the camera.
    void commandDone(int state, bool ok);
    // Why the camera did not reach Running at the start. It stands for the
    // camera's messages, which are kept but not signalled (the later ones are
    // mostly its consequences), until a command is given to the camera or
    // the camera reaches Running.
    void setStartFailure(const QString& text);
    // Empty when the camera started, or once the start's failure stood down.
    QString startFailure() const { return m_startFailure; }
    // The operator gives the camera a command: what is logged from now on is
    // about it.
    void commandGiven();
    // A message of the library or a plug-in that names the camera.
    void noteMessage(const QString& text);
    QString lastMessage() const { return m_lastMessage; }
    // How many messages were noted.
    int64_t messageCount() const { return m_messageCount; }

signals:
    void stateChanged(int state);
    // reason: empty on success; the camera's last message otherwise.
    // Either ends the start's failure.
    void commandFinished(int state, bool ok, const QString& reason);
    // Not while the start's failure stands.
    void messageNoted(const QString& text);

private:
    // An image whose result has not come after this many newer ones is shown
    // without boxes: the algorithm is behind or does not answer.
    static constexpr int PairingSlots = 8;

    CCameraTally* const m_tally;
    CameraRecord m_record;
    CImagePairing m_pairing{PairingSlots};
    ShownFrame m_shown;
    int m_unpaired = 0; // display images since the last one paired with its result
    bool m_dirty = false;
    QString m_startFailure;
    QString m_lastMessage;
    int64_t m_messageCount = 0;
    QDateTime m_lastMessageAt;
};

#endif // CCAMERAFEED_H
