/*
 * Runs mosquitto_sub as a long-lived child process and mosquitto_pub as a short one per publishing
 * call. start() launches the subscriber and hands over to probe(), which publishes on a private
 * topic until the message comes back. Received lines enter m_messages through read() alone;
 * messages() calls it, and payloads(), lastJson() and probe() build on messages(), so each of them
 * also picks up new output.
 */
#include "MqttSubscriber.h"

#include "MosquittoBroker.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QUuid>
#include <QtTest>

namespace {

// Shared by the subscriber and both publishers, so they reach the broker at the same address with
// the same login.
QStringList connectionArguments(MosquittoBroker& broker)
{
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(broker.port())};
    // --insecure drops only the check of the certificate's host name; the certificate must still
    // come from the broker's CA file.
    if (broker.url().startsWith(QLatin1String("mqtts")))
        arguments << QStringLiteral("--cafile") << broker.caFile() << QStringLiteral("--insecure");
    // the test's own clients log in as the first user; a test password on a
    // test command line harms nobody
    if (!broker.options().users.isEmpty())
        arguments << QStringLiteral("-u") << broker.options().users.first().first << QStringLiteral("-P")
                  << broker.options().users.first().second;
    return arguments;
}

} // namespace

MqttSubscriber::MqttSubscriber(MosquittoBroker& broker, const QStringList& filters, const QString& session)
    : m_broker(broker)
    , m_filters(filters)
    , m_session(session)
    , m_probeTopic("probe/" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces))
{
}

MqttSubscriber::~MqttSubscriber()
{
    // The process must have ended before the QProcess member is destroyed, hence the wait after
    // the kill.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool MqttSubscriber::start()
{
    QStringList arguments = connectionArguments(m_broker);
    // "%r %t %p": retained flag, topic, payload; one message a line
    arguments << QStringLiteral("-q") << QStringLiteral("1") << QStringLiteral("-F") << QStringLiteral("%r %t %p")
              << QStringLiteral("-t") << QString::fromUtf8(m_probeTopic);
    // The probe topic comes before the caller's filters in the same subscriber, so messages()
    // returns the probes too.
    for (const QString& filter : m_filters)
        arguments << QStringLiteral("-t") << filter;
    // -c asks for a session that outlives the connection, which the broker can only find again by
    // a fixed client id, so -c and -i go together.
    if (!m_session.isEmpty())
        arguments << QStringLiteral("-c") << QStringLiteral("-i") << m_session;
    m_process.start(QStringLiteral("mosquitto_sub"), arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start mosquitto_sub: ") + m_process.errorString();
        return false;
    }
    // subscribed once a probe comes back
    return probe();
}

bool MqttSubscriber::probe()
{
    // each call's probes carry a payload of their own; published until one
    // comes back, since the first may beat the subscription
    const QByteArray payload = "probe " + QByteArray::number(++m_probes);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!publish(m_broker, m_probeTopic, payload, false, &m_error))
            return false;
        // Waits with the event loop running, so that QProcess can collect output. A hundred rounds
        // of 50 ms give the probe at least 5 seconds.
        QTest::qWait(50);
        if (payloads(m_probeTopic).contains(payload))
            return true;
        // Checked after reading, so a probe printed just before the process ended still counts.
        // Once it has ended, further probes could not come back.
        if (m_process.state() != QProcess::Running)
            break;
    }
    m_error = QStringLiteral("mosquitto_sub never got its probe: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
    return false;
}

QList<MqttSubscriber::Message> MqttSubscriber::messages()
{
    read();
    return m_messages;
}

QList<QByteArray> MqttSubscriber::payloads(const QByteArray& topic)
{
    QList<QByteArray> found;
    for (const Message& message : messages()) {
        if (message.topic == topic)
            found.append(message.payload);
    }
    return found;
}

QJsonObject MqttSubscriber::lastJson(const QByteArray& topic)
{
    const QList<QByteArray> found = payloads(topic);
    // A payload that is not JSON, or is JSON but not an object, also gives an empty object.
    return found.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(found.last()).object();
}

void MqttSubscriber::read()
{
    m_pending += m_process.readAllStandardOutput();
    int end = 0;
    // Output arrives in arbitrary pieces, so only whole lines are taken; a rest without its line
    // break stays in m_pending for the next call.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        // The flag and its space fill positions 0 and 1. In "1 a/b hi x" the search from 2 finds
        // the space at 5: topic "a/b", payload "hi x". Later spaces belong to the payload, but a
        // topic must hold none.
        const int topicEnd = line.indexOf(' ', 2);
        Message message;
        message.retained = line.startsWith('1');
        message.topic = line.mid(2, topicEnd < 0 ? -1 : topicEnd - 2);
        message.payload = topicEnd < 0 ? QByteArray() : line.mid(topicEnd + 1);
        m_messages.append(message);
    }
}

namespace {

// Runs mosquitto_pub with arguments, input on its standard input.
bool runPublisher(const QStringList& arguments, const QByteArray& input, QString* error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("mosquitto_pub"), arguments);
    process.write(input);
    // Ends the input once what was written has gone out; with -l, mosquitto_pub reads until then.
    process.closeWriteChannel();
    if (process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (error)
        *error = QStringLiteral("mosquitto_pub failed: ") + QString::fromLocal8Bit(process.readAll());
    return false;
}

} // namespace

bool MqttSubscriber::publish(MosquittoBroker& broker, const QByteArray& topic, const QByteArray& payload, bool retain,
                             QString* error)
{
    QStringList arguments = connectionArguments(broker);
    arguments << QStringLiteral("-q") << QStringLiteral("1") << QStringLiteral("-t") << QString::fromUtf8(topic)
              << QStringLiteral("-m") << QString::fromUtf8(payload);
    if (retain)
        arguments << QStringLiteral("-r");
    return runPublisher(arguments, QByteArray(), error);
}

bool MqttSubscriber::publishAll(MosquittoBroker& broker, const QByteArray& topic, const QList<QByteArray>& payloads,
                                QString* error)
{
    QStringList arguments = connectionArguments(broker);
    arguments << QStringLiteral("-q") << QStringLiteral("1") << QStringLiteral("-t") << QString::fromUtf8(topic)
              << QStringLiteral("-l");
    QByteArray input;
    // The line break ends each message: payloads "a" and "b" become "a\nb\n", two messages.
    for (const QByteArray& payload : payloads)
        input += payload + '\n';
    return runPublisher(arguments, input, error);
}
