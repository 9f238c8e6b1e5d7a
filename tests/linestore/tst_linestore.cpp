// ztline --store as a plant runs it: a real Mosquitto, a real PostgreSQL
// server and ztline as a process, judged by what the database holds: every
// record that came stored exactly once across a broker outage, a restart of
// ztline, a database restart and records that come again; a login or a URL
// that cannot work refused with the reason.
#include "HandMadeRecord.h"
#include "HostProcess.h"
#include "MosquittoBroker.h"
#include "MqttSubscriber.h"
#include "PostgresServer.h"

#include <QtTest>

#include <memory>

#include <signal.h>

namespace {

// Records of one run of a station, as it publishes them on
// zt/<station>/<camera>/result.
QList<QByteArray> records(const QString& station, const QString& run, int firstSeq, int count)
{
    QList<QByteArray> all;
    HandMadeRecord::Fields fields;
    fields.station = station;
    fields.run = run;
    fields.time = QDateTime::currentDateTimeUtc();
    for (int seq = firstSeq; seq < firstSeq + count; ++seq) {
        fields.seq = seq;
        fields.number = seq;
        fields.verdict = seq % 10 == 0 ? QStringLiteral("NG") : QStringLiteral("OK");
        fields.defects = seq % 10 == 0 ? QStringList{QStringLiteral("dark")} : QStringList();
        all.append(HandMadeRecord::json(fields));
    }
    return all;
}

// The rows the summary says it stored (the probes' too).
int stored(const QString& out)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Summary after.*\\): (\\d+) stored"), QRegularExpression::DotMatchesEverythingOption)
            .match(out);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QByteArray resultTopic(const QString& station)
{
    return "zt/" + station.toUtf8() + "/top/result";
}

// The store's ztline on the broker and the database.
class StoreLine : public HostProcess
{
public:
    StoreLine(const MosquittoBroker& broker, const PostgresServer& server, const QStringList& extra = {})
        : HostProcess(QStringLiteral(ZTLINE_PROGRAM),
                      QStringList{QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--store"), server.url(),
                                  QStringLiteral("--store-password-file"), server.passwordFile()}
                          + (extra.contains(QStringLiteral("--store-session"))
                                 ? extra
                                 : extra + QStringList{QStringLiteral("--store-session"), QStringLiteral("tst-linestore")}))
    {
    }

    // Connected to the store and to the broker, as it says.
    bool ready() { return out().contains(QLatin1String("store: connected to")) && out().contains(QLatin1String("store mqtt: connected")); }
    // SIGTERM, as a service stop, and its clean end.
    bool stop()
    {
        return signal(SIGTERM) && finished(60000);
    }
};

} // namespace

class tst_linestore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void storesEveryRecordOnce_data();
    void storesEveryRecordOnce();
    void losesNothingAcrossADatabaseRestart();
    void sharesTheLineWithAnotherZtline();
    void refusesWhatCannotWork_data();
    void refusesWhatCannotWork();
    void answersHistoryAcrossStations_data();
    void answersHistoryAcrossStations();

private:
    // Rows of the history table, and distinct keys among them, the probes' left out.
    int rows() { return m_server->value(QStringLiteral("SELECT count(*) FROM history WHERE station <> 'probe'")).toInt(); }
    int distinctKeys()
    {
        return m_server
            ->value(QStringLiteral("SELECT count(DISTINCT (station, run, seq)) FROM history WHERE station <> 'probe'"))
            .toInt();
    }
    // Connected, then subscribed: a probe record went through to the
    // database (the broker takes the subscription in its own time).
    bool ready(StoreLine& line)
    {
        if (!QTest::qWaitFor([&] { return line.ready(); }, 30000))
            return false;
        for (int seq = 1; seq <= 30; ++seq) {
            if (!publish(QStringLiteral("probe"), QStringLiteral("probe"), seq, 1))
                return false;
            if (QTest::qWaitFor([&] { return m_server->value(QStringLiteral("SELECT count(*) FROM history WHERE station = 'probe'")).toInt() > 0; }, 1000))
                return true;
        }
        return false;
    }
    bool publish(const QString& station, const QString& run, int firstSeq, int count)
    {
        QString error;
        const bool ok = MqttSubscriber::publishAll(*m_broker, resultTopic(station), records(station, run, firstSeq, count), &error);
        if (!ok)
            qWarning("%s", qPrintable(error));
        return ok;
    }

    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<PostgresServer> m_server;
};

void tst_linestore::init()
{
    // the refusals store nothing: one broker and server serve them all
    if (m_server && m_server->isRunning())
        return;
    // persistent: the store's session and what waits in it outlive a broker restart
    MosquittoBroker::Options options;
    options.persistent = true;
    // as a line's broker is set up (docs/hosts.md): Mosquitto's default
    // drops a client's QoS 1 messages beyond 1,000 waiting for it, which a
    // slow ztline (a sanitizer build on a busy machine) reaches
    options.maxQueuedMessages = -1;
    m_broker = std::make_unique<MosquittoBroker>(options);
    QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
    m_server = std::make_unique<PostgresServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void tst_linestore::cleanup()
{
    const QLatin1String function(QTest::currentTestFunction());
    if ((function == QLatin1String("refusesWhatCannotWork") || function == QLatin1String("answersHistoryAcrossStations"))
        && !QTest::currentTestFailed())
        return;
    m_server.reset();
    m_broker.reset();
}

void tst_linestore::storesEveryRecordOnce_data()
{
    QTest::addColumn<QString>("interruption");
    QTest::newRow("a broker outage") << "broker";
    QTest::newRow("a ztline restart") << "ztline";
}

void tst_linestore::storesEveryRecordOnce()
{
    QFETCH(QString, interruption);
    auto line = std::make_unique<StoreLine>(*m_broker, *m_server);
    QVERIFY2(ready(*line), line->what().constData());
    // three stations, one of them with two runs
    QVERIFY(publish(QStringLiteral("s1"), QStringLiteral("run-a"), 1, 100));
    QVERIFY(publish(QStringLiteral("s2"), QStringLiteral("run-b"), 1, 100));
    QTRY_COMPARE_WITH_TIMEOUT(rows(), 200, 30000);

    if (interruption == QLatin1String("broker")) {
        m_broker->stop();
        QTRY_VERIFY_WITH_TIMEOUT(line->out().contains(QLatin1String("store mqtt: lost")), 30000);
        QVERIFY2(m_broker->start(), qPrintable(m_broker->error()));
        // published before ztline is back, kept for it in its session
        QVERIFY(publish(QStringLiteral("s1"), QStringLiteral("run-a"), 101, 100));
    } else {
        QVERIFY2(line->stop(), line->what().constData());
        QVERIFY2(stored(line->out()) > 200, line->what().constData());
        // published while ztline is away
        QVERIFY(publish(QStringLiteral("s1"), QStringLiteral("run-a"), 101, 100));
        line = std::make_unique<StoreLine>(*m_broker, *m_server);
    }
    QVERIFY(publish(QStringLiteral("s3"), QStringLiteral("run-c"), 1, 100));
    QVERIFY(publish(QStringLiteral("s1"), QStringLiteral("run-d"), 1, 100));
    // records that come again: a redelivery, a station sending again
    QVERIFY(publish(QStringLiteral("s2"), QStringLiteral("run-b"), 51, 50));
    QTRY_COMPARE_WITH_TIMEOUT(rows(), 500, 30000);
    QVERIFY2(line->stop(), line->what().constData());
    QCOMPARE(rows(), 500);
    QCOMPARE(distinctKeys(), 500);
    QCOMPARE(m_server->value(QStringLiteral("SELECT count(*) FROM history WHERE station = 's1' AND run = 'run-a'")),
             QStringLiteral("200"));
    QCOMPARE(m_server->value(QStringLiteral("SELECT max(seq) FROM history WHERE run = 'run-a'")), QStringLiteral("200"));
    QVERIFY2(line->out().contains(QLatin1String("already there")), line->what().constData());
    QVERIFY2(!line->out().contains(QLatin1String("not stored:")), line->what().constData());
    // the server's notices (its tables already there) are not the user's news
    QVERIFY2(!line->err().contains(QLatin1String("NOTICE")), line->what().constData());
}

// Records that came while the server was killed and started again, and the
// batch on its way when it went, are stored once it is back.
void tst_linestore::losesNothingAcrossADatabaseRestart()
{
    StoreLine line(*m_broker, *m_server);
    QVERIFY2(ready(line), line.what().constData());
    QVERIFY(publish(QStringLiteral("s1"), QStringLiteral("run-a"), 1, 2000));
    // a crash while ztline writes what just came
    QVERIFY2(m_server->kill(), qPrintable(m_server->error()));
    QVERIFY(publish(QStringLiteral("s1"), QStringLiteral("run-a"), 2001, 500));
    QTRY_VERIFY_WITH_TIMEOUT(line.out().contains(QLatin1String("store: lost"))
                                 || line.out().contains(QLatin1String("not reached")),
                             30000);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY(publish(QStringLiteral("s2"), QStringLiteral("run-b"), 1, 500));
    QTRY_COMPARE_WITH_TIMEOUT(rows(), 3000, 60000);
    QVERIFY2(line.stop(), line.what().constData());
    QCOMPARE(distinctKeys(), 3000);
    QVERIFY2(stored(line.out()) > 3000, line.what().constData());
    QVERIFY2(!line.out().contains(QLatin1String("not stored:")), line.what().constData());
}

// Two ztlines, each taking its stations, started together on a database
// without the tables: both make them (one finds them made by the other) and
// between them store every record once.
void tst_linestore::sharesTheLineWithAnotherZtline()
{
    std::vector<std::unique_ptr<StoreLine>> lines;
    for (const char* station : {"s1", "s2", "s3"}) {
        lines.push_back(std::make_unique<StoreLine>(
            *m_broker, *m_server,
            QStringList{QStringLiteral("--store-session"), QStringLiteral("tst-linestore-%1").arg(QLatin1String(station)),
                        QStringLiteral("--store-topic"), QStringLiteral("zt/%1/#").arg(QLatin1String(station)),
                        QStringLiteral("--store-topic"), QStringLiteral("zt/probe/#")}));
    }
    for (auto& line : lines)
        QVERIFY2(ready(*line), line->what().constData());
    QVERIFY(publish(QStringLiteral("s1"), QStringLiteral("run-a"), 1, 100));
    QVERIFY(publish(QStringLiteral("s2"), QStringLiteral("run-b"), 1, 100));
    QVERIFY(publish(QStringLiteral("s3"), QStringLiteral("run-c"), 1, 100));
    QTRY_COMPARE_WITH_TIMEOUT(rows(), 300, 30000);
    for (auto& line : lines) {
        QVERIFY2(line->stop(), line->what().constData());
        QVERIFY2(stored(line->out()) >= 100, line->what().constData());
    }
    QCOMPARE(distinctKeys(), 300);
}

void tst_linestore::refusesWhatCannotWork_data()
{
    QTest::addColumn<QString>("url");       // %1: the server's port
    QTest::addColumn<QString>("password");  // "*": the right one
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("a wrong password") << "postgresql://ztline@127.0.0.1:%1/line"
                                      << "wrong" << 3 << "password authentication failed for user \"ztline\"";
    QTest::newRow("no password") << "postgresql://ztline@127.0.0.1:%1/line" << "" << 3 << "refused";
    QTest::newRow("a user not there") << "postgresql://nobody@127.0.0.1:%1/line"
                                      << "*" << 3 << "password authentication failed for user \"nobody\"";
    QTest::newRow("a database not there") << "postgresql://ztline@127.0.0.1:%1/nothere"
                                          << "*" << 3 << "database \"nothere\" does not exist";
    QTest::newRow("a password in the URL") << "postgresql://ztline:secret@127.0.0.1:%1/line"
                                           << "*" << 1 << "--store takes no password in the URL";
    QTest::newRow("no user") << "postgresql://127.0.0.1:%1/line" << "*" << 1 << "--store wants the user";
    QTest::newRow("no database") << "postgresql://ztline@127.0.0.1:%1" << "*" << 1 << "--store wants the database";
    QTest::newRow("another scheme") << "mysql://ztline@127.0.0.1:%1/line" << "*" << 1 << "--store wants postgresql://";
}

void tst_linestore::refusesWhatCannotWork()
{
    QFETCH(QString, url);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("password")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write((password == QLatin1String("*") ? m_server->password() : password).toUtf8() + '\n');
    file.close();
    QStringList arguments{QStringLiteral("--mqtt"), m_broker->url(), QStringLiteral("--store"),
                          url.arg(m_server->port()), QStringLiteral("--seconds"), QStringLiteral("30")};
    if (!password.isEmpty())
        arguments << QStringLiteral("--store-password-file") << file.fileName();
    HostProcess line(QStringLiteral(ZTLINE_PROGRAM), arguments);
    QVERIFY2(line.finished(60000, exitCode), line.what().constData());
    QVERIFY2(line.err().contains(message), line.what().constData());
    QVERIFY2(!line.what().contains("secret"), line.what().constData());
    if (!password.isEmpty() && password != QLatin1String("wrong"))
        QVERIFY2(!line.what().contains(m_server->password().toUtf8()), line.what().constData());
    QCOMPARE(rows(), 0);
}

void tst_linestore::answersHistoryAcrossStations_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("records");
    QTest::addColumn<QStringList>("stations");

    QTest::newRow("NG of every station") << QStringList{QStringLiteral("--verdict"), QStringLiteral("ng")} << 15
                                         << QStringList{QStringLiteral("s1"), QStringLiteral("s2")};
    QTest::newRow("NG of one station") << QStringList{QStringLiteral("--verdict"), QStringLiteral("NG"),
                                                      QStringLiteral("--station"), QStringLiteral("s2")}
                                       << 5 << QStringList{QStringLiteral("s2")};
    QTest::newRow("a defect kind") << QStringList{QStringLiteral("--defect"), QStringLiteral("dark"), QStringLiteral("--since"),
                                                  QStringLiteral("1h")}
                                   << 15 << QStringList{QStringLiteral("s1"), QStringLiteral("s2")};
    QTest::newRow("a camera, at most 20") << QStringList{QStringLiteral("--camera"), QStringLiteral("top"),
                                                         QStringLiteral("--station"), QStringLiteral("s1"),
                                                         QStringLiteral("--limit"), QStringLiteral("20")}
                                          << 20 << QStringList{QStringLiteral("s1")};
}

// `ztline history` asks the store what zthost history asks a station's file.
void tst_linestore::answersHistoryAcrossStations()
{
    QFETCH(QStringList, options);
    QFETCH(int, records);
    QFETCH(QStringList, stations);
    if (rows() == 0) {
        StoreLine line(*m_broker, *m_server);
        QVERIFY2(ready(line), line.what().constData());
        QVERIFY(publish(QStringLiteral("s1"), QStringLiteral("run-a"), 1, 100));
        QVERIFY(publish(QStringLiteral("s2"), QStringLiteral("run-b"), 1, 50));
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 150, 30000);
        QVERIFY2(line.stop(), line.what().constData());
    }
    HostProcess history(QStringLiteral(ZTLINE_PROGRAM),
                        QStringList{QStringLiteral("history"), QStringLiteral("--store"), m_server->url(),
                                    QStringLiteral("--store-password-file"), m_server->passwordFile(),
                                    QStringLiteral("--json")}
                            + options);
    QVERIFY2(history.finished(60000), history.what().constData());
    const QJsonArray answer = QJsonDocument::fromJson(history.out().toUtf8()).array();
    QCOMPARE(answer.size(), records);
    QSet<QString> seen;
    for (const QJsonValue& row : answer) {
        seen.insert(row.toObject().value(QStringLiteral("station")).toString());
        // each record as it came
        QCOMPARE(row.toObject().value(QStringLiteral("record")).toObject().value(QStringLiteral("station")),
                 row.toObject().value(QStringLiteral("station")));
    }
    QCOMPARE(seen, QSet<QString>(stations.begin(), stations.end()));
}

QTEST_GUILESS_MAIN(tst_linestore)
#include "tst_linestore.moc"
