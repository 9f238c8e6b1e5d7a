#ifndef CSTATIONLINK_H
#define CSTATIONLINK_H

#include "CLineProtocol.h"
#include "CMqttClient.h"
#include "CMqttSettings.h"
#include "CStationCommand.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QCommandLineParser;

// A station on the line: what a host publishes about its cameras, and the
// commands it takes for them (CLineProtocol tells the topics).
//
// The status is "online" (retained) from each connection on, "offline" as
// the last will when the station dies and as its goodbye on a clean stop().
// Results wait in order (CMqttClient::Delivery::InOrder) at the chosen QoS;
// states and stats are newest-value-only.
//
// Commands go out as commandReceived() only with --mqtt-commands; without,
// and for anything malformed or for no camera of this station, refused()
// says why, for the error record the host's station publishes on
// zt/<station>/error (publishError()), and nothing happens.
//
// Every payload but the status is a station record's JSON, made by the
// host's session (StationRecord) and published here as it is.
//
// Host's thread only: owned and called there, where its signals are emitted.
class CStationLink : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString station;    // default: the host name
        int resultQos = 1;
        bool commands = false;
    };

    // --station, --mqtt-qos, --mqtt-commands.
    static void addOptions(QCommandLineParser& parser);
    // False with the reason; the options want --mqtt (mqtt says whether it
    // was given).
    static bool fromParser(const QCommandLineParser& parser, bool mqtt, Options& out, QString* error);

    // program names the client to the broker ("zthost").
    CStationLink(const CMqttSettings& settings, const Options& options, const QString& program,
                 QObject* parent = nullptr);

    // Connects in the background; false with the reason for a camera key
    // that cannot be a topic level, or a client that cannot start.
    bool start(const QStringList& cameraKeys, QString* error);

    // result: one result as the results file holds it, a JSON object.
    void publishResult(const QString& camera, const QByteArray& result);
    // lost: a lost record as the results file holds it, on <camera>/lost.
    void publishLost(const QString& camera, const QByteArray& lost);
    // part: one part's record (PartRecord::json()), in order with the
    // results, at their QoS.
    void publishPart(const QByteArray& part);
    // station: the run's station record, retained beside the status.
    void publishStation(const QByteArray& station);
    void publishState(const QString& camera, const QByteArray& state);
    void publishStats(const QString& camera, const QByteArray& stats);
    // The station's recipe state, retained on zt/<station>/recipe.
    void publishRecipe(const QByteArray& state);
    // A reply to a command, on <camera>/reply, or the station's reply for
    // an empty camera; in order with the results, at QoS 1.
    void publishReply(const QString& camera, const QByteArray& reply);
    // A refused command's error record.
    void publishError(const QByteArray& error);

    // Says "offline", waits up to ms for what is queued, disconnects.
    void stop(int ms);

    const QString& station() const { return m_options.station; }
    bool isConnected() const { return m_client.isConnected(); }
    // Empty once the station has reached its broker; until then, what to
    // tell of a run that never did: nothing of it was published.
    QString neverConnectedText() const;
    CMqttClient::Counts counts() const { return m_client.counts(); }
    // For the live status: "mqtt up, 12 queued, 3 dropped".
    QString statusText() const;
    // For the summary: where to, and what became of the results.
    QString summaryText() const;

signals:
    void commandReceived(const QString& camera, const CStationCommand& command);
    // A command to the whole station (a Recipe).
    void stationCommandReceived(const CStationCommand& command);
    // A command refused: its topic, why, and its id when it had one.
    void refused(const QByteArray& topic, const QString& why, const QJsonValue& id);
    void notice(const QString& text);

private:
    void take(const QByteArray& topic, const QByteArray& payload);
    void refuse(const QByteArray& topic, const QString& why, const QJsonValue& id);

    const Options m_options;
    CMqttClient m_client;
    QSet<QString> m_cameras;
};

#endif // CSTATIONLINK_H
