#ifndef CVIEWERSESSION_H
#define CVIEWERSESSION_H

#include "CAlarmList.h"
#include "CCoreSession.h"
#include "CLineStation.h"
#include "CStationHistory.h"
#include "CPlcStation.h"
#include "CStationMetrics.h"
#include "CStationRecorder.h"
#include "MessageRouter.h"
#include "ztMutex.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <memory>

class CCameraFeed;
class ICoreCtrl;

// What the command line asks for. Paths are absolute, taken before the
// viewer changes to the working directory. A value: one thread at a time.
struct ViewerOptions : CCoreSession::Options
{
    double seconds = 0; // > 0: quit after that long
    QString screenshot; // PNG of the whole window just before quitting, or empty
    CLineStation::Options line; // the broker, when enabled
    CStationMetrics::Options metrics; // the metrics endpoint, when enabled
    CStationHistory::Options history; // the history file, on unless --history none
    CStationRecorder::Options record; // the recording, with --record; else the record buttons begin one
    CPlcStation::Options plc;         // the PLC's Modbus server, when enabled
};

// The newest part as the window shows it across the tiles, and the parts so
// far. A value: one thread at a time.
struct PartBanner
{
    QString text;    // PartRecord::summary()
    QString verdict; // "OK", "NG" or "incomplete"
    int64_t parts = 0;
    int64_t ng = 0;
    int64_t incomplete = 0;
};

// One result, as the results table and the yield chart take it. A value:
// one thread at a time.
struct ResultEntry
{
    QDateTime arrived;
    QString cameraKey;
    QString verdict;       // "OK", "NG", or "error" for a crash report
    int defects = 0;
    double processingMs = -1; // -1 when the algorithm did not say
    bool ng = false;
};

// The viewer's run of the library (CCoreSession) and what it makes of it: a
// CCameraFeed per camera, taking its display images, results and command
// outcomes, and the results for the table and the chart. It is the viewer's
// message sink too: the library's and the plug-ins' messages are logged to
// stderr as zthost does, and the last warning about a camera reaches its feed.
// What the operator must see and acknowledge becomes an alarm (CAlarmList):
// a warning about a camera, cleared when it reaches Running; lost triggers or
// images, cleared by the camera's next result; the history's trouble, cleared
// when it writes again. Information (CCameraWarnings::isInformation) is never
// an alarm: it is logged only.
//
// Host's thread only, the thread that calls start(), but for message(),
// which any thread may call. The session owns the feeds and the controller.
class CViewerSession : public QObject, public MessageRouter::Sink, private CCoreSession::Listener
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
    ICoreCtrl* core() const { return m_session.core(); }
    const QList<CCameraFeed*>& feeds() const { return m_feeds; }
    CCameraFeed* feed(const QString& key) const;
    QString libraryFile() const { return m_session.libraryFile(); }
    QString libraryVersion() const { return m_session.libraryVersion(); }
    // After a start() that failed: where.
    CCoreSession::Failure failure() const { return m_session.failure(); }
    // What to show when the configuration holds no camera, with the first
    // problem reading it.
    QString noCameraText() const { return m_session.noCameraText(); }
    // The recipe switch and the recipe in force (CCoreSession).
    bool selectRecipe(const QString& name, QString* reason) { return m_session.selectRecipe(name, reason); }
    QString recipe() const
    {
        QString name;
        QString hash;
        m_session.recipe(&name, &hash);
        return name;
    }
    // The broker's state and the queue ("mqtt up, ..."); empty without --mqtt.
    QString lineStatus() const;
    // A camera's record button: on begins a recording when none goes on
    // (into the --record folder, else out/recordings/<UTC time> of the
    // working directory, with this camera alone), or adds the camera to the
    // one going on; off leaves the camera out of it from its next image.
    // false, with the reason, when no recording could begin.
    bool setRecording(const QString& key, bool on, QString* error);
    bool isRecording(const QString& key) const;
    // "rec 1234 images, 3 dropped", or empty when nothing records.
    QString recordingStatus() const;
    // After stop(): with --mqtt, whether the broker was never reached (said
    // on stderr then).
    bool brokerNeverReached() const { return m_brokerNeverReached; }

    // Hands the messages logged since the last call to messageLogged(), and
    // each camera's last warning, when one came, to its feed; the window
    // calls it at screen rate, so no thread posts anything to the host's
    // thread for a message.
    void drainMessages();
    // How many messages drainMessages() has handed on.
    int64_t messagesShown() const { return m_messagesShown; }
    // Reads every camera's state back from the library; a camera Running
    // clears its alarm.
    void readStates();
    // Raises or clears the history's alarm from what it says now.
    void checkHistory();
    CAlarmList* alarms() { return &m_alarms; }
    // The operator acknowledges the alarm at row, as the user running the
    // viewer: the "alarm" record emitted for it, null when there was nothing
    // to acknowledge.
    StationRecord acknowledgeAlarm(int row);
    // Whether the working directory declares parts (a parts file).
    bool hasParts() const { return !m_session.parts().isEmpty(); }
    // The newest part and the counts, when a part came since the last call;
    // the window takes it at screen rate.
    bool takePart(PartBanner* banner);

    void message(QtMsgType type, const char* category, const QString& text) override;

signals:
    void resultArrived(const ResultEntry& entry);
    // Every message that is shown, as a log line; information: a warning
    // that is not one (CCameraWarnings::isInformation).
    void messageLogged(QtMsgType type, const QString& line, bool information);

private:
    struct Pending
    {
        QtMsgType type;
        QString text;
        bool information;
    };

    // CCoreSession::Listener, in the host's thread.
    bool created(CCoreSession& session, const QStringList& warnings, QString* error) override;
    void display(CCameraTally& camera, const QImage& image) override;
    void result(const CCoreSession::Result& result) override;
    void part(const PartRecord& record) override;
    void commandOutcome(const QString& cameraKey, int state, bool ok) override;
    void lost(const CCoreSession::Lost& lost) override;

    // Emits the record of an alarm's change, when there is one to keep.
    void keepAlarm(const QJsonObject& members);

    // Messages waiting for drainMessages(); a flood keeps the newest.
    static constexpr size_t MaxPending = 256;

    std::unique_ptr<CLineStation> m_line; // with --mqtt; outlives the session's calls
    std::unique_ptr<CStationMetrics> m_metrics; // with --metrics; the same
    std::unique_ptr<CStationHistory> m_history; // unless --history none; the same
    std::unique_ptr<CStationRecorder> m_recording; // made in start(); outlives the session's calls
    QString m_workdir;
    std::unique_ptr<CPlcStation> m_plc;         // with --plc; the same
    // its log comes to message()
    CCoreSession m_session{*this};
    QList<CCameraFeed*> m_feeds; // children of the session, in key order
    bool m_running = false; // from a start() that succeeded to stop()
    bool m_brokerNeverReached = false;
    int64_t m_messagesShown = 0;
    PartBanner m_part;
    bool m_partChanged = false;
    CAlarmList m_alarms;
    QSet<QString> m_lostStanding; // cameras whose lost alarm stands: a result clears it
    QString m_historyProblem;     // what the history's alarm says; empty while it writes

    // the mutex protects the two fields below
    ztMutex m_pendingMutex;
    std::deque<Pending> m_pending ZT_GUARDED_BY(m_pendingMutex);
    int64_t m_droppedMessages ZT_GUARDED_BY(m_pendingMutex) = 0;
};

#endif // CVIEWERSESSION_H
