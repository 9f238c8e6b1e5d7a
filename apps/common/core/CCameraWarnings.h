#ifndef CCAMERAWARNINGS_H
#define CCAMERAWARNINGS_H

#include "MessageRouter.h"
#include "ztMutex.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Passes the log on, and keeps for each camera the last warning about it:
// the last warning or critical line that names its key, or, for the pool's
// "<call> failed in camera <key>" line (in the camera category), that line
// together with the one logged just before it in the same thread, which holds
// the plug-in's or the loader's reason. It keeps the first such warning too: a camera that
// does not open at the start is named by its cause there, while the last is
// often a consequence ("IStartCapture on a camera that is not open").
//
// Of the log as a whole it keeps the first warning, and the library's word
// that images will not be inspected, with the reason (in the algorithm
// category).
//
// Lines that are information though logged as warnings (isInformation) are
// passed on and kept for none of these.
//
// Thread-safe: messages arrive from any thread.
class CCameraWarnings : public MessageRouter::Sink
{
public:
    // next stays the caller's and outlives this object.
    explicit CCameraWarnings(MessageRouter::Sink& next);

    void setKeys(const QStringList& keys);
    // Empty when nothing was said about the camera.
    QString lastAbout(const QString& key) const;
    // Empty when nothing was said about the camera.
    QString firstAbout(const QString& key) const;
    // The first warning or critical line of all; empty before one came.
    QString firstWarning() const;
    // The library's "Images will not be inspected" line; empty while none came.
    QString notInspected() const;
    // The cameras a line is about: the one the pool's failure line names,
    // else every camera whose key the line names. Any level.
    QStringList camerasNamedBy(const char* category, const QString& text) const;

    // A warning that tells how the library works rather than what went
    // wrong: the delivery's "Display behind" lines, images not shown because
    // the screen repaints slower than the camera, as designed.
    static bool isInformation(const char* category, const QString& text);

    void message(QtMsgType type, const char* category, const QString& text) override;

private:
    // A warning about the camera: the last, and the first if none is kept.
    void noteLocked(const QString& key, const QString& warning) ZT_REQUIRES(m_mutex);
    // camerasNamedBy, the pool failure's key (or empty) found already.
    QStringList camerasNamedByLocked(const QString& failed, const QString& text) const ZT_REQUIRES(m_mutex);

    MessageRouter::Sink& m_next;
    // the mutex protects the fields below
    mutable ztMutex m_mutex;
    // key: how a line names the camera
    QHash<QString, QRegularExpression> m_namedBy ZT_GUARDED_BY(m_mutex);
    QHash<QString, QString> m_last ZT_GUARDED_BY(m_mutex);  // key: the last warning about it
    QHash<QString, QString> m_first ZT_GUARDED_BY(m_mutex); // key: the first warning about it
    QString m_firstWarning ZT_GUARDED_BY(m_mutex);
    QString m_notInspected ZT_GUARDED_BY(m_mutex);
};

#endif // CCAMERAWARNINGS_H
