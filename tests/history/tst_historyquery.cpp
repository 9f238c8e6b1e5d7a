// The history's queries on a small known history: which records each filter
// finds, a yield per hour, shift and day in local time with shift starts
// given, the three ways of printing, and a clear reason for every option
// that does not read.
#include "HandMadeRecord.h"
#include "HistoryDatabase.h"
#include "HistoryQuery.h"
#include "HistoryRow.h"
#include "HistorySchema.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

namespace {

// Names the connection that initTestCase opens and cleanupTestCase closes.
const char* const Connection = "tst_historyquery";

// A moment in January 2027, when Berlin is one hour ahead: utc(2, 4, 50) is 05:50 local time on 2
// January.
QDateTime utc(int day, int hour, int minute)
{
    return QDateTime(QDate(2027, 1, day), QTime(hour, minute), Qt::UTC);
}

// Station st1's run A from 04:50 to 06:05 UTC (05:50 to 07:05 in Berlin, in
// winter), then its run B at 13:20 UTC.
QList<HandMadeRecord::Fields> knownHistory()
{
    QList<HandMadeRecord::Fields> records;
    // An empty camera or part and a number of -1 stand for a member the record does not have. B's
    // images are numbered 0, so 0 is a real image number here.
    auto add = [&](const char* run, qint64 seq, const QDateTime& time, const char* kind, const char* camera,
                   const char* part, qint64 number, const char* verdict, QStringList defects) {
        HandMadeRecord::Fields f;
        f.run = QString::fromLatin1(run);
        f.seq = seq;
        f.time = time;
        f.kind = QString::fromLatin1(kind);
        f.camera = QString::fromLatin1(camera);
        f.part = QString::fromLatin1(part);
        f.number = number;
        f.verdict = QString::fromLatin1(verdict);
        f.defects = defects;
        records.append(f);
    };
    const QStringList none;
    const QStringList dark{QStringLiteral("dark")};
    // Eight results in pairs of top and side: 4 OK, 3 NG and 1 error. The yields below are counted
    // from these, so a record added or moved here changes the expected numbers of several tests.
    add("A", 1, utc(2, 4, 50), "result", "top", "100", 1, "OK", none);
    add("A", 2, utc(2, 4, 50), "result", "side", "100", 1, "NG", dark);
    add("A", 3, utc(2, 4, 51), "part", "", "100", -1, "NG", none);
    add("A", 4, utc(2, 5, 10), "result", "top", "101", 2, "OK", none);
    add("A", 5, utc(2, 5, 10), "result", "side", "101", 2, "OK", none);
    add("A", 6, utc(2, 5, 11), "part", "", "101", -1, "OK", none);
    add("A", 7, utc(2, 5, 30), "lost", "top", "", -1, "", none);
    add("A", 8, utc(2, 6, 5), "result", "top", "102", 3, "NG", {QStringLiteral("bright")});
    add("A", 9, utc(2, 6, 5), "result", "side", "102", 3, "error", none);
    add("B", 1, utc(2, 13, 20), "result", "top", "", 0, "OK", none);
    add("B", 2, utc(2, 13, 20), "result", "side", "", 0, "NG", {QStringLiteral("dark"), QStringLiteral("bright")});
    return records;
}

// A part's record carries its cameras' defects.
QByteArray recordOf(const HandMadeRecord::Fields& f)
{
    // An NG part gets the side camera's dark defect, which agrees with A2, the NG result of the
    // same part. The other records pass through unchanged.
    if (f.kind != QLatin1String("part") || f.verdict != QLatin1String("NG"))
        return HandMadeRecord::json(f);
    QJsonObject record = QJsonDocument::fromJson(HandMadeRecord::json(f)).object();
    record.insert(QStringLiteral("cameras"),
                  QJsonObject{{QStringLiteral("side"),
                               QJsonObject{{QStringLiteral("defects"),
                                            QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("dark")}}}}}}});
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

} // namespace

// The database is filled once in initTestCase and then queried by the tests, which leave it as it
// is. Wherever a query needs the present moment, the tests hand in 2 January 2027, 20:00 UTC
// (21:00 in Berlin), so the answers do not depend on the day they run.
class tst_HistoryQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void records_data();
    void records();
    void yield_data();
    void yield();
    void formats_data();
    void formats();
    void refused_data();
    void refused();
    void times_data();
    void times();

private:
    HistoryAnswer ask(const QStringList& arguments);

    QTemporaryDir m_dir;
    QSqlDatabase m_database;
};

void tst_HistoryQuery::initTestCase()
{
    // Periods are local: a zone an hour off UTC shows that they are.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the changed TZ. It has to come before the first conversion to
    // local time, or the machine's own zone could decide the periods.
    tzset();
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(HistoryDatabase::open(QString::fromLatin1(Connection), m_dir.filePath(QStringLiteral("h.sqlite")),
                                   HistoryDatabase::Write, &m_database, &error),
             qPrintable(error));
    QSqlQuery insert(m_database);
    QVERIFY(insert.prepare(HistorySchema::insertStatement()));
    // Each record takes the path from JSON bytes through HistoryRow to the bound statement. It is
    // inserted twice, and the second exec must succeed too: a duplicate is no error, and the
    // yields would double if it were stored.
    for (const HandMadeRecord::Fields& f : knownHistory()) {
        HistoryRow row;
        QVERIFY2(HistoryRow::fromRecord(recordOf(f), &row, &error), qPrintable(error));
        HistorySchema::bindRow(insert, row);
        QVERIFY(insert.exec());
        // the same record again is kept once
        HistorySchema::bindRow(insert, row);
        QVERIFY(insert.exec());
    }
    QSqlQuery attach(m_database);
    QVERIFY(attach.prepare(HistorySchema::attachStatement()));
    // Station, run, camera and image number pick the result A2. The comma and the quotes in the
    // path are there for the CSV test, which has to quote and double them.
    HistorySchema::bindAttach(attach, QStringLiteral("st1"), QStringLiteral("A"), QStringLiteral("side"), 1,
                              QStringLiteral("/archive/a, \"side\" 1.png"));
    QVERIFY(attach.exec());
}

void tst_HistoryQuery::cleanupTestCase()
{
    // The member is a handle on the connection, so it is emptied before the connection is closed
    // by name.
    m_database = QSqlDatabase();
    HistoryDatabase::close(QString::fromLatin1(Connection));
}

// Takes arguments the way the command line does: parse, build the query, run it on the shared
// database. A step that fails prints its reason and the answer is returned as it stands, so the
// calling test goes on to compare it.
HistoryAnswer tst_HistoryQuery::ask(const QStringList& arguments)
{
    QCommandLineParser parser;
    HistoryQuery::addOptions(parser);
    HistoryAnswer answer;
    // QCommandLineParser takes the first entry as the program's name and does not parse it, hence
    // the extra "history" in front.
    if (!parser.parse(QStringList{QStringLiteral("history")} + arguments)) {
        qWarning("%s", qPrintable(parser.errorText()));
        return answer;
    }
    HistoryQuery query;
    QString error;
    if (!HistoryQuery::fromParser(parser, &query, &error, utc(2, 20, 0))) {
        qWarning("%s", qPrintable(error));
        return answer;
    }
    if (!query.run(m_database, &answer, &error))
        qWarning("%s", qPrintable(error));
    return answer;
}

void tst_HistoryQuery::records_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("found"); // run and seq, oldest first
    QTest::addColumn<bool>("more");
    // A3 is the part's own record, found beside the two results because no kind is asked for.
    QTest::newRow("a part") << QStringList{"--part", "100"} << QStringList{"A1", "A2", "A3"} << false;
    // A9 has the verdict error, which is not counted as NG.
    QTest::newRow("NG") << QStringList{"--verdict", "NG"} << QStringList{"A2", "A3", "A8", "B2"} << false;
    // The verdict is read in either case. The camera filter drops A8, which is from top, and A3, a
    // part's record that names no camera of its own.
    QTest::newRow("ng of a camera") << QStringList{"--verdict", "ng", "--camera", "side"} << QStringList{"A2", "B2"}
                                    << false;
    // A3 is found through the defect that recordOf put under its cameras.
    QTest::newRow("a defect kind") << QStringList{"--defect", "dark"} << QStringList{"A2", "A3", "B2"} << false;
    QTest::newRow("a defect kind in results")
        << QStringList{"--defect", "dark", "--kind", "result"} << QStringList{"A2", "B2"} << false;
    // 06:00 to 07:00 in Berlin is 05:00 to 06:00 UTC, so A4 at 05:10 is the first found and A7 at
    // 05:30 the last; A8 at 06:05 is outside. The two times also cover both separators, T and a
    // space.
    QTest::newRow("a local hour") << QStringList{"--since", "2027-01-02T06:00", "--until", "2027-01-02 07:00"}
                                  << QStringList{"A4", "A5", "A6", "A7"} << false;
    // A8 and A9 lie exactly on the given moment: the start of the range belongs to it.
    QTest::newRow("since a UTC time") << QStringList{"--since", "2027-01-02T06:05:00Z"} << QStringList{"A8", "A9", "B1", "B2"}
                                      << false;
    // 14:00 local is 13:00 UTC, just before run B at 13:20.
    QTest::newRow("since today's 14:00") << QStringList{"--since", "14:00"} << QStringList{"B1", "B2"} << false;
    // Seven hours before 20:00 UTC is 13:00 UTC, the same start as in the row above.
    QTest::newRow("the last 7 hours") << QStringList{"--since", "7h"} << QStringList{"B1", "B2"} << false;
    QTest::newRow("losses") << QStringList{"--kind", "lost"} << QStringList{"A7"} << false;
    // The limit keeps the two oldest records, and more tells that others matched.
    QTest::newRow("a limit") << QStringList{"--limit", "2"} << QStringList{"A1", "A2"} << true;
    // The limit equals the number of records: all are shown, so more must stay false. This is the
    // edge where counting one off would show.
    QTest::newRow("a limit not reached") << QStringList{"--limit", "11"}
                                         << QStringList{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "B1", "B2"}
                                         << false;
    QTest::newRow("another station") << QStringList{"--station", "st2"} << QStringList{} << false;
    // "da" is the beginning of "dark": a kind has to match whole, not in part.
    QTest::newRow("a defect kind no record has") << QStringList{"--defect", "da"} << QStringList{} << false;
}

void tst_HistoryQuery::records()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, found);
    const HistoryAnswer answer = ask(arguments);
    QStringList got;
    for (const QVariantList& row : answer.rows)
        got.append(row[2].toString() + row[3].toString());
    QCOMPARE(got, found);
    QTEST(answer.more, "more");
}

void tst_HistoryQuery::yield_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("periods"); // "period total OK NG other"
    // Without --kind a yield counts results, not parts or losses. At 07:05 local there are A8, NG,
    // and A9, error, which gives a total of 2 with 0 OK, 1 NG and 1 other. Hours without results
    // are left out.
    QTest::newRow("hourly")
        << QStringList{"--yield", "hour", "--since", "2027-01-02"}
        << QStringList{"2027-01-02 05:00 2 1 1 0", "2027-01-02 06:00 2 2 0 0", "2027-01-02 07:00 2 0 1 1",
                       "2027-01-02 14:00 2 1 1 0"};
    QTest::newRow("hourly of a camera")
        << QStringList{"--yield", "hour", "--camera", "side", "--since", "2027-01-02"}
        << QStringList{"2027-01-02 05:00 1 0 1 0", "2027-01-02 06:00 1 1 0 0", "2027-01-02 07:00 1 0 0 1",
                       "2027-01-02 14:00 1 0 1 0"};
    // A1 and A2 at 05:50 local belong to the night shift that began at 22:00 the day before, so
    // the period carries the date of 1 January although --since starts on the 2nd. The morning
    // shift holds A4, A5, A8 and A9.
    QTest::newRow("per shift, the night's begun the day before")
        << QStringList{"--yield", "shift", "--since", "2027-01-02"}
        << QStringList{"2027-01-01 22:00-06:00 2 1 1 0", "2027-01-02 06:00-14:00 4 2 1 1",
                       "2027-01-02 14:00-22:00 2 1 1 0"};
    // The starts are given out of order and still make the shift 05:30 to 17:30, which holds all
    // eight results, from 05:50 to 14:20 local.
    QTest::newRow("per shift, shifts given")
        << QStringList{"--yield", "shift", "--shifts", "17:30,05:30", "--since", "2027-01-02"}
        << QStringList{"2027-01-02 05:30-17:30 8 4 3 1"};
    QTest::newRow("per day") << QStringList{"--yield", "day"} << QStringList{"2027-01-02 8 4 3 1"};
    // With --kind part the parts' own records are counted instead: A3, NG, and A6, OK.
    QTest::newRow("per day, parts") << QStringList{"--yield", "day", "--kind", "part"}
                                    << QStringList{"2027-01-02 2 1 1 0"};
    // A1, A2, A4 and A5 come before 06:00 UTC: 3 OK and 1 NG.
    QTest::newRow("until a UTC time")
        << QStringList{"--yield", "day", "--until", "2027-01-02T06:00Z"} << QStringList{"2027-01-02 4 3 1 0"};
    // Nothing to count gives no row at all, rather than a row of zeros.
    QTest::newRow("a period without results") << QStringList{"--yield", "hour", "--since", "2027-01-03"}
                                              << QStringList{};
}

void tst_HistoryQuery::yield()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, periods);
    const HistoryAnswer answer = ask(arguments);
    QStringList got;
    for (const QVariantList& row : answer.rows) {
        // Column 1 is passed over: it holds the period's start, which formats checks in the CSV.
        got.append(QStringLiteral("%1 %2 %3 %4 %5").arg(row[0].toString()).arg(row[2].toLongLong())
                       .arg(row[3].toLongLong()).arg(row[4].toLongLong()).arg(row[5].toLongLong()));
        // The percentage is the OK share of the whole total, others included. The total cannot be
        // 0 here, as a period without results has no row.
        QCOMPARE(row[6].toDouble(), 100.0 * row[3].toDouble() / row[2].toDouble());
    }
    QCOMPARE(got, periods);
}

void tst_HistoryQuery::formats_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("text");
    // The table leaves out run, seq and the record and prints local time. The first line ends
    // right after OK: empty cells at the end leave no trailing spaces.
    QTest::newRow("table") << QStringList{"--part", "100", "--kind", "result"}
                           << QByteArray("time                     station  kind    camera  part  image  verdict  defects  image_file\n"
                                         "2027-01-02 05:50:00.000  st1      result  top     100   1      OK\n"
                                         "2027-01-02 05:50:00.000  st1      result  side    100   1      NG       dark     /archive/a, \"side\" 1.png\n");
    // CSV prints UTC, ends lines with CR LF and adds the whole record. A field with a comma or a
    // quote is put in quotes and its own quotes are doubled, which here applies to the path and
    // the JSON.
    QTest::newRow("csv, quoted where it must be")
        << QStringList{"--part", "100", "--camera", "side", "--csv"}
        << QByteArray("time,station,run,seq,kind,camera,part,image,verdict,defects,image_file,record\r\n"
                      "2027-01-02T04:50:00.000Z,st1,A,2,result,side,100,1,NG,dark,\"/archive/a, \"\"side\"\" 1.png\",")
               + "\"" + HandMadeRecord::json(knownHistory()[1]).replace("\"", "\"\"") + "\"\r\n";
    // 4 OK of 8 is 50 percent, printed with one decimal in the table and as a plain number in the
    // CSV below.
    QTest::newRow("yield table") << QStringList{"--yield", "day"}
                                 << QByteArray("day         total  OK  NG  other  yield_percent\n"
                                               "2027-01-02  8      4   3   1      50.0\n");
    // The day is the local one while its start is in UTC: midnight of 2 January in Berlin is 23:00
    // on 1 January.
    QTest::newRow("yield csv") << QStringList{"--yield", "day", "--csv"}
                               << QByteArray("day,start,total,OK,NG,other,yield_percent\r\n"
                                             "2027-01-02,2027-01-01T23:00:00.000Z,8,4,3,1,50\r\n");
}

void tst_HistoryQuery::formats()
{
    QFETCH(QStringList, arguments);
    const HistoryAnswer answer = ask(arguments);
    const HistoryAnswer::Format format = arguments.contains(QStringLiteral("--csv")) ? HistoryAnswer::Csv : HistoryAnswer::Table;
    QTEST(answer.format(format), "text");
}

// The reasons are parts of the messages: the test looks for them inside the text, so words around
// them may change.
void tst_HistoryQuery::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("verdict") << QStringList{"--verdict", "bad"} << "--verdict is OK, NG, incomplete or error, not \"bad\"";
    QTest::newRow("yield") << QStringList{"--yield", "week"} << "--yield is hour, shift or day, not \"week\"";
    // A yield is a share of OK among all verdicts; with NG results alone it would be 0 whatever
    // the station made.
    QTest::newRow("yield of a verdict") << QStringList{"--yield", "hour", "--verdict", "NG"} << "leave out --verdict";
    QTest::newRow("since") << QStringList{"--since", "soon"} << "--since wants a time";
    QTest::newRow("until") << QStringList{"--until", "25:00"} << "--until wants a time";
    QTest::newRow("shift off a quarter") << QStringList{"--shifts", "06:10"} << "--shifts: a shift starts on a quarter hour, not at 06:10";
    // The repeat is found by the time and not by the text, since 06:00 and 6:00 are written
    // differently. The message quotes the second as it was typed.
    QTest::newRow("shift twice") << QStringList{"--shifts", "06:00,6:00"} << "--shifts: 6:00 is given twice";
    QTest::newRow("shift text") << QStringList{"--shifts", "morning"} << "--shifts: shift starts are times HH:MM";
    QTest::newRow("limit") << QStringList{"--limit", "0"} << "--limit wants a whole number of 1 or more, not \"0\"";
    QTest::newRow("two formats") << QStringList{"--csv", "--json"} << "--csv and --json: choose one";
}

void tst_HistoryQuery::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QCommandLineParser parser;
    HistoryQuery::addOptions(parser);
    // Qt's parser has to accept the arguments, so that the refusal is sure to come from
    // fromParser.
    QVERIFY(parser.parse(QStringList{QStringLiteral("history")} + arguments));
    HistoryQuery query;
    QString error;
    QVERIFY(!HistoryQuery::fromParser(parser, &query, &error, utc(2, 20, 0)));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// The moments are worked out for a present of 20:00 UTC on 2 January. Text without a zone is local
// time, an hour ahead of UTC.
void tst_HistoryQuery::times_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("moment");
    QTest::newRow("local") << "2027-01-02T03:12" << utc(2, 2, 12);
    QTest::newRow("local with a space and seconds") << "2027-01-02 03:12:30" << utc(2, 2, 12).addSecs(30);
    QTest::newRow("UTC") << "2027-01-02T03:12:00.250Z" << utc(2, 3, 12).addMSecs(250);
    // A given offset wins over the local zone: 03:12 at two hours ahead is 01:12 UTC.
    QTest::newRow("an offset") << "2027-01-02T03:12+02:00" << utc(2, 1, 12);
    // A day alone means its local midnight, 23:00 UTC of the day before.
    QTest::newRow("a day") << "2027-01-02" << utc(1, 23, 0);
    QTest::newRow("today") << "03:12" << utc(2, 2, 12);
    // 90 seconds before 20:00:00 is 19:58:30.
    QTest::newRow("seconds ago") << "90s" << utc(2, 19, 58).addSecs(30);
    QTest::newRow("minutes ago") << "30m" << utc(2, 19, 30);
    // Counting back two days crosses the turn of the year.
    QTest::newRow("days ago") << "2d" << QDateTime(QDate(2026, 12, 31), QTime(20, 0), Qt::UTC);
}

void tst_HistoryQuery::times()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, moment);
    // Compared as milliseconds since the epoch, so the zone in which a moment was written plays no
    // part.
    QCOMPARE(HistoryQuery::time(text, utc(2, 20, 0)), moment.toMSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(tst_HistoryQuery)
#include "tst_historyquery.moc"
