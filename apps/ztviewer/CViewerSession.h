#ifndef CVIEWERSESSION_H
#define CVIEWERSESSION_H

#include "CCameraWarnings.h"
#include "CCoreLibrary.h"
#include "CLineStation.h"
#include "CMessageRouter.h"
#include "CTallySet.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class CCameraFeed;
class ICoreCtrl;

// What the command line asks for. Paths are absolute, taken before the
// viewer changes to the working directory.
struct ViewerOptions
{
    QString workdir;    // holds config/
    QString library;    // the one library file to load; empty: the usual places
    double seconds = 0; // > 0: quit after that long
    QString screenshot; // PNG of the whole window just before quitting, or empty
    bool verbose = false;
    CLineStation::Options line; // the broker, when enabled
};

// One result, as the results table and the yield chart take it.
struct ResultEntry
{
    QDateTime arrived;
    QString cameraKey;
    QString verdict;       // "OK", "NG", or "error" for a crash report
    int defects = 0;
    double processingMs = -1; // -1 when the algorithm did not say
    bool ng = false;
};

// The viewer's run of the library: loads it, creates the controller, keeps
// a CCameraFeed per camera, registers the four callbacks, starts, and tears
// everything down again. It is the viewer's message sink too: the library's
// and the plug-ins' messages are logged to stderr as zthost does, and the
// last warning about a camera (CCameraWarnings) reaches its feed.
//
// The host's thread is the thread that calls start(); message() may be
// called from any thread. The session owns the feeds and the controller.
class CViewerSession : public QObject, public CMessageRouter::Sink
{
    Q_OBJECT
public:
    explicit CViewerSession(QObject* parent = nullptr);
    ~CViewerSession() override;

    // false with the reason in *error; nothing is left running then.
    bool start(const ViewerOptions& options, QString* error);
    // IStop, the line's goodbye and Lib_CoreCtrl_Free; start() may not be
    // called again.
    void stop();

    // Null before start() and after stop(). The session's.
    ICoreCtrl* core() const { return m_core; }
    const QList<CCameraFeed*>& feeds() const { return m_feeds; }
    CCameraFeed* feed(const QString& key) const;
    QString libraryFile() const { return m_library.fileName(); }
    // The broker's state and the queue ("mqtt up, ..."); empty without --mqtt.
    QString lineStatus() const;

    // Hands the messages logged since the last call to messageLogged(), and
    // each camera's last warning, when one came, to its feed; the window
    // calls it at screen rate, so no thread posts anything to the host's
    // thread for a message.
    void drainMessages();
    // How many messages drainMessages() has handed on.
    int64_t messagesShown() const { return m_messagesShown; }
    // Reads every camera's state back from the library.
    void readStates();

    void message(QtMsgType type, const QString& text) override;

signals:
    void resultArrived(const ResultEntry& entry);
    // Every message that is shown, as a log line.
    void messageLogged(const QString& line);

private:
    struct Pending
    {
        QtMsgType type;
        QString text;
    };

    void registerCallbacks();
    bool startLine(const CLineStation::Options& options, QString* error);
    void takeResult(const QString& cameraKey, const QVariantMap& result);
    void cameraState(const QString& cameraKey, int state, bool ok);

    // Messages waiting for drainMessages(); a flood keeps the newest.
    static constexpr size_t MaxPending = 256;

    // sees every message first and passes it on to message()
    CCameraWarnings m_warnings{*this};
    CCoreLibrary m_library;
    ICoreCtrl* m_core = nullptr;
    CTallySet m_tallies;
    std::unique_ptr<CLineStation> m_line; // with --mqtt
    QList<CCameraFeed*> m_feeds; // children of the session, in key order
    bool m_routing = false; // the session is the message sink
    int64_t m_messagesShown = 0;

    std::deque<Pending> m_pending;
    int64_t m_droppedMessages = 0;
    // the mutex protects the two fields above
    std::mutex m_pendingMutex;
};

#endif // CVIEWERSESSION_H
