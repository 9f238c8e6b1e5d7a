// The options every program of apps/ reads alike, as they read them: what is
// taken, what is refused and why.
#include "HostOptions.h"

#include <QCommandLineParser>
#include <QtTest>

// Checks how the --seconds option is read from a command line, one table row per case. Each row
// gives the arguments, the number expected afterwards and the expected refusal text. The test runs
// them through a fresh parser, so no row depends on another.
class tst_hostoptions : public QObject
{
    Q_OBJECT

private slots:
    void readsSeconds_data();
    void readsSeconds();
};

void tst_hostoptions::readsSeconds_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("seconds"); // what the value holds afterwards
    QTest::addColumn<QString>("error");  // empty when taken
    QTest::newRow("not given") << QStringList{} << 7.0 << QString();
    QTest::newRow("whole") << QStringList{"--seconds", "10"} << 10.0 << QString();
    QTest::newRow("fraction") << QStringList{"--seconds", "0.5"} << 0.5 << QString();
    // In milliseconds this is 2147483000, still below the int maximum of 2147483647; one second
    // more would pass it.
    QTest::newRow("the most a timer reaches") << QStringList{"--seconds", "2147483"} << 2147483.0 << QString();
    QTest::newRow("zero") << QStringList{"--seconds", "0"} << 7.0
                          << QStringLiteral("--seconds wants a number above 0, not \"0\"");
    // The parser takes "-3" as the option's value, so the refusal comes from the range check and
    // not from parsing.
    QTest::newRow("negative") << QStringList{"--seconds", "-3"} << 7.0
                              << QStringLiteral("--seconds wants a number above 0, not \"-3\"");
    QTest::newRow("text") << QStringList{"--seconds", "ten"} << 7.0
                          << QStringLiteral("--seconds wants a number above 0, not \"ten\"");
    QTest::newRow("not a number") << QStringList{"--seconds", "nan"} << 7.0
                                  << QStringLiteral("--seconds wants a number above 0, not \"nan\"");
    // the stop would come early, or a timer's int would overflow
    QTest::newRow("beyond a timer") << QStringList{"--seconds", "1e10"} << 7.0
                                    << QStringLiteral("--seconds wants at most 2147483 (about 24 days), not \"1e10\"");
    QTest::newRow("infinite") << QStringList{"--seconds", "inf"} << 7.0
                              << QStringLiteral("--seconds wants at most 2147483 (about 24 days), not \"inf\"");
}

void tst_hostoptions::readsSeconds()
{
    QFETCH(QStringList, arguments);
    QFETCH(double, seconds);
    QFETCH(QString, error);
    QCommandLineParser parser;
    HostOptions::addSeconds(parser);
    // The first entry stands for the program name, which parse() skips. The option must be added
    // before this, or parse() fails on it as unknown.
    QVERIFY(parser.parse(QStringList{QStringLiteral("host")} + arguments));
    // No accepted row uses 7, so finding it afterwards shows that an absent or refused option left
    // the value alone.
    double value = 7;
    QString reason;
    QCOMPARE(HostOptions::seconds(parser, &value, &reason), error.isEmpty());
    QCOMPARE(reason, error);
    QCOMPARE(value, seconds);
}

QTEST_GUILESS_MAIN(tst_hostoptions)
#include "tst_hostoptions.moc"
