/*
 * Puts one station on an MQTT broker: command-line options become its settings, records handed in
 * become messages on its topics, and messages on its command topics become signals. Outgoing
 * messages share one client, which either queues them in order or keeps the newest value only, as
 * each publish asks. Incoming ones pass through take(), which emits a command signal or leaves the
 * refusal to refuse(). start() has to come first, since it fills the set of camera keys take()
 * checks against and sets up the will and the subscriptions. stop() replaces the online status
 * before it ends the client.
 */
#include "CStationLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>

namespace {

// Options that only make sense with a broker; fromParser() refuses them by name when --mqtt is
// absent. Each name here must also be registered in addOptions(), or isSet() warns of an undefined
// option and answers false.
const char* const LineOptions[] = {"mqtt-qos", "mqtt-commands"};

} // namespace

void CStationLink::addOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("station"),
         QStringLiteral("The station's name in its records and on the broker, under zt/NAME/ (default: the host name)."),
         QStringLiteral("NAME")},
        {QStringLiteral("mqtt-qos"), QStringLiteral("QoS of the results: 0 or 1 (default 1)."), QStringLiteral("Q")},
        {QStringLiteral("mqtt-commands"),
         QStringLiteral("Carry out the commands sent to zt/STATION/CAMERA/cmd (off by default).")},
    });
}

// Starts from a fresh Options, so whatever the caller had in out is lost. After a false return out
// may already hold some of the values and is not to be used.
bool CStationLink::fromParser(const QCommandLineParser& parser, bool mqtt, Options& out, QString* error)
{
    out = Options();
    // the station's name is its records' too, with or without a broker
    out.station = parser.isSet(QStringLiteral("station")) ? parser.value(QStringLiteral("station"))
                                                           : QSysInfo::machineHostName();
    // Only a host name that came back empty gets this fallback; an empty name given with --station
    // goes on to the check below as it is.
    if (out.station.isEmpty() && !parser.isSet(QStringLiteral("station")))
        out.station = QStringLiteral("localhost");
    // The name becomes one level of every topic. With "a/b" the station's zt/a/b/cmd would have
    // the shape of the command topic of a camera b on a station a.
    if (!CLineProtocol::isTopicLevel(out.station)) {
        *error = QStringLiteral("--station wants a name without '/', '+' or '#', not \"%1\"").arg(out.station);
        return false;
    }
    if (!mqtt) {
        for (const char* name : LineOptions) {
            if (parser.isSet(QLatin1String(name))) {
                *error = QStringLiteral("--%1 wants --mqtt").arg(QLatin1String(name));
                return false;
            }
        }
        return true;
    }
    // Without the option, or with an empty value, the text is empty and resultQos keeps its
    // default of 1.
    const QString qos = parser.value(QStringLiteral("mqtt-qos"));
    if (!qos.isEmpty()) {
        // Compared as text, so "2", "01" and " 1" are all refused and the toInt() below cannot
        // fail.
        if (qos != QLatin1String("0") && qos != QLatin1String("1")) {
            *error = QStringLiteral("--mqtt-qos wants 0 or 1, not \"%1\"").arg(qos);
            return false;
        }
        out.resultQos = qos.toInt();
    }
    out.commands = parser.isSet(QStringLiteral("mqtt-commands"));
    return true;
}

// The client's name joins program, station and process id, as in zthost-line1-4711, so that two
// processes for one station differ: a broker closes the older connection when a second client
// comes with the same id. Nothing connects before start().
CStationLink::CStationLink(const CMqttSettings& settings, const Options& options, const QString& program,
                           QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_client(settings,
               QStringLiteral("%1-%2-%3").arg(program, options.station).arg(QCoreApplication::applicationPid()))
{
    connect(&m_client, &CMqttClient::notice, this, &CStationLink::notice);
    connect(&m_client, &CMqttClient::messageReceived, this, &CStationLink::take);
}

bool CStationLink::start(const QStringList& cameraKeys, QString* error)
{
    for (const QString& key : cameraKeys) {
        // Checked before anything is given to the client, so a bad key leaves it unconfigured and
        // not started.
        if (!CLineProtocol::isTopicLevel(key)) {
            *error = QStringLiteral("camera key \"%1\" cannot stand in an MQTT topic: it has '/', '+' or '#'").arg(key);
            return false;
        }
        m_cameras.insert(key);
    }
    const QByteArray status = CLineProtocol::stationTopic(m_options.station, "status");
    // The will travels in the packet that opens the connection, so it has to be set before the
    // client starts.
    m_client.setWill(status, CLineProtocol::Offline);
    // Even with commands off, so that a sender learns why nothing happens.
    m_client.addSubscription(CLineProtocol::cameraTopic(m_options.station, QStringLiteral("+"), "cmd"), 1);
    // A subscription of its own, because "+" stands for exactly one level: zt/S/+/cmd does not
    // match zt/S/cmd.
    m_client.addSubscription(CLineProtocol::stationTopic(m_options.station, "cmd"), 1);
    m_client.publish(status, CLineProtocol::Online, 1, true, CMqttClient::Delivery::Latest);
    return m_client.start(error);
}

// Not retained, as a later subscriber would take an old result for a new one. Results, lost
// records, parts, replies and errors all use ordered delivery.
void CStationLink::publishResult(const QString& camera, const QByteArray& result)
{
    m_client.publish(CLineProtocol::cameraTopic(m_options.station, camera, "result"), result, m_options.resultQos,
                     false, CMqttClient::Delivery::InOrder);
}

void CStationLink::publishLost(const QString& camera, const QByteArray& lost)
{
    m_client.publish(CLineProtocol::cameraTopic(m_options.station, camera, "lost"), lost, m_options.resultQos,
                     false, CMqttClient::Delivery::InOrder);
}

void CStationLink::publishPart(const QByteArray& part)
{
    m_client.publish(CLineProtocol::stationTopic(m_options.station, "part"), part, m_options.resultQos, false,
                     CMqttClient::Delivery::InOrder);
}

void CStationLink::publishStation(const QByteArray& station)
{
    m_client.publish(CLineProtocol::stationTopic(m_options.station, "station"), station, 1, true,
                     CMqttClient::Delivery::Latest);
}

// Retained, so that a subscriber who joins later learns the current state at once instead of at
// the next change.
void CStationLink::publishState(const QString& camera, const QByteArray& state)
{
    m_client.publish(CLineProtocol::cameraTopic(m_options.station, camera, "state"), state, 1, true,
                     CMqttClient::Delivery::Latest);
}

// QoS 0 and not retained: a message that gets lost is made good by the next statistics.
void CStationLink::publishStats(const QString& camera, const QByteArray& stats)
{
    m_client.publish(CLineProtocol::cameraTopic(m_options.station, camera, "stats"), stats, 0, false,
                     CMqttClient::Delivery::Latest);
}

void CStationLink::publishReply(const QString& camera, const QByteArray& reply)
{
    m_client.publish(camera.isEmpty() ? CLineProtocol::stationTopic(m_options.station, "reply")
                                      : CLineProtocol::cameraTopic(m_options.station, camera, "reply"),
                     reply, 1, false, CMqttClient::Delivery::InOrder);
}

void CStationLink::publishError(const QByteArray& error)
{
    m_client.publish(CLineProtocol::stationTopic(m_options.station, "error"), error, 1, false,
                     CMqttClient::Delivery::InOrder);
}

void CStationLink::stop(int ms)
{
    // Said explicitly because a broker discards the will on a clean disconnect; without this the
    // retained status would stay "online".
    m_client.publish(CLineProtocol::stationTopic(m_options.station, "status"), CLineProtocol::Offline, 1, true,
                     CMqttClient::Delivery::Latest);
    m_client.stop(ms);
}

QString CStationLink::statusText() const
{
    const CMqttClient::Counts counts = m_client.counts();
    return QStringLiteral("mqtt %1, %2 queued, %3 dropped")
        .arg(m_client.isConnected() ? QStringLiteral("up") : QStringLiteral("DOWN"))
        .arg(counts.queued)
        .arg(counts.dropped);
}

QString CStationLink::neverConnectedText() const
{
    // Asks whether a connection was ever made, not whether one stands now: a broker lost later in
    // the run leaves this text empty.
    if (m_client.everConnected())
        return QString();
    return QStringLiteral("never reached the broker at %1: station %2 published nothing")
        .arg(m_client.settings().address(), m_options.station);
}

QString CStationLink::summaryText() const
{
    const CMqttClient::Counts counts = m_client.counts();
    QString text = QStringLiteral("mqtt: station %1 on %2: %3 results and error replies published, %4 still queued, "
                                  "%5 dropped; %6 states, stats and status messages sent")
                       .arg(m_options.station, m_client.settings().address())
                       .arg(counts.published)
                       .arg(counts.queued)
                       .arg(counts.dropped)
                       .arg(counts.latestSent);
    if (counts.incomingDropped > 0)
        text += QStringLiteral("; %1 commands lost, arriving faster than taken").arg(counts.incomingDropped);
    // The limit is in bytes and told in KiB: 65536 would read as 64.
    if (counts.incomingTooLarge > 0)
        text += QStringLiteral("; %1 commands ignored, larger than %2 KiB")
                    .arg(counts.incomingTooLarge)
                    .arg(CMqttClient::IncomingPayloadLimit / 1024);
    return text;
}

void CStationLink::publishRecipe(const QByteArray& state)
{
    m_client.publish(CLineProtocol::stationTopic(m_options.station, "recipe"), state, 1, true,
                     CMqttClient::Delivery::Latest);
}

// The checks run in a fixed order and the first that fails gives the reason: a malformed command
// for an unknown camera is refused for the camera, not for its text. Topics that are no command
// topic are dropped without a refusal.
void CStationLink::take(const QByteArray& topic, const QByteArray& payload)
{
    CLineProtocol::Topic parts;
    if (!CLineProtocol::splitTopic(topic, parts) || parts.leaf != QLatin1String("cmd"))
        return;
    const bool forStation = parts.camera.isEmpty();
    // read first, so that every refusal echoes the command's id
    CStationCommand command;
    QString why;
    const bool parsed = forStation ? CStationCommand::parseStation(payload, command, &why)
                                   : CStationCommand::parse(payload, command, &why);
    // The "+" in the subscription lets any camera name through, so the name is compared here with
    // the keys given to start().
    if (!forStation && !m_cameras.contains(parts.camera)) {
        refuse(topic, QStringLiteral("station %1 has no camera \"%2\"").arg(m_options.station, parts.camera), command.id);
        return;
    }
    if (!m_options.commands) {
        refuse(topic, QStringLiteral("commands are off on station %1 (it runs without --mqtt-commands)")
                          .arg(m_options.station), command.id);
        return;
    }
    if (!parsed) {
        refuse(topic, why, command.id);
        return;
    }
    if (forStation)
        emit stationCommandReceived(command);
    else
        emit commandReceived(parts.camera, command);
}

// Publishes nothing itself: whoever listens to refused() makes the error record. The topic and
// often the reason hold the sender's own text, so the notice goes through printable(), while the
// signal carries both unchanged.
void CStationLink::refuse(const QByteArray& topic, const QString& why, const QJsonValue& id)
{
    emit notice(CLineProtocol::printable(
        QStringLiteral("mqtt: refused a command on %1: %2").arg(QString::fromUtf8(topic), why)));
    emit refused(topic, why, id);
}
