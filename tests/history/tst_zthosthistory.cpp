// `zthost history` as a quality engineer runs it, on a history the writer
// kept: the answer as a table, CSV and JSON, a part exported with its
// images, and a clear error naming the file and the reason for every
// history it cannot ask.
#include "CHistoryWriter.h"
#include "HandMadeRecord.h"
#include "HostProcess.h"
#include "TempWorkDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <ctime>

namespace {

// A record at a minute past 06:00 UTC, which is 07:00 in Berlin. The image number equals seq, so
// attachImage can be given the same number as the record. Station, run and kind keep the defaults
// of Fields.
HandMadeRecord::Fields at(qint64 seq, int minute, const char* camera, const char* part, const char* verdict,
                          QStringList defects = {})
{
    HandMadeRecord::Fields f;
    f.seq = seq;
    f.time = QDateTime(QDate(2027, 1, 2), QTime(6, minute), Qt::UTC);
    f.camera = QString::fromLatin1(camera);
    f.part = QString::fromLatin1(part);
    f.number = seq;
    f.verdict = QString::fromLatin1(verdict);
    f.defects = defects;
    return f;
}

} // namespace

// initTestCase writes one small history with CHistoryWriter, and the tests then start the real
// program on it through run(). They check what a user sees: output, error text and exit code. The
// history is shared, so a test that changed it would disturb the others.
class tst_ZthostHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void json();
    void exportsAPart();
    void refused_data();
    void refused();

private:
    // zthost history with arguments, in the working directory; its output.
    QByteArray run(const QStringList& arguments, int code = 0, QString* err = nullptr);

    // Made together with the test object, so the data functions can already build its path into
    // the texts they expect.
    TempWorkDir m_dir;
};

// Four results of two parts, one minute apart within a part's pair being avoided on purpose by
// giving both cameras the same time: 48213 at 06:00 UTC and 48214 at 06:30.
void tst_ZthostHistory::initTestCase()
{
    // the table's local times, an hour off UTC in winter
    qputenv("TZ", "Europe/Berlin");
    // Has the C library of this process read the new TZ, before anything is converted to local
    // time.
    tzset();
    QVERIFY(m_dir.isValid());
    // The contents differ so that the export can be checked for having copied the right image
    // under each name.
    QVERIFY(m_dir.writeFile(QStringLiteral("images/top-1.png"), "png of top 1"));
    QVERIFY(m_dir.writeFile(QStringLiteral("images/side-2.png"), "png of side 2"));
    CHistoryWriter::Settings settings;
    settings.file = m_dir.path() + QStringLiteral("/out/history.sqlite");
    settings.limits.keepMs = 0;
    CHistoryWriter writer(settings);
    writer.start();
    writer.add(HandMadeRecord::json(at(1, 0, "top", "48213", "OK")));
    writer.add(HandMadeRecord::json(at(2, 0, "side", "48213", "NG", {QStringLiteral("dark")})));
    writer.add(HandMadeRecord::json(at(3, 30, "top", "48214", "OK")));
    writer.add(HandMadeRecord::json(at(4, 30, "side", "48214", "OK")));
    // The images are attached after their records are added, matched by station, run, camera and
    // number. Records 3 and 4 get none, which json() relies on.
    writer.attachImage(QStringLiteral("st1"), QStringLiteral("run-a"), QStringLiteral("top"), 1,
                       m_dir.path() + QStringLiteral("/images/top-1.png"));
    writer.attachImage(QStringLiteral("st1"), QStringLiteral("run-a"), QStringLiteral("side"), 2,
                       m_dir.path() + QStringLiteral("/images/side-2.png"));
    // The writer is stopped before its count is read and before the program opens the file, so
    // that all that was added is in it. Attached images do not add to stored: 4 records, not 6.
    writer.stop();
    QCOMPARE(writer.counts().stored, qint64(4));
}

// Puts the subcommand and the working directory in front of the arguments and waits for the given
// exit code. With another code, or no end in time, it prints what happened and returns "(failed)";
// err is then left as it was. err may be null if the caller does not need it.
QByteArray tst_ZthostHistory::run(const QStringList& arguments, int code, QString* err)
{
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM),
                     QStringList{QStringLiteral("history"), QStringLiteral("--workdir"), m_dir.path()} + arguments);
    if (!host.finished(20000, code)) {
        qWarning("%s", host.what().constData());
        return "(failed)";
    }
    if (err)
        *err = host.err();
    return host.out().toUtf8();
}

void tst_ZthostHistory::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    // The widest value sets a column's width: "48213" makes part five wide, so the heading is
    // padded to match. 06:00 UTC is shown as 07:00.
    QTest::newRow("a part, as a table")
        << QStringList{"--part", "48213"}
        << QByteArray("time                     station  kind    camera  part   image  verdict  defects  image_file\n"
                      "2027-01-02 07:00:00.000  st1      result  top     48213  1      OK                "
                      + m_dir.path().toUtf8() + "/images/top-1.png\n"
                      "2027-01-02 07:00:00.000  st1      result  side    48213  2      NG       dark     "
                      + m_dir.path().toUtf8() + "/images/side-2.png\n");
    // Record 2 alone has both the verdict and the defect. Its JSON is the last field, in quotes
    // with the inner ones doubled, while the path stays bare.
    QTest::newRow("NG with a dark defect, as CSV")
        << QStringList{"--verdict", "NG", "--defect", "dark", "--csv"}
        << QByteArray("time,station,run,seq,kind,camera,part,image,verdict,defects,image_file,record\r\n"
                      "2027-01-02T06:00:00.000Z,st1,run-a,2,result,side,48213,2,NG,dark,"
                      + m_dir.path().toUtf8() + "/images/side-2.png,\""
                      + HandMadeRecord::json(at(2, 0, "side", "48213", "NG", {QStringLiteral("dark")})).replace("\"", "\"\"")
                      + "\"\r\n");
    // Side has record 2, NG, and record 4, OK, both in the hour from 07:00 local: 1 of 2 is 50.0.
    QTest::newRow("hourly yield of a camera")
        << QStringList{"--yield", "hour", "--camera", "side", "--since", "2027-01-02"}
        << QByteArray("hour              total  OK  NG  other  yield_percent\n"
                      "2027-01-02 07:00  2      1   1   0      50.0\n");
    // No match is an answer and not an error: the heading is printed alone and the exit code is 0.
    QTest::newRow("nothing found") << QStringList{"--part", "1"}
                                   << QByteArray("time  station  kind  camera  part  image  verdict  defects  image_file\n");
}

void tst_ZthostHistory::answers()
{
    QFETCH(QStringList, arguments);
    // run() expects code 0 by default, and the output must match to the byte, spaces and line ends
    // included.
    QTEST(run(arguments), "out");
}

void tst_ZthostHistory::json()
{
    // Output that is no JSON array would give an empty one here, which the size check then
    // catches.
    const QJsonArray rows = QJsonDocument::fromJson(run({QStringLiteral("--part"), QStringLiteral("48214"), QStringLiteral("--json")})).array();
    QCOMPARE(rows.size(), 2);
    const QJsonObject first = rows[0].toObject();
    QCOMPARE(first.value(QStringLiteral("time")).toString(), QStringLiteral("2027-01-02T06:30:00.000Z"));
    QCOMPARE(first.value(QStringLiteral("seq")).toInt(), 3);
    // A record without an image has null here, not an empty text.
    QVERIFY(first.value(QStringLiteral("image_file")).isNull());
    // the record itself, as the station emitted it
    QCOMPARE(QJsonDocument(first.value(QStringLiteral("record")).toObject()).toJson(QJsonDocument::Compact),
             HandMadeRecord::json(at(3, 30, "top", "48214", "OK")));
}

void tst_ZthostHistory::exportsAPart()
{
    const QString folder = m_dir.path() + QStringLiteral("/export");
    // Both records of part 48213 have an image, hence 2 and 2. The folder does not exist yet; the
    // program has to make it.
    QCOMPARE(run({QStringLiteral("--part"), QStringLiteral("48213"), QStringLiteral("--export"), folder}),
             QByteArray("2 records and 2 images written to " + folder.toUtf8() + "\n"));
    QCOMPARE(m_dir.readFile(QStringLiteral("export/top-1.png")), QByteArray("png of top 1"));
    QCOMPARE(m_dir.readFile(QStringLiteral("export/side-2.png")), QByteArray("png of side 2"));
    // One record a line, as it was emitted, each line ended by a line feed, the last one too.
    QCOMPARE(m_dir.readFile(QStringLiteral("export/records.jsonl")),
             HandMadeRecord::json(at(1, 0, "top", "48213", "OK")) + '\n'
                 + HandMadeRecord::json(at(2, 0, "side", "48213", "NG", {QStringLiteral("dark")})) + '\n');
    // never over an earlier export
    QString err;
    // The same export again must fail, with code 4 where the refusals below end with 1. The
    // message names the file that stands in the way.
    run({QStringLiteral("--part"), QStringLiteral("48213"), QStringLiteral("--export"), folder}, 4, &err);
    QCOMPARE(err, QStringLiteral("zthost history: %1/records.jsonl: already there; export into an empty folder\n").arg(folder));
}

void tst_ZthostHistory::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err"); // %1: the working directory, the current one too
    QTest::newRow("no such file") << QStringList{"--history", "nothing.sqlite"}
                                  << "zthost history: %1/nothing.sqlite: no such file\n";
    // The file exists but holds a few bytes of text, so opening it as a database has to fail. The
    // expected text stops before the detailed reason.
    QTest::newRow("not a history") << QStringList{"--history", "images/top-1.png"}
                                   << "zthost history: %1/images/top-1.png: no history in it";
    QTest::newRow("a folder") << QStringList{"--history", "images"} << "zthost history: %1/images: not a regular file\n";
    QTest::newRow("none") << QStringList{"--history", "none"} << "zthost history: --history none: there is no history to ask\n";
    QTest::newRow("a bad option") << QStringList{"--verdict", "good"}
                                  << "zthost history: --verdict is OK, NG, incomplete or error, not \"good\"\n";
    // An export is made for one part, so without --part it is refused before any folder is
    // written.
    QTest::newRow("export without a part") << QStringList{"--export", "x"}
                                           << "zthost history: --export writes a part's records: give --part ID, without --yield\n";
    QTest::newRow("an argument") << QStringList{"48213"} << "zthost history: unexpected argument \"48213\"";
}

void tst_ZthostHistory::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    QString got;
    run(arguments, 1, &got);
    // A replace and not arg(), since some of the texts have no %1 and arg() would warn about
    // those.
    const QString expected = err.replace(QStringLiteral("%1"), m_dir.path());
    // The beginning is compared because two of the expected texts stop before the end of the
    // message.
    QVERIFY2(got.startsWith(expected), qPrintable(got));
}

QTEST_GUILESS_MAIN(tst_ZthostHistory)
#include "tst_zthosthistory.moc"
