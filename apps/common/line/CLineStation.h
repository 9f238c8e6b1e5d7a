#ifndef CLINESTATION_H
#define CLINESTATION_H

#include "CCoreSession.h"
#include "CMqttSettings.h"
#include "CStationCommand.h"
#include "CStationLink.h"

#include <QByteArray>
#include <QJsonValue>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>

class QCommandLineParser;

// A host's station on the line, with --mqtt: every record of the station
// (CCoreSession::Listener::record()) goes to the broker (CStationLink): the
// station's own, every result, lost record and part as the host records
// them, and those made here and handed to the session (emitRecord()): each
// camera's state whenever it changes, each camera's counts once a second,
// the replies to commands and the refusals. With --mqtt-commands the line's
// commands drive the cameras through the controller's queued operations and
// parameter operations, each answered with a reply that echoes its "id".
//
// A listener of the host's session (CCoreSession), added after the host's
// own: it starts with the controller, before any camera runs, takes every
// result and command outcome, reads the states itself four times a second,
// and says goodbye once the session has stopped and the last results are in.
//
// Host's thread only: owned and called there.
class CLineStation : public QObject, public CCoreSession::Listener
{
    Q_OBJECT
public:
    struct Options
    {
        CMqttSettings mqtt;
        CStationLink::Options station;
        bool isEnabled() const { return mqtt.isEnabled(); }
    };

    // Commands waiting per camera, at most, triggers included: those queued
    // for their outcome and the triggers not yet handed on. More are refused.
    static constexpr int PendingLimit = 64;
    // Triggers, which have no outcome to wait for, are handed to the
    // controller one at a time this far apart, its command thread's pace, so
    // that they wait here, counted, rather than in its queue.
    static constexpr int TriggerPaceMs = 50;
    // How long the goodbye waits for the broker to take what is still queued.
    static constexpr int GoodbyeMs = 3000;

    // The broker's and the station's options.
    static void addOptions(QCommandLineParser& parser);
    static bool fromParser(const QCommandLineParser& parser, Options& out, QString* error);

    // program: the host's name, for the broker's client id.
    CLineStation(const Options& options, const QString& program, QObject* parent = nullptr);
    // Says goodbye if it started and stopped() has not.
    ~CLineStation() override;

    // CCoreSession::Listener. created() connects in the background and
    // starts publishing; the session must outlive stopped().
    bool created(CCoreSession& session, const QStringList& warnings, QString* error) override;
    // Every record of the station to its topic (CStationLink).
    void record(const StationRecord& record) override;
    void commandOutcome(const QString& cameraKey, int state, bool ok) override;
    // The last states and counts, "offline", then up to GoodbyeMs for what is queued.
    void stopped() override;

    QString statusText() const { return m_link.statusText(); }
    // The broker connection's counts and state, for the metrics.
    CMqttClient::Counts mqttCounts() const { return m_link.counts(); }
    bool isConnected() const { return m_link.isConnected(); }
    QString summaryText() const { return m_link.summaryText(); }
    // Empty once the broker was reached; a host's run that never did fails.
    QString neverConnectedText() const { return m_link.neverConnectedText(); }

signals:
    void notice(const QString& text);

private:
    // A command waiting for its outcome or its turn.
    struct Pending
    {
        QString name;
        QJsonValue id; // the sender's, undefined without one
    };
    struct Camera
    {
        int published = -2; // the state last published; -2 for none yet
        bool ok = true;     // the last command's outcome
        QString command;    // that command
        std::deque<Pending> pending;  // queued commands, oldest first
        std::deque<QJsonValue> triggers; // the ids of the triggers not yet handed on
    };

    void run(const QString& cameraKey, const CStationCommand& command);
    // A command to the whole station: a recipe switch, answered on
    // zt/<station>/recipe.
    void runForStation(const CStationCommand& command);
    void publishRecipe(const QString& asked, bool ok, const QString& error);
    void tick();
    // Hands one waiting trigger on, of the camera after the last one served.
    void handOnTrigger();
    // Forgets the camera's waiting triggers, saying why.
    void dropTriggers(const QString& cameraKey, Camera& camera, const QString& why);
    void publishState(const QString& cameraKey, Camera& camera, int state);
    // The command's outcome to its sender: the camera's state now, what
    // went wrong when not ok, and for set and get the values it has.
    void reply(const QString& cameraKey, const Pending& command, bool ok, const QString& error,
               const QVariantMap& values = QVariantMap());
    // A command refused unread (CStationLink::refused()).
    void refuse(const QByteArray& topic, const QString& why, const QJsonValue& id);
    // The camera's exposure and gain as the controller reads them, those asked.
    QVariantMap readBack(const QString& cameraKey, bool exposure, bool gain, QString* error) const;
    void publishStats();
    int stateOf(const QString& cameraKey) const;

    CStationLink m_link;
    CCoreSession* m_session = nullptr; // from created() until stopped()
    QHash<QString, Camera> m_state;
    QTimer m_timer;
    QTimer m_triggerTimer;
    QString m_lastTriggered; // the camera whose trigger went last
    int m_ticks = 0;
    bool m_started = false;
    bool m_stopped = false;
};

#endif // CLINESTATION_H
