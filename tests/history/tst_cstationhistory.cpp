// A station's history as zthost keeps it, by default in out/history.sqlite
// of its working directory: every record of the results file, the same
// run and seq, kept across a restart of the station; none with --history
// none; a clear refusal of a retention that does not read.
#include "DemoCameras.h"
#include "HistoryDatabase.h"
#include "HostProcess.h"
#include "TempWorkDir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlQuery>
#include <QtTest>

namespace {

using Key = QPair<QString, qint64>; // run, seq

// Reads the results file as one JSON object a line and reduces it to its run and seq pairs. A set
// is enough because the pair identifies a record; a repeated line collapses into one key. A file
// that does not open gives an empty set.
QSet<Key> resultsFileKeys(const QString& path)
{
    QSet<Key> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    while (!file.atEnd()) {
        const QJsonObject record = QJsonDocument::fromJson(file.readLine()).object();
        // Going through a variant reads seq as a 64-bit integer, the type the key compares with.
        keys.insert({record.value(QStringLiteral("run")).toString(), record.value(QStringLiteral("seq")).toVariant().toLongLong()});
    }
    return keys;
}

// The same keys read from the database itself, so that both sides can be compared as sets. The
// distinct runs go into runs, which must not be null. If the database does not open, the reason is
// printed and the set stays empty.
QSet<Key> historyKeys(const QString& path, QSet<QString>* runs)
{
    QSet<Key> keys;
    {
        // The inner block ends the handle and the query before close is called by name: Qt wants
        // no object still using a connection when it is removed.
        QSqlDatabase database;
        QString error;
        if (!HistoryDatabase::open(QStringLiteral("check"), path, HistoryDatabase::Read, &database, &error)) {
            qWarning("%s", qPrintable(error));
            return keys;
        }
        QSqlQuery query(database);
        query.exec(QStringLiteral("SELECT run, seq FROM history"));
        while (query.next()) {
            keys.insert({query.value(0).toString(), query.value(1).toLongLong()});
            runs->insert(query.value(0).toString());
        }
    }
    HistoryDatabase::close(QStringLiteral("check"));
    return keys;
}

} // namespace

class tst_CStationHistory : public QObject
{
    Q_OBJECT

private slots:
    void keptAcrossARestart();
    void none();
    void refused_data();
    void refused();
};

// Starts the station twice on one working directory and compares the database with what the
// results file held.
void tst_CStationHistory::keptAcrossARestart()
{
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    const QString results = dir.path() + QStringLiteral("/results.jsonl");
    // The union holds whether the second start appends to the results file or begins it anew.
    QSet<Key> written; // what the results file held after each run
    for (int run = 0; run < 2; ++run) {
        HostProcess host(QStringLiteral(ZTHOST_PROGRAM),
                         {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--frames"), QStringLiteral("10"),
                          QStringLiteral("--seconds"), QStringLiteral("60"), QStringLiteral("--results"), results});
        QVERIFY2(host.finished(), host.what().constData());
        // The path is escaped since a dot or plus in it would otherwise act as a pattern. The
        // number of records is left open, but both loss counts must be 0, or the comparison below
        // could not hold.
        QVERIFY2(host.out().contains(QRegularExpression(
                     QStringLiteral("history: \\d+ records stored in %1/out/history.sqlite; 0 dropped \\(queue full\\), 0 not stored\n")
                         .arg(QRegularExpression::escape(dir.path())))),
                 qPrintable(host.out()));
        written.unite(resultsFileKeys(results));
    }
    QSet<QString> runs;
    const QSet<Key> kept = historyKeys(dir.path() + QStringLiteral("/out/history.sqlite"), &runs);
    QCOMPARE(runs.size(), 2);
    // The lower bound of 22 keeps two empty sets from passing as equal.
    QVERIFY(kept.size() >= 2 * 11); // a station record and ten results a run, at least
    QCOMPARE(kept, written);

    // and asked: a station record per start
    HostProcess ask(QStringLiteral(ZTHOST_PROGRAM),
                    {QStringLiteral("history"), QStringLiteral("--workdir"), dir.path(), QStringLiteral("--kind"),
                     QStringLiteral("station"), QStringLiteral("--csv")});
    QVERIFY2(ask.finished(20000), ask.what().constData());
    // Three line ends: the CSV heading and one station record for each of the two starts.
    QCOMPARE(ask.out().count(QLatin1Char('\n')), 3);
}

void tst_CStationHistory::none()
{
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM),
                     {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--frames"), QStringLiteral("2"),
                      QStringLiteral("--seconds"), QStringLiteral("60"), QStringLiteral("--history"), QStringLiteral("none")});
    QVERIFY2(host.finished(), host.what().constData());
    QVERIFY(!host.out().contains(QStringLiteral("history:")));
    // No --results is given here either, so nothing may create the out folder at all.
    QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/out")));
}

void tst_CStationHistory::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    QTest::newRow("an age") << QStringList{"--history-keep", "a month"}
                            << "zthost: --history-keep: an age is a number of minutes, hours or days (90m, 12h, 30d) or none, not \"a month\"\n";
    QTest::newRow("a size") << QStringList{"--history-max", "2G"}
                            << "zthost: --history-max: a size is 1MB or more (500MB, 2GB, bytes without a unit) or none, not \"2G\"\n";
}

void tst_CStationHistory::refused()
{
    QFETCH(QStringList, arguments);
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM), QStringList{QStringLiteral("--workdir"), dir.path()} + arguments);
    // The host has to end by itself with code 1 within the time limit, without --frames or
    // --seconds to stop it.
    QVERIFY2(host.finished(20000, 1), host.what().constData());
    QTEST(host.err(), "err");
}

QTEST_GUILESS_MAIN(tst_CStationHistory)
#include "tst_cstationhistory.moc"
