// The broker and station options as the programs read them: what is taken,
// what is refused and why, and where the password may come from.
#include "CMqttSettings.h"
#include "CStationLink.h"
#include "TempWorkDir.h"

#include <QCommandLineParser>
#include <QtTest>

#include <cstdlib>

namespace {

// Parses arguments as a station's host would; the settings, or the reason.
bool parse(const QStringList& arguments, CMqttSettings& settings, CStationLink::Options& station, QString* error)
{
    QCommandLineParser parser;
    CMqttSettings::addOptions(parser, true);
    CStationLink::addOptions(parser);
    if (!parser.parse(QStringList{QStringLiteral("host")} + arguments)) {
        *error = parser.errorText();
        return false;
    }
    return CMqttSettings::fromParser(parser, settings, error)
           && CStationLink::fromParser(parser, settings.isEnabled(), station, error);
}

} // namespace

class tst_mqttsettings : public QObject
{
    Q_OBJECT

private slots:
    void init() { qunsetenv("ZT_MQTT_PASSWORD"); }
    void cleanup() { qunsetenv("ZT_MQTT_PASSWORD"); }
    void readsUrls_data();
    void readsUrls();
    void refuses_data();
    void refuses();
    void takesStationOptions();
    void namesTheStationWithoutABroker();
    void takesThePasswordFromAFileOrTheEnvironment();
};

void tst_mqttsettings::readsUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::newRow("default port") << "mqtt://broker.plant" << "broker.plant" << 1883 << false;
    QTest::newRow("port") << "mqtt://127.0.0.1:2000" << "127.0.0.1" << 2000 << false;
    QTest::newRow("trailing slash") << "mqtt://127.0.0.1:2000/" << "127.0.0.1" << 2000 << false;
    QTest::newRow("TLS default port") << "mqtts://broker" << "broker" << 8883 << true;
    QTest::newRow("TLS port") << "mqtts://broker:9000" << "broker" << 9000 << true;
    QTest::newRow("IPv6") << "mqtt://[::1]:1884" << "::1" << 1884 << false;
}

void tst_mqttsettings::readsUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    CMqttSettings settings;
    CStationLink::Options station;
    QString error;
    QVERIFY2(parse({QStringLiteral("--mqtt"), url}, settings, station, &error), qPrintable(error));
    QVERIFY(settings.isEnabled());
    QCOMPARE(settings.host(), host);
    QCOMPARE(settings.port(), port);
    QCOMPARE(settings.tls(), tls);
    QCOMPARE(settings.queueLimit, CMqttSettings::DefaultQueueLimit);
    QCOMPARE(station.resultQos, 1);
    QVERIFY(!station.commands);
    QVERIFY(!station.station.isEmpty()); // the host name
}

void tst_mqttsettings::refuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    const QString url = QStringLiteral("--mqtt wants mqtt://HOST[:PORT]");
    QTest::newRow("other scheme") << QStringList{"--mqtt", "http://broker"} << url;
    QTest::newRow("no scheme") << QStringList{"--mqtt", "broker:1883"} << url;
    QTest::newRow("no host") << QStringList{"--mqtt", "mqtt://:1883"} << url;
    QTest::newRow("port zero") << QStringList{"--mqtt", "mqtt://broker:0"} << "--mqtt wants a port";
    QTest::newRow("port too big") << QStringList{"--mqtt", "mqtt://broker:70000"} << url;
    QTest::newRow("password in URL") << QStringList{"--mqtt", "mqtt://u:secret@broker"} << "--mqtt takes no user or password";
    QTest::newRow("user in URL") << QStringList{"--mqtt", "mqtt://u@broker"} << "--mqtt takes no user or password";
    QTest::newRow("path") << QStringList{"--mqtt", "mqtt://broker/zt"} << "--mqtt wants no path";
    QTest::newRow("query") << QStringList{"--mqtt", "mqtt://broker?x=1"} << "--mqtt wants nothing after";
    QTest::newRow("CA file without TLS") << QStringList{"--mqtt", "mqtt://broker", "--mqtt-cafile", "/etc/hostname"}
                                         << "--mqtt-cafile is for mqtts:// only";
    QTest::newRow("CA file missing") << QStringList{"--mqtt", "mqtts://broker", "--mqtt-cafile", "/no/such.pem"}
                                     << "cannot read the CA file /no/such.pem";
    QTest::newRow("password file missing")
        << QStringList{"--mqtt", "mqtt://broker", "--mqtt-user", "u", "--mqtt-password-file", "/no/such"}
        << "cannot read the password file /no/such";
    QTest::newRow("password file without user")
        << QStringList{"--mqtt", "mqtt://broker", "--mqtt-password-file", "/etc/hostname"}
        << "--mqtt-password-file wants --mqtt-user";
    QTest::newRow("queue zero") << QStringList{"--mqtt", "mqtt://broker", "--mqtt-queue", "0"} << "--mqtt-queue wants";
    QTest::newRow("queue text") << QStringList{"--mqtt", "mqtt://broker", "--mqtt-queue", "many"} << "--mqtt-queue wants";
    QTest::newRow("QoS 2") << QStringList{"--mqtt", "mqtt://broker", "--mqtt-qos", "2"} << "--mqtt-qos wants 0 or 1";
    QTest::newRow("station with slash") << QStringList{"--mqtt", "mqtt://broker", "--station", "a/b"} << "--station wants a name";
    QTest::newRow("station wildcard") << QStringList{"--mqtt", "mqtt://broker", "--station", "#"} << "--station wants a name";
    QTest::newRow("station empty") << QStringList{"--mqtt", "mqtt://broker", "--station", ""} << "--station wants a name";
    QTest::newRow("user without broker") << QStringList{"--mqtt-user", "u"} << "--mqtt-user wants --mqtt";
    QTest::newRow("station name not a topic level") << QStringList{"--station", "s/1"} << "--station wants a name";
    QTest::newRow("commands without broker") << QStringList{"--mqtt-commands"} << "--mqtt-commands wants --mqtt";
    QTest::newRow("password on the command line") << QStringList{"--mqtt", "mqtt://broker", "--mqtt-password", "x"}
                                                  << "Unknown option 'mqtt-password'";
}

void tst_mqttsettings::refuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    CMqttSettings settings;
    CStationLink::Options station;
    QString error;
    QVERIFY(!parse(arguments, settings, station, &error));
    QVERIFY2(error.startsWith(reason), qPrintable(error));
}

// The station's name is its records' too: taken, and the host name by
// default, without a broker as with one.
void tst_mqttsettings::namesTheStationWithoutABroker()
{
    CMqttSettings settings;
    CStationLink::Options station;
    QString error;
    QVERIFY2(parse({"--station", "s1"}, settings, station, &error), qPrintable(error));
    QVERIFY(!settings.isEnabled());
    QCOMPARE(station.station, QStringLiteral("s1"));
    QVERIFY2(parse({}, settings, station, &error), qPrintable(error));
    QVERIFY(!station.station.isEmpty());
}

void tst_mqttsettings::takesStationOptions()
{
    CMqttSettings settings;
    CStationLink::Options station;
    QString error;
    QVERIFY2(parse({"--mqtt", "mqtt://broker", "--station", "line1-cam", "--mqtt-qos", "0", "--mqtt-commands",
                    "--mqtt-queue", "25"},
                   settings, station, &error),
             qPrintable(error));
    QCOMPARE(station.station, QStringLiteral("line1-cam"));
    QCOMPARE(station.resultQos, 0);
    QVERIFY(station.commands);
    QCOMPARE(settings.queueLimit, 25);

    // no broker: nothing enabled, nothing refused
    QVERIFY2(parse({}, settings, station, &error), qPrintable(error));
    QVERIFY(!settings.isEnabled());
}

void tst_mqttsettings::takesThePasswordFromAFileOrTheEnvironment()
{
    TempWorkDir dir;
    QVERIFY(dir.writeFile(QStringLiteral("password"), "from file\nsecond line\n"));
    QVERIFY(dir.writeFile(QStringLiteral("blank"), "\n"));
    const QString file = dir.path() + QStringLiteral("/password");
    CMqttSettings settings;
    CStationLink::Options station;
    QString error;

    qputenv("ZT_MQTT_PASSWORD", "from environment");
    QVERIFY2(parse({"--mqtt", "mqtt://broker", "--mqtt-user", "u", "--mqtt-password-file", file}, settings, station,
                   &error),
             qPrintable(error));
    QCOMPARE(settings.user, QStringLiteral("u"));
    QCOMPARE(settings.password, QByteArray("from file")); // the file wins

    QVERIFY2(parse({"--mqtt", "mqtt://broker", "--mqtt-user", "u"}, settings, station, &error), qPrintable(error));
    QCOMPARE(settings.password, QByteArray("from environment"));

    // no user: no password sent, whatever the environment holds
    QVERIFY2(parse({"--mqtt", "mqtt://broker"}, settings, station, &error), qPrintable(error));
    QVERIFY(settings.password.isEmpty());

    QVERIFY(!parse({"--mqtt", "mqtt://broker", "--mqtt-user", "u", "--mqtt-password-file",
                    dir.path() + QStringLiteral("/blank")},
                   settings, station, &error));
    QVERIFY2(error.contains(QStringLiteral("has no password on its first line")), qPrintable(error));
    QVERIFY(!error.contains(QStringLiteral("from file")));
}

QTEST_GUILESS_MAIN(tst_mqttsettings)
#include "tst_mqttsettings.moc"
