// The station's history writer: every record stored once, the queue's bound
// (the oldest dropped, counted), a folder or disk it cannot write warned of
// once with the reason and tried again until it can, nothing queued lost at
// a stop, retention by age and by size, and an image attached to its record.
#include "CHistoryWriter.h"
#include "HandMadeRecord.h"
#include "HistoryDatabase.h"
#include "HistoryQuery.h"
#include "MessageCapture.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Number and seq are equal and the time is now, so the default age limit leaves such a record
// alone. Tests that need an old record, another camera or a separate number change the returned
// fields before making the JSON.
HandMadeRecord::Fields record(qint64 seq, const QString& run = QStringLiteral("run-a"))
{
    HandMadeRecord::Fields f;
    f.run = run;
    f.seq = seq;
    f.number = seq;
    f.time = QDateTime::currentDateTimeUtc();
    return f;
}

// The seqs of the file's records, ascending; empty when it does not read.
QList<qint64> storedSeqs(const QString& file)
{
    QList<qint64> seqs;
    {
        // The inner block makes the query and the database handle go away before close() is called
        // on the connection's name; Qt complains that a connection is still in use when it is
        // removed while a handle to it lives.
        QSqlDatabase database;
        QString error;
        if (!HistoryDatabase::open(QStringLiteral("reader"), file, HistoryDatabase::Read, &database, &error)) {
            qWarning("%s", qPrintable(error));
            return seqs;
        }
        QSqlQuery query(database);
        // Sorted by run first, so a file with several runs gives their seqs one run after the
        // other: 1 to 500 of run-a and then 7 of run-b, not 7 twice in a row.
        query.exec(QStringLiteral("SELECT seq FROM history ORDER BY run, seq"));
        while (query.next())
            seqs.append(query.value(0).toLongLong());
    }
    HistoryDatabase::close(QStringLiteral("reader"));
    return seqs;
}

// Both ends are included: range(6, 10) is 6, 7, 8, 9, 10. A last below first gives an empty list.
QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> list;
    for (qint64 i = first; i <= last; ++i)
        list.append(i);
    return list;
}

// Writes beyond the size fail in this process as on a full disk (EFBIG
// instead of ENOSPC, one of the failures a disk gives), while it lives.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, so it reaches the writer whichever thread it writes
    // from. SIGXFSZ has to be ignored before the limit is lowered: its default action ends the
    // process, while an ignored signal lets the write return EFBIG.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit is lowered. The hard one stays as it was, which lets the destructor
        // raise the soft limit again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The reverse order of the constructor: the limit goes first, so no moment is left with a
        // low limit and the signal's old action.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_previous{};
    void (*m_signal)(int) = nullptr;
};

} // namespace

class tst_CHistoryWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void storesEveryRecordOnce();
    void stopWritesWhatIsQueued();
    void refusesWhatIsNoRecord();
    void cannotWrite_data();
    void cannotWrite();
    void fullQueueDropsTheOldest();
    void fullDisk();
    void retentionByAge();
    void retentionBySize();
    void imageAttachedBeforeOrAfter();
    void partFindsItsResults();
    void limits_data();
    void limits();

private:
    // The folder "out" is not there when a test begins, so the writer has to make it. Tests that
    // want it to fail put a regular file of that name in its place.
    QString file() const { return m_dir->filePath(QStringLiteral("out/history.sqlite")); }
    // The short retry lets a wait of 200 or 300 ms span several attempts. All else stays at the
    // defaults, and retentionByAge() depends on the default age limit lying between 29 and 31
    // days.
    CHistoryWriter::Settings settings() const
    {
        CHistoryWriter::Settings s;
        s.file = file();
        s.retry = std::chrono::milliseconds(50);
        return s;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_CHistoryWriter::init()
{
    // Qt Test calls init() before each test function and each data row, so every one begins with
    // an empty folder. Replacing the pointer deletes the previous folder with its database.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_CHistoryWriter::storesEveryRecordOnce()
{
    CHistoryWriter writer(settings());
    writer.start();
    for (qint64 seq = 1; seq <= 500; ++seq)
        writer.add(HandMadeRecord::json(record(seq)));
    // a redelivery and a second run with the same seqs
    writer.add(HandMadeRecord::json(record(7)));
    // Seq 7 again, but of another run, so it is a record of its own: 502 added, 501 stored, 1
    // duplicate.
    writer.add(HandMadeRecord::json(record(7, QStringLiteral("run-b"))));
    // Waits for the sum, since add() only queues: with stored alone the duplicate could still be
    // waiting when the counts are compared.
    QTRY_COMPARE_WITH_TIMEOUT(writer.counts().stored + writer.counts().duplicates, qint64(502), 10000);
    QCOMPARE(writer.counts().stored, qint64(501));
    QCOMPARE(writer.counts().duplicates, qint64(1));
    QCOMPARE(writer.counts().dropped, qint64(0));
    // Read while the writer still runs, so its records must be committed and visible to a second
    // connection before stop().
    QCOMPARE(storedSeqs(file()), range(1, 500) + QList<qint64>{7});
    writer.stop();
    QCOMPARE(writer.counts().unsaved, qint64(0));
    QVERIFY(writer.summaryText().startsWith(QStringLiteral("history: 501 records stored in %1, 1 there already; 0 dropped").arg(file())));
}

void tst_CHistoryWriter::stopWritesWhatIsQueued()
{
    CHistoryWriter writer(settings());
    writer.start();
    for (qint64 seq = 1; seq <= 2000; ++seq)
        writer.add(HandMadeRecord::json(record(seq)));
    // No wait before it: stop() must return only after the queue is written, as the counts are
    // compared at once.
    writer.stop();
    QCOMPARE(writer.counts().stored, qint64(2000));
    QCOMPARE(writer.counts().unsaved, qint64(0));
    // after the stop, counted as not stored
    writer.add(HandMadeRecord::json(record(2001)));
    QCOMPARE(writer.counts().unsaved, qint64(1));
    QCOMPARE(storedSeqs(file()), range(1, 2000));
}

void tst_CHistoryWriter::refusesWhatIsNoRecord()
{
    // Made before the writer, so that it is there for the writer's first warning and outlives its
    // last.
    MessageCapture capture;
    CHistoryWriter writer(settings());
    writer.start();
    writer.add("{\"kind\":");
    // Valid JSON, but an array and not an object; the line before is cut off in the middle.
    writer.add("[]");
    writer.add(HandMadeRecord::json(record(1)));
    writer.stop();
    QCOMPARE(writer.counts().stored, qint64(1));
    QCOMPARE(writer.counts().refused, qint64(2));
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("history: %1: a record not stored, not a record of a station: not JSON").arg(file())), 1);
    // This text is part of the first warning too. A count of 1 therefore shows that the second
    // refusal was counted without another warning.
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("not a record")), 1);
}

void tst_CHistoryWriter::cannotWrite_data()
{
    QTest::addColumn<QString>("blocker"); // made in the way, below the temporary folder
    QTest::addColumn<bool>("folder");     // a folder, else a regular file
    QTest::addColumn<QString>("reason");
    // (as root, which CI is, a folder's permissions stop nothing: these do)
    QTest::newRow("a folder that cannot be made") << "out" << false << "cannot make its folder";
    // mkpath() makes "out" on the way, so here the folder is fine and only the database's own name
    // is taken.
    QTest::newRow("the file is a folder") << "out/history.sqlite" << true << "not a regular file";
}

void tst_CHistoryWriter::cannotWrite()
{
    QFETCH(QString, blocker);
    QFETCH(bool, folder);
    QFETCH(QString, reason);
    const QString path = m_dir->filePath(blocker);
    if (folder)
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));

    MessageCapture capture;
    CHistoryWriter writer(settings());
    writer.start();
    writer.add(HandMadeRecord::json(record(1)));
    QTRY_VERIFY(writer.counts().failing);
    // tried again, told once
    QTest::qWait(300);
    // At a retry of 50 ms, the 300 ms before this hold about six attempts, yet the reason may
    // appear only once.
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("history: %1: %2").arg(QDir::toNativeSeparators(file()), reason)), 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("tried again")), 1);

    // out of the way: what waited is written, and that is said
    if (folder)
        QVERIFY(QDir(path).removeRecursively());
    else
        QVERIFY(QFile::remove(path));
    // Added only after the way is free: a stored count of 2 means that record 1 waited through the
    // failed attempts.
    writer.add(HandMadeRecord::json(record(2)));
    QTRY_COMPARE(writer.counts().stored, qint64(2));
    // Not waited for, so the flag has to be cleared no later than the count reaches 2.
    QVERIFY(!writer.counts().failing);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("writing again")), 1);
    writer.stop();
    QCOMPARE(storedSeqs(file()), range(1, 2));
}

void tst_CHistoryWriter::fullQueueDropsTheOldest()
{
    QVERIFY(QFile(m_dir->filePath(QStringLiteral("out"))).open(QIODevice::WriteOnly));
    CHistoryWriter::Settings s = settings();
    s.queueRecords = 10;
    CHistoryWriter writer(s);
    writer.start();
    // Failing before any record is added: the writer tries the file on its own at the start.
    // Waiting for it here means that none of the 25 records can slip into the file.
    QTRY_VERIFY(writer.counts().failing);
    for (qint64 seq = 1; seq <= 25; ++seq)
        writer.add(HandMadeRecord::json(record(seq)));
    // a failed attempt puts its records back in front, within the bound
    QTRY_COMPARE(writer.counts().dropped, qint64(15));
    // Several more attempts take the records and put them back. The count must stay at 25 - 10 =
    // 15, or a record put back would be counted or dropped a second time.
    QTest::qWait(200);
    QCOMPARE(writer.counts().dropped, qint64(15));
    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral("out"))));
    QTRY_COMPARE(writer.counts().stored, qint64(10));
    writer.stop();
    // The ten newest of 25, in their order: 16 to 25.
    QCOMPARE(storedSeqs(file()), range(16, 25));
    QVERIFY2(writer.summaryText().contains(QStringLiteral("15 dropped (queue full), 0 not stored")), qPrintable(writer.summaryText()));
}

void tst_CHistoryWriter::fullDisk()
{
    MessageCapture capture;
    CHistoryWriter writer(settings());
    writer.start();
    writer.add(HandMadeRecord::json(record(1)));
    // The first record is stored before the limit is set, so the files exist and their sizes can
    // be measured.
    QTRY_COMPARE(writer.counts().stored, qint64(1));
    // records far bigger than what the files may still grow by
    HandMadeRecord::Fields big = record(2);
    // 256 KiB in one field against 64 KiB of room, so even a single one of these records is too
    // big to be written.
    big.part = QString(256 * 1024, QLatin1Char('p'));
    {
        const qint64 wal = QFileInfo(file() + QStringLiteral("-wal")).size();
        // The limit is an absolute size for each file, not a sum, hence the larger of the database
        // and its write-ahead log plus 64 KiB. With 40 KiB and 100 KiB it would be 164 KiB. It
        // ends with this block, which is what gives the writer room again.
        FileSizeLimit limit(rlim_t(std::max(QFileInfo(file()).size(), wal) + 64 * 1024));
        for (qint64 seq = 2; seq <= 4; ++seq) {
            // Only the seq moves on; number stays 2 for all three. They are all stored in the end,
            // so an equal number does not make a duplicate.
            big.seq = seq;
            writer.add(HandMadeRecord::json(big));
        }
        QTRY_VERIFY(writer.counts().failing);
        QTest::qWait(300);
        QCOMPARE(writer.counts().stored, qint64(1));
        QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("history: %1: ").arg(file())), 1);
    }
    // room again: nothing was lost
    QTRY_COMPARE(writer.counts().stored, qint64(4));
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("writing again")), 1);
    writer.stop();
    QCOMPARE(writer.counts().unsaved, qint64(0));
    QCOMPARE(storedSeqs(file()), range(1, 4));
}

void tst_CHistoryWriter::retentionByAge()
{
    {
        CHistoryWriter::Settings s = settings();
        // 0 turns the age limit off. With the default, this writer could itself delete the old
        // records that the second one is meant to find.
        s.limits.keepMs = 0;
        CHistoryWriter writer(s);
        writer.start();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // run-a wholly older than 30 days, run-b half, run-c new
        for (qint64 seq = 1; seq <= 10; ++seq) {
            HandMadeRecord::Fields f = record(seq, QStringLiteral("run-a"));
            f.time = now.addDays(-40);
            writer.add(HandMadeRecord::json(f));
            f.run = QStringLiteral("run-b");
            // Seqs 1 to 5 are a day past the limit, 6 to 10 a day within it.
            f.time = now.addDays(seq <= 5 ? -31 : -29);
            writer.add(HandMadeRecord::json(f));
            f.run = QStringLiteral("run-c");
            f.time = now;
            writer.add(HandMadeRecord::json(f));
        }
        writer.stop();
        QCOMPARE(writer.counts().stored, qint64(30));
        QCOMPARE(writer.counts().deletedRows, qint64(0));
    }
    // Gets no records at all, so the deletion must come from the start alone: 10 of run-a and 5 of
    // run-b make 15.
    CHistoryWriter writer(settings());
    writer.start();
    QTRY_COMPARE(writer.counts().deletedRows, qint64(15));
    // Only run-a lost all its records; run-b keeps five and does not count as a whole run.
    QCOMPARE(writer.counts().deletedRuns, qint64(1));
    writer.stop();
    QCOMPARE(storedSeqs(file()), range(6, 10) + range(1, 10));
    QVERIFY(writer.summaryText().endsWith(QStringLiteral("retention deleted 15 records, 1 runs whole")));
}

void tst_CHistoryWriter::retentionBySize()
{
    CHistoryWriter::Settings s = settings();
    s.limits.maxBytes = 1 << 20;
    const int records = 6000; // about 3 MB
    {
        CHistoryWriter writer(s);
        writer.start();
        HandMadeRecord::Fields f = record(1);
        f.part = QString(300, QLatin1Char('x'));
        for (qint64 seq = 1; seq <= records; ++seq) {
            f.seq = seq;
            f.time = QDateTime::currentDateTimeUtc();
            writer.add(HandMadeRecord::json(f));
        }
        writer.stop();
        // Stored counts what was written, not what is still there: it reaches 6000 although
        // retention has deleted rows meanwhile.
        QCOMPARE(writer.counts().stored, qint64(records));
        QVERIFY(writer.counts().deletedRows > 0);
    }
    // a writer that opens it keeps the bound at once
    CHistoryWriter writer(s);
    writer.start();
    // Stopped right after the start, so the bound has to be met by the time stop() returns.
    writer.stop();
    QSqlDatabase database;
    QString error;
    QVERIFY2(HistoryDatabase::open(QStringLiteral("size"), file(), HistoryDatabase::Write, &database, &error), qPrintable(error));
    // Asks for the used bytes and not the file's size, as SQLite keeps freed pages in the file
    // until it is vacuumed.
    QVERIFY(HistoryDatabase::usedBytes(database) <= s.limits.maxBytes);
    // Lets go of the handle before the connection is closed by name, as the block in storedSeqs()
    // does.
    database = QSqlDatabase();
    HistoryDatabase::close(QStringLiteral("size"));
    // the newest kept, without a gap
    const QList<qint64> seqs = storedSeqs(file());
    // Guards against a retention that deletes far too much, which the size check above would
    // accept.
    QVERIFY(seqs.size() > 100);
    // With 1500 left, for example, they must be exactly 4501 to 6000.
    QCOMPARE(seqs, range(records - seqs.size() + 1, records));
}

void tst_CHistoryWriter::imageAttachedBeforeOrAfter()
{
    CHistoryWriter writer(settings());
    writer.start();
    // Comes before its record, so the path must be kept until a record with the same station, run,
    // camera and number is added. The second image takes the other way round.
    writer.attachImage(QStringLiteral("st1"), QStringLiteral("run-a"), QStringLiteral("top"), 1, QStringLiteral("/a/1.png"));
    writer.add(HandMadeRecord::json(record(1)));
    writer.add(HandMadeRecord::json(record(2)));
    writer.attachImage(QStringLiteral("st1"), QStringLiteral("run-a"), QStringLiteral("top"), 2, QStringLiteral("/a/2.png"));
    writer.stop();
    QSqlDatabase database;
    QString error;
    QVERIFY2(HistoryDatabase::open(QStringLiteral("images"), file(), HistoryDatabase::Read, &database, &error), qPrintable(error));
    HistoryQuery query;
    HistoryAnswer answer;
    QVERIFY2(query.run(database, &answer, &error), qPrintable(error));
    database = QSqlDatabase();
    HistoryDatabase::close(QStringLiteral("images"));
    QCOMPARE(answer.rows.size(), 2);
    QCOMPARE(answer.rows[0][10].toString(), QStringLiteral("/a/1.png"));
    QCOMPARE(answer.rows[1][10].toString(), QStringLiteral("/a/2.png"));
}

void tst_CHistoryWriter::partFindsItsResults()
{
    CHistoryWriter writer(settings());
    writer.start();
    HandMadeRecord::Fields top = record(1);
    top.number = 5;
    HandMadeRecord::Fields side = record(2);
    side.camera = QStringLiteral("side");
    side.number = 5;
    // A copy of side with the same seq and number, only in run-b. It must be stored as a record of
    // its own and must not be taken for a result of the part.
    HandMadeRecord::Fields otherRun = side;
    otherRun.run = QStringLiteral("run-b");
    writer.add(HandMadeRecord::json(top));
    writer.add(HandMadeRecord::json(otherRun));
    // a batch of its own: the part's results are in the file already
    QTRY_COMPARE(writer.counts().stored, qint64(2));
    // Queued together with the part, while top is already in the file: the part has to find its
    // results in both places.
    writer.add(HandMadeRecord::json(side));
    HandMadeRecord::Fields part = record(3);
    part.kind = QStringLiteral("part");
    part.camera.clear();
    part.number = -1;
    part.part = QStringLiteral("48213");
    // The link to the results: camera and number pairs, looked up within the part's own run. The
    // results themselves were made without this part's name.
    part.cameras = {{QStringLiteral("top"), 5}, {QStringLiteral("side"), 5}};
    writer.add(HandMadeRecord::json(part));
    writer.stop();
    QSqlDatabase database;
    QString error;
    QVERIFY2(HistoryDatabase::open(QStringLiteral("parts"), file(), HistoryDatabase::Read, &database, &error), qPrintable(error));
    HistoryQuery query;
    query.part = QStringLiteral("48213");
    HistoryAnswer answer;
    QVERIFY2(query.run(database, &answer, &error), qPrintable(error));
    database = QSqlDatabase();
    HistoryDatabase::close(QStringLiteral("parts"));
    QStringList found;
    for (const QVariantList& row : answer.rows)
        found.append(row[2].toString() + QLatin1Char(' ') + row[4].toString() + QLatin1Char(' ') + row[5].toString());
    // The run-b result is absent although its camera and number fit. The last entry ends in a
    // space because a part has no camera.
    QCOMPARE(found, (QStringList{"run-a result top", "run-a result side", "run-a part "}));
}

void tst_CHistoryWriter::limits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("age");
    QTest::addColumn<qint64>("value"); // -1: refused
    // In milliseconds: 2592000000, which no longer fits 32 bits, hence the qint64 factor.
    QTest::newRow("30d") << "30d" << true << qint64(30) * 86400000;
    QTest::newRow("12h") << "12h" << true << qint64(12) * 3600000;
    QTest::newRow("90m") << "90m" << true << qint64(90) * 60000;
    QTest::newRow("no age") << "none" << true << qint64(0);
    QTest::newRow("age without unit") << "30" << true << qint64(-1);
    // Refused, so that 0, which means no limit, comes only from "none".
    QTest::newRow("age 0") << "0d" << true << qint64(-1);
    QTest::newRow("2GB") << "2GB" << false << (qint64(2) << 30);
    // Units are taken in either case and in steps of 1024: 500mb is 524288000 bytes.
    QTest::newRow("500mb") << "500mb" << false << (qint64(500) << 20);
    QTest::newRow("bytes") << "2000000" << false << qint64(2000000);
    QTest::newRow("no size") << "none" << false << qint64(0);
    // Well formed, but below the smallest size accepted.
    QTest::newRow("too small") << "64KB" << false << qint64(-1);
    // About 1.1e26 bytes, far beyond the 9.2e18 a qint64 holds; it must be refused and not wrap
    // round to some valid size.
    QTest::newRow("too big") << "99999999999999TB" << false << qint64(-1);
    QTest::newRow("a word") << "big" << false << qint64(-1);
}

void tst_CHistoryWriter::limits()
{
    QFETCH(QString, text);
    QFETCH(bool, age);
    QFETCH(qint64, value);
    qint64 got = -1;
    QString error;
    const bool ok = age ? HistoryRetention::parseAge(text, &got, &error) : HistoryRetention::parseSize(text, &got, &error);
    // A value of 0 is an accepted one; only -1 stands for a refusal, and then the error must quote
    // the text as given.
    QCOMPARE(ok, value >= 0);
    if (ok)
        QCOMPARE(got, value);
    else
        QVERIFY2(error.contains(QStringLiteral("\"%1\"").arg(text)), qPrintable(error));
}

// Runs on a core application, so no display is needed. The moc file is included below because the
// Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_CHistoryWriter)
#include "tst_chistorywriter.moc"
