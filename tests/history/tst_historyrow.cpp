// The history's row, made from a record's bytes alone: each member of the
// envelope in its column, the defect kinds of results and parts, the whole
// JSON kept, and a clear reason for bytes that are no record.
#include "HandMadeRecord.h"
#include "HistoryRow.h"

#include <QtTest>

// Checks the step from bytes to row by itself, without a database: what fromRecord fills in, what
// it refuses, and the comma form in which defects are stored and searched.
class tst_HistoryRow : public QObject
{
    Q_OBJECT

private slots:
    void fromRecord_data();
    void fromRecord();
    void refused_data();
    void refused();
    void defectPattern();
};

// An imageNumber of -1 and an empty text stand for members that the record does not have.
void tst_HistoryRow::fromRecord_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("part");
    QTest::addColumn<qint64>("imageNumber");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("defects");
    QTest::addColumn<int>("partImages");

    HandMadeRecord::Fields ok;
    ok.number = 17;
    QTest::newRow("result OK") << HandMadeRecord::json(ok) << "result" << "top" << "" << qint64(17) << "OK" << "" << 0;
    HandMadeRecord::Fields ng = ok;
    ng.verdict = QStringLiteral("NG");
    ng.part = QStringLiteral("48213");
    // "dark" is given twice and must appear once. The column is sorted and has a comma at both
    // ends, ",bright,dark,", so that each kind stands between two commas.
    ng.defects = QStringList{QStringLiteral("dark"), QStringLiteral("bright"), QStringLiteral("dark")};
    QTest::newRow("result NG, defects sorted once each")
        << HandMadeRecord::json(ng) << "result" << "top" << "48213" << qint64(17) << "NG" << ",bright,dark," << 0;
    HandMadeRecord::Fields lost;
    lost.kind = QStringLiteral("lost");
    lost.number = -1;
    lost.verdict.clear();
    QTest::newRow("lost") << HandMadeRecord::json(lost) << "lost" << "top" << "" << qint64(-1) << "" << "" << 0;
    // The kinds of all cameras are merged: dark from top, scratch and dark from side, nothing from
    // the lost bottom. Only side names an image number, so partImages has one entry, and the
    // record's own imageNumber stays -1.
    QTest::newRow("part, defects of its cameras")
        << QByteArray(R"({"schema":1,"kind":"part","station":"st1","run":"r","seq":9,"time":"2027-01-02T03:12:00.000Z",)"
                      R"("part":"7","verdict":"NG","cameras":{"top":{"state":"result","defects":[{"kind":"dark"}]},)"
                      R"("side":{"state":"result","number":4,"defects":[{"kind":"scratch"},{"kind":"dark"}]},"bottom":{"state":"lost"}}})")
        << "part" << "" << "7" << qint64(-1) << "NG" << ",dark,scratch," << 1;
    // The part column is text, so an id sent as a JSON number has to be turned into its digits.
    QTest::newRow("a part id given as a number")
        << QByteArray(R"({"schema":1,"kind":"part","station":"st1","run":"r","seq":9,"time":"2027-01-02T03:12:00.000Z","part":48213})")
        << "part" << "" << "48213" << qint64(-1) << "" << "" << 0;
}

void tst_HistoryRow::fromRecord()
{
    QFETCH(QByteArray, json);
    HistoryRow row;
    QString error;
    QVERIFY2(HistoryRow::fromRecord(json, &row, &error), qPrintable(error));
    QCOMPARE(row.station, QStringLiteral("st1"));
    QVERIFY(!row.run.isEmpty());
    QVERIFY(row.seq >= 1);
    // All the records above carry the time 03:12 UTC on 2 January 2027; a new row of data has to
    // use it too.
    QCOMPARE(row.timeMs, QDateTime(QDate(2027, 1, 2), QTime(3, 12), Qt::UTC).toMSecsSinceEpoch());
    QTEST(row.kind, "kind");
    QTEST(row.camera, "camera");
    QTEST(row.part, "part");
    QTEST(row.imageNumber, "imageNumber");
    QTEST(row.verdict, "verdict");
    QTEST(row.defectsColumn(), "defects");
    // The bytes must be kept as they came, not written anew from the parsed object, which could
    // change the order of the members.
    QCOMPARE(row.record, json);
    QTEST(row.partImages.size(), "partImages");
}

// A member's name in quotes is enough of a reason to tell which one was refused.
void tst_HistoryRow::refused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{\"kind\":") << "not JSON";
    QTest::newRow("an array") << QByteArray("[1]") << "not a JSON object";
    QTest::newRow("no station")
        << QByteArray(R"({"kind":"result","run":"r","seq":1,"time":"2027-01-02T03:12:00.000Z"})") << "\"station\"";
    // Numbers of records start at 1, so 0 is refused like a missing one; a seq in quotes is
    // refused as well, even if its digits read.
    QTest::newRow("seq 0")
        << QByteArray(R"({"kind":"result","station":"s","run":"r","seq":0,"time":"2027-01-02T03:12:00.000Z"})") << "\"seq\"";
    QTest::newRow("seq a string")
        << QByteArray(R"({"kind":"result","station":"s","run":"r","seq":"1","time":"2027-01-02T03:12:00.000Z"})") << "\"seq\"";
    QTest::newRow("bad time")
        << QByteArray(R"({"kind":"result","station":"s","run":"r","seq":1,"time":"yesterday"})") << "\"time\"";
}

void tst_HistoryRow::refused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    HistoryRow row;
    // A marker set beforehand shows that a refused record leaves the caller's row untouched.
    row.station = QStringLiteral("kept");
    QString error;
    QVERIFY(!HistoryRow::fromRecord(json, &row, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(row.station, QStringLiteral("kept"));
}

void tst_HistoryRow::defectPattern()
{
    // This is a LIKE pattern for the defects column. The commas make the match whole: "%,dark,%"
    // finds ",bright,dark," but not ",darker,".
    QCOMPARE(HistoryRow::defectPattern(QStringLiteral("dark")), QStringLiteral("%,dark,%"));
    // A percent sign or underscore in a kind is escaped, or it would act as a wildcard. SQLite has
    // no escape character by default, so a statement using the pattern has to name the backslash
    // with ESCAPE.
    QCOMPARE(HistoryRow::defectPattern(QStringLiteral("50%_x")), QStringLiteral("%,50\\%\\_x,%"));
}

QTEST_GUILESS_MAIN(tst_HistoryRow)
#include "tst_historyrow.moc"
