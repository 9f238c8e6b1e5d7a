// CMqttClient against a real Mosquitto on a loopback port of its own, watched
// by the broker's own mosquitto_sub: order and counts, the bound while the
// broker is away, newest-value topics, credentials and TLS.
#include "CMqttClient.h"
#include "MosquittoBroker.h"
#include "MqttSubscriber.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

CMqttSettings settingsFor(MosquittoBroker& broker, int queueLimit = CMqttSettings::DefaultQueueLimit)
{
    CMqttSettings settings;
    QString error;
    settings.setUrl(broker.url(), &error);
    settings.queueLimit = queueLimit;
    return settings;
}

QList<QByteArray> numbers(int from, int to)
{
    QList<QByteArray> list;
    for (int n = from; n < to; ++n)
        list.append(QByteArray::number(n));
    return list;
}

QString noticesOf(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& call : spy)
        texts.append(call.first().toString());
    return texts.join(QLatin1Char('\n'));
}

} // namespace

class tst_mqttclient : public QObject
{
    Q_OBJECT

private slots:
    void publishesInOrderOnce_data();
    void publishesInOrderOnce();
    void connectsToABrokerThatComesLater();
    void boundsTheQueueWhileTheBrokerIsAway();
    void keepsTheNewestValueAndRestoresRetained();
    void logsIn_data();
    void logsIn();
    void checksTheBrokersCertificate_data();
    void checksTheBrokersCertificate();
    void dropsLargeMessagesUnread();
    void namesABrokerThatNeverAnswers();
};

void tst_mqttclient::publishesInOrderOnce_data()
{
    QTest::addColumn<int>("qos");
    QTest::newRow("QoS 0") << 0;
    QTest::newRow("QoS 1") << 1;
}

void tst_mqttclient::publishesInOrderOnce()
{
    QFETCH(int, qos);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttSubscriber watcher(broker, {QStringLiteral("t/#")});
    QVERIFY2(watcher.start(), qPrintable(watcher.error()));

    CMqttClient client(settingsFor(broker), QStringLiteral("tst-order"));
    QSignalSpy connected(&client, &CMqttClient::connectionChanged);
    QString error;
    QVERIFY2(client.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 10000);
    QCOMPARE(connected.count(), 1);

    // more than the window, so most wait their turn
    const int count = 3 * CMqttClient::Window + 7;
    for (const QByteArray& n : numbers(0, count))
        client.publish("t/a", n, qos, false, CMqttClient::Delivery::InOrder);
    QVERIFY(client.flush(20000));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads("t/a").size(), count, 10000);
    QCOMPARE(watcher.payloads("t/a"), numbers(0, count));
    const CMqttClient::Counts counts = client.counts();
    QCOMPARE(counts.published, qint64(count));
    QCOMPARE(counts.queued, qint64(0));
    QCOMPARE(counts.dropped, qint64(0));
}

void tst_mqttclient::connectsToABrokerThatComesLater()
{
    MosquittoBroker broker;
    QVERIFY2(broker.prepare(), qPrintable(broker.error()));
    CMqttClient client(settingsFor(broker), QStringLiteral("tst-later"));
    QString error;
    QVERIFY2(client.start(&error), qPrintable(error));
    client.publish("t/early", "1", 1, false, CMqttClient::Delivery::InOrder);
    QVERIFY(!client.isConnected());

    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 15000);
    QVERIFY(client.flush(10000));
    QCOMPARE(client.counts().published, qint64(1));
}

void tst_mqttclient::boundsTheQueueWhileTheBrokerIsAway()
{
    MosquittoBroker::Options options;
    options.persistent = true; // the watcher's session survives the restart
    MosquittoBroker broker(options);
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    MqttSubscriber watcher(broker, {QStringLiteral("t/#")}, QStringLiteral("tst-watcher"));
    QVERIFY2(watcher.start(), qPrintable(watcher.error()));

    const int limit = 10;
    CMqttClient client(settingsFor(broker, limit), QStringLiteral("tst-bound"));
    QSignalSpy changes(&client, &CMqttClient::connectionChanged);
    QString error;
    QVERIFY2(client.start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 10000);
    client.publish("t/a", "before", 1, false, CMqttClient::Delivery::InOrder);
    QVERIFY(client.flush(10000));
    // Stopped with "before" still on its way to the watcher, the broker keeps
    // it and delivers it again after the restart: wait until the watcher has
    // it and the broker its acknowledgement.
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads("t/a").size(), 1, 10000);
    QVERIFY2(watcher.probe(), qPrintable(watcher.error()));

    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 10000);
    for (const QByteArray& n : numbers(0, 50))
        client.publish("t/a", n, 1, false, CMqttClient::Delivery::InOrder);
    CMqttClient::Counts counts = client.counts();
    QCOMPARE(counts.queued, qint64(limit));
    QCOMPARE(counts.dropped, qint64(50 - limit));

    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 20000);
    QVERIFY(client.flush(10000));
    counts = client.counts();
    QCOMPARE(counts.published + counts.dropped, qint64(51));
    QCOMPARE(counts.published, qint64(1 + limit));
    QCOMPARE(counts.queued, qint64(0));
    // the newest ten, in order, after the one from before
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads("t/a").size(), 1 + limit, 10000);
    QCOMPARE(watcher.payloads("t/a"), QList<QByteArray>{"before"} + numbers(50 - limit, 50));
    QVERIFY(changes.count() >= 3); // up, down, up
}

void tst_mqttclient::keepsTheNewestValueAndRestoresRetained()
{
    MosquittoBroker broker; // not persistent: a restart forgets retained messages
    QVERIFY2(broker.prepare(), qPrintable(broker.error()));
    CMqttClient client(settingsFor(broker), QStringLiteral("tst-latest"));
    QString error;
    QVERIFY2(client.start(&error), qPrintable(error));
    for (const QByteArray& value : {QByteArray("one"), QByteArray("two"), QByteArray("three")})
        client.publish("t/state", value, 1, true, CMqttClient::Delivery::Latest);
    QCOMPARE(client.counts().latestReplaced, qint64(2));

    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 15000);
    QVERIFY(client.flush(10000));
    QCOMPARE(client.counts().latestSent, qint64(1));
    {
        MqttSubscriber late(broker, {QStringLiteral("t/#")});
        QVERIFY2(late.start(), qPrintable(late.error()));
        QTRY_COMPARE_WITH_TIMEOUT(late.payloads("t/state"), QList<QByteArray>{"three"}, 10000);
        for (const MqttSubscriber::Message& message : late.messages()) {
            if (message.topic == "t/state")
                QVERIFY(message.retained);
        }
    }

    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 10000);
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 20000);
    QVERIFY(client.flush(10000));
    MqttSubscriber again(broker, {QStringLiteral("t/#")});
    QVERIFY2(again.start(), qPrintable(again.error()));
    QTRY_COMPARE_WITH_TIMEOUT(again.payloads("t/state"), QList<QByteArray>{"three"}, 10000);
}

void tst_mqttclient::logsIn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("right password") << QStringLiteral("station") << QByteArray("s3cret word") << true;
    QTest::newRow("wrong password") << QStringLiteral("station") << QByteArray("guess") << false;
    QTest::newRow("anonymous") << QString() << QByteArray() << false;
}

void tst_mqttclient::logsIn()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, admitted);
    MosquittoBroker::Options options;
    options.users = {{QStringLiteral("station"), QStringLiteral("s3cret word")}};
    MosquittoBroker broker(options);
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    CMqttSettings settings = settingsFor(broker);
    settings.user = user;
    settings.password = password;
    CMqttClient client(settings, QStringLiteral("tst-login"));
    QSignalSpy notices(&client, &CMqttClient::notice);
    QString error;
    QVERIFY2(client.start(&error), qPrintable(error));
    if (admitted) {
        QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(noticesOf(notices).contains(QStringLiteral("refused the connection")), 10000);
        QVERIFY(!client.isConnected());
    }
    // the password is nowhere in what the client says
    QVERIFY(!noticesOf(notices).contains(QStringLiteral("s3cret")));
    QVERIFY(!noticesOf(notices).contains(QStringLiteral("guess")));
}

void tst_mqttclient::checksTheBrokersCertificate_data()
{
    QTest::addColumn<bool>("rightCa");
    QTest::newRow("signed by the CA given") << true;
    QTest::newRow("signed by another CA") << false;
}

void tst_mqttclient::checksTheBrokersCertificate()
{
    QFETCH(bool, rightCa);
    MosquittoBroker::Options options;
    options.tls = true;
    MosquittoBroker broker(options);
    QVERIFY2(broker.start(), qPrintable(broker.error()));

    CMqttSettings settings = settingsFor(broker);
    QVERIFY(settings.tls());
    settings.caFile = rightCa ? broker.caFile() : broker.otherCaFile();
    CMqttClient client(settings, QStringLiteral("tst-tls"));
    QSignalSpy notices(&client, &CMqttClient::notice);
    QString error;
    QVERIFY2(client.start(&error), qPrintable(error));
    if (rightCa) {
        QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 10000);
        client.publish("t/tls", "1", 1, false, CMqttClient::Delivery::InOrder);
        QVERIFY(client.flush(10000));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(noticesOf(notices).contains(QStringLiteral("certificate verify failed")), 10000);
        QVERIFY(!client.isConnected());
    }
}

// Anyone can leave a large retained message under a topic the client reads:
// it is dropped unread and counted, and what comes after it still comes.
void tst_mqttclient::dropsLargeMessagesUnread()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    QString error;
    const QByteArray large(CMqttClient::IncomingPayloadLimit + 1, 'x');
    QVERIFY2(MqttSubscriber::publish(broker, "t/large", large, true, &error), qPrintable(error));
    QVERIFY2(MqttSubscriber::publish(broker, "t/small", "1", true, &error), qPrintable(error));
    const QByteArray limit(CMqttClient::IncomingPayloadLimit, 'y');
    QVERIFY2(MqttSubscriber::publish(broker, "t/limit", limit, true, &error), qPrintable(error));

    CMqttClient client(settingsFor(broker), QStringLiteral("tst-large"));
    client.addSubscription("t/#", 1);
    QSignalSpy received(&client, &CMqttClient::messageReceived);
    QVERIFY2(client.start(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 15000);
    QStringList topics;
    for (const QList<QVariant>& message : received)
        topics.append(message.first().toString());
    topics.sort();
    QCOMPARE(topics, (QStringList{QStringLiteral("t/limit"), QStringLiteral("t/small")}));
    QTRY_COMPARE_WITH_TIMEOUT(client.counts().incomingTooLarge, qint64(1), 15000);
}

// Something listens on the broker's port and takes the connection, but never
// answers it: each attempt is told, with the reason.
void tst_mqttclient::namesABrokerThatNeverAnswers()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    CMqttSettings settings;
    QString error;
    QVERIFY(settings.setUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(silent.serverPort()), &error));
    CMqttClient client(settings, QStringLiteral("tst-silent"));
    QSignalSpy notices(&client, &CMqttClient::notice);
    QVERIFY2(client.start(&error), qPrintable(error));
    // 10 s of keepalive an attempt, 1 s between them
    const QString told = QStringLiteral("mqtt: attempt %1 failed: 127.0.0.1:%2 took the connection but did not answer it "
                                        "within 10 s; trying again");
    for (int attempt = 1; attempt <= 2; ++attempt)
        QTRY_VERIFY2_WITH_TIMEOUT(noticesOf(notices).contains(told.arg(attempt).arg(silent.serverPort())),
                                  qPrintable(noticesOf(notices)), 20000);
    QVERIFY(!client.everConnected());
}

QTEST_GUILESS_MAIN(tst_mqttclient)
#include "tst_mqttclient.moc"
