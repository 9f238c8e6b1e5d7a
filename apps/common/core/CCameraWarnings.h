#ifndef CCAMERAWARNINGS_H
#define CCAMERAWARNINGS_H

#include "MessageRouter.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <mutex>

// Passes the log on, and keeps for each camera the last warning about it:
// the last warning or critical line that names its key, or, for the
// library's "<call> failed in camera <key>" line, that line together with the
// one logged just before it in the same thread, which holds the plug-in's or
// the loader's reason. Messages arrive from any thread; the rest is safe
// from any thread too.
class CCameraWarnings : public MessageRouter::Sink
{
public:
    // next stays the caller's and outlives this object.
    explicit CCameraWarnings(MessageRouter::Sink& next);

    void setKeys(const QStringList& keys);
    // Empty when nothing was said about the camera.
    QString lastAbout(const QString& key) const;

    void message(QtMsgType type, const QString& text) override;

private:
    MessageRouter::Sink& m_next;
    QHash<QString, QRegularExpression> m_namedBy; // key: how a line names the camera
    QHash<QString, QString> m_last;               // key: the last warning about it
    // the mutex protects the two fields above
    mutable std::mutex m_mutex;
};

#endif // CCAMERAWARNINGS_H
