#ifndef CLINESTATION_H
#define CLINESTATION_H

#include "CMqttSettings.h"
#include "CStationCommand.h"
#include "CStationLink.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>

class CTallySet;
class ICoreCtrl;
class QCommandLineParser;

// A host's station on the line, with --mqtt: every result as the host
// records it, each camera's state whenever it changes and each camera's
// counts once a second go to the broker (CStationLink), and with
// --mqtt-commands the line's commands drive the cameras through the
// controller's queued operations and parameter operations.
//
// The host calls result() for each result and commandOutcome() from its
// CameraStateFunc; the states it reads itself, four times a second.
//
// Owned and called by the host's thread.
class CLineStation : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        CMqttSettings mqtt;
        CStationLink::Options station;
        bool isEnabled() const { return mqtt.isEnabled(); }
    };

    // Commands waiting for their outcome per camera, at most; more are refused.
    static constexpr int PendingLimit = 64;

    // The broker's and the station's options.
    static void addOptions(QCommandLineParser& parser);
    static bool fromParser(const QCommandLineParser& parser, Options& out, QString* error);

    // program: the host's name, for the broker's client id.
    CLineStation(const Options& options, const QString& program, QObject* parent = nullptr);
    // Says goodbye if stop() has not.
    ~CLineStation() override;

    // Connects in the background and starts publishing. core and cameras
    // stay the caller's and must outlive stop(); the tallies must be there.
    bool start(ICoreCtrl* core, const CTallySet& cameras, QString* error);
    // record: CResultRecord::json of the result.
    void result(const QString& cameraKey, const QByteArray& record);
    // The host's CameraStateFunc.
    void commandOutcome(const QString& cameraKey, int state, bool ok);
    // The last states and counts, "offline", then up to ms for what is queued.
    void stop(int ms);

    QString statusText() const { return m_link.statusText(); }
    QString summaryText() const { return m_link.summaryText(); }

signals:
    void notice(const QString& text);

private:
    struct Camera
    {
        int published = -2; // the state last published; -2 for none yet
        bool ok = true;     // the last command's outcome
        QString command;    // that command
        std::deque<QString> pending; // queued commands, oldest first
    };

    void run(const QString& cameraKey, const CStationCommand& command);
    void tick();
    void publishState(const QString& cameraKey, Camera& camera, int state);
    void publishStats();
    int stateOf(const QString& cameraKey) const;

    CStationLink m_link;
    ICoreCtrl* m_core = nullptr;
    const CTallySet* m_cameras = nullptr;
    QHash<QString, Camera> m_state;
    QTimer m_timer;
    int m_ticks = 0;
    bool m_stopped = false;
};

#endif // CLINESTATION_H
