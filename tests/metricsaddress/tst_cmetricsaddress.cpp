// The metrics endpoint's address as the user writes it: what is taken, and
// each way of getting it wrong refused with its reason.
#include "CMetricsAddress.h"

#include <QtTest>

class tst_CMetricsAddress : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void tst_CMetricsAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written"); // empty: refused
    QTest::addColumn<QString>("why");     // what the refusal says
    QTest::newRow("loopback") << "127.0.0.1:9464" << "127.0.0.1:9464" << "";
    QTest::newRow("every interface") << "0.0.0.0:9464" << "0.0.0.0:9464" << "";
    QTest::newRow("IPv6 loopback") << "[::1]:9464" << "[::1]:9464" << "";
    QTest::newRow("port 1") << "127.0.0.1:1" << "127.0.0.1:1" << "";
    QTest::newRow("port 65535") << "127.0.0.1:65535" << "127.0.0.1:65535" << "";
    QTest::newRow("empty") << "" << "" << "no port";
    QTest::newRow("no port") << "127.0.0.1" << "" << "no port";
    QTest::newRow("empty port") << "127.0.0.1:" << "" << "the port must be a number from 1 to 65535";
    QTest::newRow("port 0") << "127.0.0.1:0" << "" << "the port must be a number from 1 to 65535";
    QTest::newRow("port 65536") << "127.0.0.1:65536" << "" << "the port must be a number from 1 to 65535";
    QTest::newRow("signed port") << "127.0.0.1:+80" << "" << "the port must be a number from 1 to 65535";
    QTest::newRow("port with a blank") << "127.0.0.1: 80" << "" << "the port must be a number from 1 to 65535";
    QTest::newRow("no address") << ":9464" << "" << "\"\" is no IP address";
    QTest::newRow("a name") << "localhost:9464" << "" << "\"localhost\" is no IP address (names are not looked up)";
    QTest::newRow("half an address") << "127.0.1:9464" << "" << "is no IP address";
    QTest::newRow("IPv6 without brackets") << "::1:9464" << "" << "an IPv6 address goes in brackets";
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:9464" << "" << "only an IPv6 address goes in brackets";
    QTest::newRow("IPv6 with a scope") << "[fe80::1%eth0]:9464" << "" << "an address with a scope is not taken";
}

void tst_CMetricsAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QFETCH(QString, why);
    CMetricsAddress address;
    QString error;
    const bool parsed = CMetricsAddress::parse(text, address, &error);
    QCOMPARE(parsed, !written.isEmpty());
    if (parsed) {
        QVERIFY(address.isValid());
        QCOMPARE(address.text(), written);
        return;
    }
    QVERIFY(!address.isValid());
    QVERIFY2(error.startsWith(QStringLiteral("--metrics \"%1\": ").arg(text)), qPrintable(error));
    QVERIFY2(error.contains(why), qPrintable(error));
    QVERIFY2(error.endsWith(QStringLiteral("; give ADDRESS:PORT, such as 127.0.0.1:9464")), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_CMetricsAddress)
#include "tst_cmetricsaddress.moc"
