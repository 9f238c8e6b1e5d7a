// Measures the line's store, against a PostgreSQL server and a Mosquitto the
// benchmark starts on loopback ports of its own, their data under
// /tmp/linestore/ (deleted at the end). The server runs as a plant's does:
// fsync, full-page writes and synchronous commits on.
//
// inserts [rows, default 1000000] [stores, default 1]
//   records/s from their bytes into the production tables (HistorySchema:
//   the unique key and both indexes) through CLineStore, ztline's own
//   writer (parse, batches of 1,000 rows, one multi-row INSERT ... ON
//   CONFLICT DO NOTHING each), stores side by side into one database; and
//   HistoryRow::fromRecord alone, the parse's share.
// line [stations, default 50] [seconds, default 600]
//   a line at scale: each station publishes at the demo's rates (an area
//   camera of 30 results/s, a line-scan camera of 160 results/s, each
//   camera's stats once a second), QoS 1, into one Mosquitto and one
//   `ztline --store`. Every record stored exactly once (the database's
//   count against what the broker acknowledged), the store's lag from a
//   record's time to its commit (p50, p99, max, from ztline's summary).
// ceiling [stations, default 50] [seconds, default 20] [ztlines, default 1]
//   the stations publish as fast as the broker takes them for the time
//   given into ztlines that share the load, each taking its stations
//   (--store-topic zt/<station>/# for each, a session each); the ingest rate
//   from the first record published to the last stored, and the
//   publishers' own rate beside it.

#include "CLineStore.h"
#include "CMqttClient.h"
#include "HandMadeRecord.h"
#include "HistoryRow.h"
#include "MosquittoBroker.h"
#include "PostgresServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const char* const DataDir = "/tmp/linestore";

struct Camera
{
    const char* key;
    double resultsPerSecond;
};
// the demo's cameras (examples/demo/config)
const Camera DemoCameras[] = {{"area", 30}, {"linescan", 160}};

// A result record of the line, NG ones with two defects, as HandMadeRecord writes them.
QByteArray resultRecord(const QString& station, const QString& run, qint64 seq, const QString& camera, qint64 number)
{
    HandMadeRecord::Fields fields;
    fields.station = station;
    fields.run = run;
    fields.seq = seq;
    fields.time = QDateTime::currentDateTimeUtc();
    fields.camera = camera;
    fields.number = number;
    fields.part = QString::number(number);
    const bool ng = number % 5 == 0;
    fields.verdict = ng ? QStringLiteral("NG") : QStringLiteral("OK");
    if (ng)
        fields.defects = QStringList{QStringLiteral("dark"), QStringLiteral("bright")};
    return HandMadeRecord::json(fields);
}

QByteArray statsRecord(const QString& station, const QString& run, qint64 seq, const QString& camera)
{
    HandMadeRecord::Fields fields;
    fields.station = station;
    fields.run = run;
    fields.seq = seq;
    fields.time = QDateTime::currentDateTimeUtc();
    fields.kind = QStringLiteral("stats");
    fields.camera = camera;
    fields.number = -1;
    fields.verdict.clear();
    return HandMadeRecord::json(fields);
}

bool prepareDataDir()
{
    QDir(QString::fromLatin1(DataDir)).removeRecursively();
    if (!QDir().mkpath(QString::fromLatin1(DataDir)))
        return false;
    // the fixtures' temporary folders go there; the server's user must enter it
    QFile::setPermissions(QString::fromLatin1(DataDir), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                            | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                            | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                                            | QFileDevice::ExeGroup);
    qputenv("TMPDIR", DataDir);
    return true;
}

std::unique_ptr<PostgresServer> startServer()
{
    PostgresServer::Options options;
    options.durable = true;
    auto server = std::make_unique<PostgresServer>(options);
    if (!server->start()) {
        std::fprintf(stderr, "no PostgreSQL: %s\n", qPrintable(server->error()));
        return nullptr;
    }
    return server;
}

CStoreSettings storeSettings(const PostgresServer& server)
{
    CStoreSettings settings;
    QString error;
    settings.setUrl(server.url(), &error);
    settings.password = server.password().toUtf8();
    return settings;
}

qint64 rowCount(PostgresServer& server)
{
    return server.value(QStringLiteral("SELECT count(*) FROM history")).toLongLong();
}

int inserts(int rows, int stores)
{
    auto server = startServer();
    if (!server)
        return 1;
    std::vector<QByteArray> records;
    records.reserve(size_t(rows));
    for (int n = 0; n < rows; ++n)
        records.push_back(resultRecord(QStringLiteral("st%1").arg(n % 50), QStringLiteral("run-1"), n / 50 + 1,
                                       QStringLiteral("area"), n));
    qint64 bytes = 0;
    for (const QByteArray& record : records)
        bytes += record.size();

    QElapsedTimer clock;
    clock.start();
    int parsed = 0;
    for (const QByteArray& record : records) {
        HistoryRow row;
        QString error;
        parsed += HistoryRow::fromRecord(record, &row, &error) ? 1 : 0;
    }
    const double parseSeconds = clock.nsecsElapsed() / 1e9;

    std::vector<std::unique_ptr<CLineStore>> writers;
    for (int i = 0; i < stores; ++i) {
        writers.push_back(std::make_unique<CLineStore>(storeSettings(*server)));
        QString error;
        if (!writers.back()->start(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    clock.restart();
    // fed a step ahead of the writers, as the broker would
    for (size_t n = 0; n < records.size(); ++n) {
        CLineStore& store = *writers[n % writers.size()];
        while (store.counts().queued > 20000)
            QThread::usleep(200);
        store.take(records[n]);
    }
    for (auto& store : writers)
        store->flush(600000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    int64_t stored = 0;
    for (auto& store : writers) {
        stored += store->counts().stored;
        store->stop(0);
    }
    const qint64 inDatabase = rowCount(*server);
    std::printf("inserts: %d result records of %.0f bytes on average, %d store%s into one database\n", rows,
                double(bytes) / rows, stores, stores > 1 ? "s" : "");
    std::printf("  parse alone (HistoryRow::fromRecord): %.0f records/s on one core (%d parsed)\n",
                parsed / parseSeconds, parsed);
    std::printf("  stored: %lld (the table holds %lld) in %.2f s: %.0f records/s\n", qlonglong(stored),
                qlonglong(inDatabase), seconds, stored / seconds);
    std::printf("  database on disk: %s\n",
                qPrintable(server->value(QStringLiteral("SELECT pg_size_pretty(pg_database_size('line'))"))));
    return stored == rows && inDatabase == rows ? 0 : 1;
}

// One station of the line: a connection to the broker and its records.
class Station
{
public:
    Station(const MosquittoBroker& broker, const QString& name)
        : m_name(name)
        , m_run(QStringLiteral("%1-run").arg(name))
    {
        CMqttSettings settings;
        QString error;
        settings.setUrl(broker.url(), &error);
        settings.queueLimit = 1000000;
        m_client = std::make_unique<CMqttClient>(settings, QStringLiteral("bench-%1").arg(name));
        m_client->start(&error);
    }

    // Publishes what is due by elapsedMs at the demo's rates.
    void publishDue(qint64 elapsedMs)
    {
        for (size_t c = 0; c < std::size(DemoCameras); ++c) {
            const qint64 due = qint64(DemoCameras[c].resultsPerSecond * elapsedMs / 1000.0);
            while (m_images[c] < due)
                publishResult(c);
            const qint64 statsDue = elapsedMs / 1000;
            while (m_stats[c] < statsDue) {
                ++m_stats[c];
                publish(QByteArray("zt/") + m_name.toUtf8() + '/' + DemoCameras[c].key + "/stats",
                        statsRecord(m_name, m_run, ++m_seq, QLatin1String(DemoCameras[c].key)));
            }
        }
    }
    // As fast as the broker takes them: a few hundred more whenever few wait.
    void publishFlatOut()
    {
        if (m_client->counts().queued > 500)
            return;
        for (int i = 0; i < 200; ++i)
            publishResult(size_t(i % 2));
    }
    bool flush(int ms) { return m_client->flush(ms); }
    bool connected() const { return m_client->isConnected(); }
    CMqttClient::Counts counts() const { return m_client->counts(); }
    qint64 records() const { return m_seq; }

private:
    void publishResult(size_t c)
    {
        ++m_images[c];
        publish(QByteArray("zt/") + m_name.toUtf8() + '/' + DemoCameras[c].key + "/result",
                resultRecord(m_name, m_run, ++m_seq, QLatin1String(DemoCameras[c].key), m_images[c]));
    }
    void publish(const QByteArray& topic, const QByteArray& payload)
    {
        m_client->publish(topic, payload, 1, false, CMqttClient::Delivery::InOrder);
    }

    const QString m_name;
    const QString m_run;
    std::unique_ptr<CMqttClient> m_client;
    qint64 m_seq = 0;
    qint64 m_images[std::size(DemoCameras)] = {};
    qint64 m_stats[std::size(DemoCameras)] = {};
};

// `ztline --store` as a process, and the figures of its summary.
class StoreLine
{
public:
    StoreLine(const MosquittoBroker& broker, const PostgresServer& server, const QString& session,
              const QStringList& topics)
    {
        QStringList arguments{QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--store"), server.url(),
                              QStringLiteral("--store-password-file"), server.passwordFile(),
                              QStringLiteral("--store-session"), session, QStringLiteral("--store-queue"),
                              QStringLiteral("1000000")};
        for (const QString& topic : topics)
            arguments << QStringLiteral("--store-topic") << topic;
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(ZTLINE_PROGRAM), arguments);
        m_process.waitForStarted(10000);
    }
    bool ready()
    {
        m_out += m_process.readAllStandardOutput();
        return m_out.contains("store: connected") && m_out.contains("store mqtt: connected");
    }
    // SIGTERM and its summary's store lines.
    QString stop()
    {
        // never kill(0): that is the whole process group
        if (m_process.processId() > 0)
            ::kill(pid_t(m_process.processId()), SIGTERM);
        m_process.waitForFinished(120000);
        m_out += m_process.readAllStandardOutput();
        const QString out = QString::fromLocal8Bit(m_out);
        const QString summary = out.mid(out.lastIndexOf(QStringLiteral("Summary after")));
        QStringList lines;
        std::fflush(stdout);
        for (const QString& line : summary.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("store")) || line.startsWith(QLatin1String("not stored"))
                || line.startsWith(QLatin1String("lost")))
                lines.append(line);
        }
        return lines.join(QLatin1Char('\n')) + QString::fromLocal8Bit(m_process.readAllStandardError());
    }

private:
    QProcess m_process;
    QByteArray m_out;
};

QString stationName(int index)
{
    return QStringLiteral("st%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

bool waitFor(const std::function<bool()>& ready, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

int line(int stations, int seconds, bool flatOut, int ztlines)
{
    MosquittoBroker::Options options;
    options.maxQueuedMessages = -1;
    MosquittoBroker broker(options);
    if (!broker.start()) {
        std::fprintf(stderr, "no broker: %s\n", qPrintable(broker.error()));
        return 1;
    }
    auto server = startServer();
    if (!server)
        return 1;
    // one ztline takes every station; several each take their stations
    std::vector<QStringList> topics(static_cast<size_t>(ztlines));
    for (int i = 0; i < stations; ++i)
        topics[size_t(i % ztlines)].append(QStringLiteral("zt/%1/#").arg(stationName(i)));
    std::vector<std::unique_ptr<StoreLine>> stores;
    for (int i = 0; i < ztlines; ++i) {
        stores.push_back(std::make_unique<StoreLine>(broker, *server, QStringLiteral("bench-store-%1").arg(i),
                                                     ztlines > 1 ? topics[size_t(i)] : QStringList{QStringLiteral("zt/#")}));
    }
    for (auto& store : stores) {
        if (!waitFor([&] { return store->ready(); }, 30000)) {
            std::fprintf(stderr, "ztline --store did not start: %s\n", qPrintable(store->stop()));
            return 1;
        }
    }
    std::vector<std::unique_ptr<Station>> line;
    for (int i = 0; i < stations; ++i)
        line.push_back(std::make_unique<Station>(broker, stationName(i)));
    if (!waitFor([&] { return std::all_of(line.begin(), line.end(), [](const auto& s) { return s->connected(); }); },
                 10000))
        return 1;
    QThread::msleep(500);

    QElapsedTimer clock;
    clock.start();
    qint64 nextReport = 60000;
    while (clock.elapsed() < seconds * 1000LL) {
        for (auto& station : line) {
            if (flatOut)
                station->publishFlatOut();
            else
                station->publishDue(clock.elapsed());
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!flatOut && clock.elapsed() >= nextReport) {
            nextReport += 60000;
            std::printf("  %3lld s: %lld rows stored\n", clock.elapsed() / 1000, qlonglong(rowCount(*server)));
            std::fflush(stdout);
        }
    }
    const double publishSeconds = clock.nsecsElapsed() / 1e9;
    for (auto& station : line)
        station->flush(120000);
    const double flushedSeconds = clock.nsecsElapsed() / 1e9;
    qint64 published = 0;
    qint64 dropped = 0;
    for (auto& station : line) {
        published += station->counts().published;
        dropped += station->counts().dropped;
    }
    waitFor([&] { return rowCount(*server) >= published; }, 600000);
    const double storedSeconds = clock.nsecsElapsed() / 1e9;
    const qint64 rows = rowCount(*server);
    const qint64 distinct = server->value(QStringLiteral("SELECT count(*) FROM (SELECT DISTINCT station, run, seq FROM history) d")).toLongLong();
    std::printf("%s: %d stations, %d ztline%s --store, %.0f s of publishing\n",
                flatOut ? "ceiling" : "line", stations, ztlines, ztlines > 1 ? "s" : "", publishSeconds);
    std::printf("  published (acknowledged by the broker): %lld, dropped by the stations: %lld; "
                "%.0f records/s published\n",
                qlonglong(published), qlonglong(dropped), published / flushedSeconds);
    std::printf("  stored: %lld rows, %lld distinct keys: %s\n", qlonglong(rows), qlonglong(distinct),
                rows == published && distinct == rows ? "every record exactly once" : "MISMATCH");
    std::printf("  ingest: %.0f records/s from the first published to the last stored (%.1f s after the last "
                "was published)\n",
                rows / storedSeconds, storedSeconds - flushedSeconds);
    std::printf("  database on disk: %s\n",
                qPrintable(server->value(QStringLiteral("SELECT pg_size_pretty(pg_database_size('line'))"))));
    for (auto& store : stores)
        std::printf("  ztline: %s\n", qPrintable(store->stop().replace(QLatin1Char('\n'), QStringLiteral("\n          "))));
    return rows == published && distinct == rows ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto number = [&](int index, int otherwise) { return argc > index ? std::max(1, atoi(argv[index])) : otherwise; };
    if (!prepareDataDir()) {
        std::fprintf(stderr, "cannot make %s\n", DataDir);
        return 1;
    }
    int status = 1;
    if (mode == QLatin1String("inserts"))
        status = inserts(number(2, 1000000), number(3, 1));
    else if (mode == QLatin1String("line"))
        status = line(number(2, 50), number(3, 600), false, 1);
    else if (mode == QLatin1String("ceiling"))
        status = line(number(2, 50), number(3, 20), true, number(4, 1));
    else
        std::fprintf(stderr, "usage: bench_linestore inserts [rows] [stores] | line [stations] [seconds] | "
                             "ceiling [stations] [seconds] [ztlines]\n");
    QDir(QString::fromLatin1(DataDir)).removeRecursively();
    return status;
}
