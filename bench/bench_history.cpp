// Measures the station's history on SQLite, in files under /tmp/history/
// that it deletes when done:
//
// inserts/s: result records of the demo's size (about 1.4 kB: envelope,
//   frame metadata, defects) through CHistoryWriter into a fresh file with
//   the production tables and indexes, from the first record queued to the
//   last committed; the writer's thread is the one core that works.
// queries: a history of ROWS results (default 10 M: four cameras of a busy
//   station, one part per four results, 2 % NG, over five days) written
//   the same way, of records without the frame metadata (about 330 bytes,
//   so that the file stays within a shared disk's room; the queries read
//   the indexes, and the table only for the rows they return), then asked
//   as `zthost history` asks it: a part's lookup
//   (100 random parts), a day's hourly yield, a shift's yield of one camera,
//   a day's NG results with a dark defect; each with its query plan, which
//   names the index it takes.
// inspection rate: zthost on one virtual camera that pushes far more
//   images than two workers inspect (2048x1536 at up to 1000 a second),
//   with --history none and with the history on, in rounds of the same
//   length, each way first in every other round; the cost as the
//   difference of the medians.
//
//   bench_history [rows, default 10000000] [rounds, default 3] [seconds per round, default 4]

#include "CHistoryWriter.h"
#include "HistoryDatabase.h"
#include "HistoryQuery.h"
#include "HostResultRate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char* const Folder = "/tmp/history";
const int Cameras = 4;
const char* const CameraNames[Cameras] = {"top", "side", "left", "right"};
const qint64 Days = 5;

// Result number n of the generated history: camera n % 4, part n / 4,
// evenly over the days from start; one in 50 NG, dark or bright.
// What the demo's virtual cameras and the library put in a result's
// "frame" entry, which the record carries twice (its image's and the
// algorithm's map's).
const QByteArray Frame = QByteArrayLiteral(
    R"({"arrival_monotonic_us":24779442188,"arrival_utc_us":1798850881624687,"bands":1,)"
    R"("complete_monotonic_us":24779442199,"device":{"exposure_us":800,"frame_id":1,"gain":0,)"
    R"("timestamp_ns":8716835,"trigger":"free_run"},"published_monotonic_us":24779446669,"queue_depth":0,)"
    R"("taken_monotonic_us":24779442328})");

QByteArray resultRecord(qint64 n, qint64 rows, qint64 startMs, bool withFrames)
{
    const qint64 timeMs = startMs + n * (Days * 86400000) / rows;
    const bool ng = n % 50 == 7;
    const QByteArray verdict = ng ? "NG" : "OK";
    const QByteArray defects = ng ? (n % 100 == 7 ? QByteArray(R"([{"area":61,"height":9,"kind":"dark","width":9,"x":411,"y":220}])")
                                                  : QByteArray(R"([{"area":40,"height":7,"kind":"bright","width":8,"x":1001,"y":630}])"))
                                  : QByteArray("[]");
    const QByteArray number = QByteArray::number(n / Cameras);
    return QByteArrayLiteral(R"({"schema":1,"kind":"result","station":"bench","run":"3f2a9c1e-5b7d-4e21-9a0c-)")
           + QByteArray::number(100000000000 + n / 1000000) + QByteArrayLiteral(R"(","seq":)") + QByteArray::number(n + 1)
           + QByteArrayLiteral(R"(,"time":")")
           + QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1()
           + QByteArrayLiteral(R"(","camera":")") + CameraNames[n % Cameras] + QByteArrayLiteral(R"(","part":")")
           + number + QByteArrayLiteral(R"(","image":{"number":)") + number
           + QByteArrayLiteral(R"(,"frame":)") + (withFrames ? Frame : QByteArrayLiteral("{}"))
           + QByteArrayLiteral(R"(},"verdict":")") + verdict
           + QByteArrayLiteral(R"(","latency_ms":21.4,"number":)") + number
           + QByteArrayLiteral(R"(,"timestamp":"2027-01-04T00:00:00.000Z","result":{"defect_count":)") + (ng ? "1" : "0")
           + QByteArrayLiteral(R"(,"defects":)") + defects
           + (withFrames ? QByteArrayLiteral(R"(,"frame":)") + Frame
                               + QByteArrayLiteral(R"(,"image_key":"133143986178","image_tag":{"number":)") + number
                               + QByteArrayLiteral(R"(,"tagged_ms":1798850881624},"mean_grey":129.17872314453126,"processing_us":2944)")
                         : QByteArray())
           + QByteArrayLiteral(R"(,"verdict":")") + verdict + QByteArrayLiteral(R"("}})");
}

// Writes rows generated records through the writer, in chunks that the
// queue holds; the records per second of writing, 0 on a failure.
double writeHistory(const QString& file, qint64 rows, qint64 startMs, bool withFrames)
{
    const qint64 chunk = 200000;
    CHistoryWriter::Settings settings;
    settings.file = file;
    settings.limits.keepMs = 0;
    settings.limits.maxBytes = 0;
    settings.queueRecords = size_t(chunk);
    settings.queueBytes = size_t(1) << 30;
    CHistoryWriter writer(settings);
    writer.start();
    double writing = 0;
    std::vector<QByteArray> records;
    for (qint64 first = 0; first < rows; first += chunk) {
        records.clear();
        for (qint64 n = first; n < std::min(rows, first + chunk); ++n)
            records.push_back(resultRecord(n, rows, startMs, withFrames));
        const qint64 before = writer.counts().stored;
        QElapsedTimer clock;
        clock.start();
        for (const QByteArray& record : records)
            writer.add(record);
        while (writer.counts().stored < before + qint64(records.size()) && !writer.counts().failing)
            QThread::msleep(1);
        writing += clock.nsecsElapsed() / 1e9;
        if (writer.counts().failing || writer.counts().dropped) {
            std::fprintf(stderr, "the writer failed or dropped records: %s\n", qPrintable(writer.summaryText()));
            return 0;
        }
        if (rows > chunk)
            std::fprintf(stderr, "\r  %lld of %lld written", qlonglong(first + qint64(records.size())), qlonglong(rows));
    }
    writer.stop();
    if (rows > chunk)
        std::fprintf(stderr, "\n");
    return double(rows) / writing;
}

// The milliseconds of one run of the query the arguments make.
double queryMs(QSqlDatabase& database, const QStringList& arguments, const QDateTime& now, qint64* rows)
{
    QCommandLineParser parser;
    HistoryQuery::addOptions(parser);
    parser.parse(QStringList{QStringLiteral("history")} + arguments);
    HistoryQuery query;
    QString error;
    if (!HistoryQuery::fromParser(parser, &query, &error, now)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    HistoryAnswer answer;
    if (!query.run(database, &answer, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return -1;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    *rows = answer.rows.size();
    return ms;
}

QString plan(QSqlDatabase& database, const QStringList& arguments, const QDateTime& now)
{
    QCommandLineParser parser;
    HistoryQuery::addOptions(parser);
    parser.parse(QStringList{QStringLiteral("history")} + arguments);
    HistoryQuery query;
    QString error;
    HistoryQuery::fromParser(parser, &query, &error, now);
    QSqlQuery explain(database);
    explain.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + query.sql());
    const QVariantList values = query.values();
    for (int i = 0; i < values.size(); ++i)
        explain.bindValue(i, values[i]);
    explain.exec();
    QStringList steps;
    while (explain.next())
        steps.append(explain.value(3).toString());
    return steps.join(QStringLiteral("; "));
}

double percentile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

void queries(qint64 rows)
{
    const QString file = QDir(QString::fromLatin1(Folder)).filePath(QStringLiteral("bench-queries.sqlite"));
    const qint64 startMs = QDateTime(QDate(2027, 1, 4), QTime(0, 0)).toMSecsSinceEpoch();
    std::printf("writing a history of %lld results of %d bytes over %lld days, four cameras, a part per four results\n",
                qlonglong(rows), int(resultRecord(1, rows, startMs, false).size()), qlonglong(Days));
    QElapsedTimer clock;
    clock.start();
    const double rate = writeHistory(file, rows, startMs, false);
    std::printf("  %.0f results/s, %.0f s, %.2f GB\n", rate, clock.elapsed() / 1000.0,
                QFileInfo(file).size() / double(qint64(1) << 30));
    QSqlDatabase database;
    QString error;
    if (!HistoryDatabase::open(QStringLiteral("bench"), file, HistoryDatabase::Read, &database, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return;
    }
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(startMs + Days * 86400000);
    const QString day = QDate(2027, 1, 6).toString(Qt::ISODate);
    const QString nextDay = QDate(2027, 1, 7).toString(Qt::ISODate);
    std::vector<double> lookups;
    qint64 found = 0;
    for (int i = 0; i < 100; ++i) {
        const QString part = QString::number(QRandomGenerator::global()->generate64() % quint64(rows / Cameras));
        qint64 got = 0;
        lookups.push_back(queryMs(database, {QStringLiteral("--part"), part}, now, &got));
        found += got;
    }
    std::printf("queries (%lld rows), medians of 5 runs unless said:\n", qlonglong(rows));
    std::printf("  --part ID: 100 random parts, %.1f records each: median %.2f ms, p99 %.2f ms\n      plan: %s\n",
                double(found) / 100, HostResultRate::median(lookups), percentile(lookups, 0.99),
                qPrintable(plan(database, {QStringLiteral("--part"), QStringLiteral("1000")}, now)));
    const QList<QPair<const char*, QStringList>> asked{
        {"a day's hourly yield", {QStringLiteral("--yield"), QStringLiteral("hour"), QStringLiteral("--since"), day,
                                  QStringLiteral("--until"), nextDay}},
        {"a day's yield per shift of one camera",
         {QStringLiteral("--yield"), QStringLiteral("shift"), QStringLiteral("--camera"), QStringLiteral("side"),
          QStringLiteral("--since"), day, QStringLiteral("--until"), nextDay}},
        {"a day's NG results with a dark defect",
         {QStringLiteral("--verdict"), QStringLiteral("NG"), QStringLiteral("--defect"), QStringLiteral("dark"),
          QStringLiteral("--since"), day, QStringLiteral("--until"), nextDay, QStringLiteral("--limit"),
          QStringLiteral("100000")}},
    };
    for (const auto& question : asked) {
        std::vector<double> times;
        qint64 got = 0;
        for (int run = 0; run < 5; ++run)
            times.push_back(queryMs(database, question.second, now, &got));
        std::printf("  %s (%s): %lld rows, %.1f ms\n      plan: %s\n", question.first,
                    qPrintable(question.second.join(QLatin1Char(' '))), qlonglong(got), HostResultRate::median(times),
                    qPrintable(plan(database, question.second, now)));
    }
    database = QSqlDatabase();
    HistoryDatabase::close(QStringLiteral("bench"));
    QFile::remove(file);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? std::max<qint64>(1000, atoll(argv[1])) : 10000000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int seconds = argc > 3 ? std::max(1, atoi(argv[3])) : 4;
    QDir folder(QString::fromLatin1(Folder));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "%s: cannot make the folder\n", Folder);
        return 1;
    }

    const qint64 inserts = 500000;
    const QString insertFile = folder.filePath(QStringLiteral("bench-inserts.sqlite"));
    const double rate = writeHistory(insertFile, inserts, QDateTime::currentMSecsSinceEpoch(), true);
    std::printf("inserts: %lld result records of %d bytes into a fresh history: %.0f results/s\n", qlonglong(inserts),
                int(resultRecord(1, inserts, 0, true).size()), rate);
    QFile::remove(insertFile);
    queries(rows);
    const QString zthostFile = folder.filePath(QStringLiteral("bench-zthost.sqlite"));
    HostResultRate::compare({QStringLiteral("--history"), QStringLiteral("none")},
                                {QStringLiteral("--history"), zthostFile}, "the history", rounds, seconds);
    folder.removeRecursively();
    return 0;
}
