// The one envelope of every record a station emits: what each record
// carries, its numbering within a run, and one run apart from the next.
#include "PartRecord.h"
#include "ResultRecord.h"
#include "StationRecord.h"
#include "StationRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <QtTest>

// The first half checks single members of the records; the second hands whole records to the
// schemas, both ways: good ones must pass and each broken one must be refused.
class tst_StationRecord : public QObject
{
    Q_OBJECT

private slots:
    void carriesTheEnvelope_data();
    void carriesTheEnvelope();
    void numbersEveryRecordOfARun();
    void aNewRunEachStart();
    void resultVerdict_data();
    void resultVerdict();
    void resultKeepsItsMembers();
    void recordsMatchTheirSchemas();
    void schemasRefuse_data();
    void schemasRefuse();
};

namespace {

// A fixed time, so that the text in a record is known in advance. ISODateWithMs is needed to read
// the .123.
const QDateTime Time = QDateTime::fromString(QStringLiteral("2027-01-02T03:12:00.123Z"), Qt::ISODateWithMs);

// A result record as the session makes it, of a frame the camera described.
StationRecord resultRecord(StationRecord::Run& run)
{
    // The times are cast to qint64 because they do not fit in 32 bits. They stay below 2^53, so
    // they also survive JSON, where numbers are doubles, without losing a digit.
    const QVariantMap frame{{"bands", 1},
                            {"arrival_utc_us", qint64(1798861920123456)},
                            {"arrival_monotonic_us", qint64(81234567890)},
                            {"complete_monotonic_us", qint64(81234567990)},
                            {"device", QVariantMap{{"frame_id", 12}, {"timestamp_ns", qint64(9576089)}}}};
    // The count agrees with the one entry in the list, and the frame sits inside the result, which
    // is where ResultRecord::members() takes it from.
    const QVariantMap result{{"verdict", "NG"},
                             {"defect_count", 1},
                             {"defects", QVariantList{QVariantMap{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}},
                             {"frame", frame}};
    // This takes two steps: ResultRecord gives the members of the kind, and make() puts the
    // envelope around them and counts up the run.
    return StationRecord::make(run, StationRecord::Result, ResultRecord::members("top", 12, 2.5, result, Time), Time);
}

} // namespace

void tst_StationRecord::carriesTheEnvelope_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    // The position in the array is the value of the enum, so the order must follow
    // StationRecord::Kind from Result at 0 to Alarm at 8. A kind added there needs its name here
    // at the same place, or the later rows test the wrong name or read past the end.
    const char* const names[] = {"result", "part", "lost", "state", "stats", "reply", "error", "station", "alarm"};
    for (int kind = StationRecord::Result; kind <= StationRecord::Alarm; ++kind)
        QTest::newRow(names[kind]) << kind << QString::fromLatin1(names[kind]);
}

void tst_StationRecord::carriesTheEnvelope()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    StationRecord::Run run = StationRecord::Run::begin(QStringLiteral("line1-cam"));
    const QDateTime time = QDateTime::fromString(QStringLiteral("2027-01-02T03:12:00.123Z"), Qt::ISODateWithMs);
    // a member of the envelope's name given by the kind's maker is the envelope's
    const StationRecord record = StationRecord::make(
        run, StationRecord::Kind(kind), QJsonObject{{"camera", "top"}, {"seq", 99}, {"schema", 7}}, time);
    QCOMPARE(int(record.kind()), kind);
    QCOMPARE(QLatin1String(StationRecord::kindName(record.kind())), name);
    QCOMPARE(record.camera(), QStringLiteral("top"));
    // the bytes and the members are the same record
    QCOMPARE(QJsonDocument::fromJson(record.json()).object(), record.members());
    // A record must be a single line, so that records can be written one to a line and split at
    // the newline.
    QVERIFY(!record.json().contains('\n'));
    const QJsonObject members = record.members();
    QCOMPARE(members.value("schema").toInt(), StationRecord::Schema);
    // The literal 1 is checked besides the constant, so that raising StationRecord::Schema fails
    // here until someone changes the test on purpose.
    QCOMPARE(members.value("schema").toInt(), 1);
    QCOMPARE(members.value("kind").toString(), name);
    QCOMPARE(members.value("station").toString(), QStringLiteral("line1-cam"));
    QCOMPARE(members.value("run").toString(), run.id);
    // A new run has counted nothing, so its first record is number 1.
    QCOMPARE(members.value("seq").toInt(), 1);
    QCOMPARE(members.value("time").toString(), QStringLiteral("2027-01-02T03:12:00.123Z"));
    QCOMPARE(members.value("camera").toString(), QStringLiteral("top"));
}

void tst_StationRecord::numbersEveryRecordOfARun()
{
    StationRecord::Run run = StationRecord::Run::begin(QStringLiteral("s1"));
    // Kinds are mixed, and one of them comes twice, to show that there is one count for the whole
    // run and not one for each kind: Station is 1, Result 2, State 3, the second Result 4 and Part
    // 5.
    const StationRecord::Kind kinds[] = {StationRecord::Station, StationRecord::Result, StationRecord::State,
                                         StationRecord::Result, StationRecord::Part};
    qint64 expected = 0;
    for (StationRecord::Kind kind : kinds) {
        // No time is given, so make() has to supply one. Its value cannot be known here, and the
        // pattern below checks only the form, with milliseconds and Z.
        const StationRecord record = StationRecord::make(run, kind, QJsonObject());
        QCOMPARE(record.seq(), ++expected);
        QCOMPARE(qint64(record.members().value("seq").toDouble()), expected);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(record.members().value("time").toString())
                    .hasMatch());
    }
    // make() counts in the run it is given, so all records of a run must be made with the same
    // object; a copy would hand out the same numbers again.
    QCOMPARE(run.lastSeq, expected);
}

void tst_StationRecord::aNewRunEachStart()
{
    const StationRecord::Run first = StationRecord::Run::begin(QStringLiteral("s1"));
    const StationRecord::Run second = StationRecord::Run::begin(QStringLiteral("s1"));
    // QUuid::fromString() returns a null id for text that is no UUID, so this checks the form of
    // the id.
    QVERIFY(!QUuid::fromString(first.id).isNull());
    QVERIFY(!QUuid::fromString(second.id).isNull());
    // The station's name is the same both times; only the id tells the runs apart.
    QVERIFY(first.id != second.id);
    QCOMPARE(first.started.timeSpec(), Qt::UTC);
    QCOMPARE(first.lastSeq, 0);
}

void tst_StationRecord::resultVerdict_data()
{
    QTest::addColumn<QVariantMap>("result");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("OK") << QVariantMap{{"verdict", "OK"}} << "OK";
    QTest::newRow("NG") << QVariantMap{{"verdict", "NG"}} << "NG";
    // An error told by the algorithm does not replace its verdict: the result stays NG. Only a
    // result without a usable verdict becomes "error".
    QTest::newRow("NG with the algorithm's error") << QVariantMap{{"verdict", "NG"}, {"error", "too dark"}} << "NG";
    QTest::newRow("crash report") << QVariantMap{{"ui_error", "threw"}} << "error";
    QTest::newRow("no verdict") << QVariantMap{{"defect_count", 0}} << "error";
    // Only OK and NG are taken over, so a word of the algorithm's own cannot get into the records
    // as a verdict.
    QTest::newRow("another word") << QVariantMap{{"verdict", "fine"}} << "error";
}

void tst_StationRecord::resultVerdict()
{
    QFETCH(QVariantMap, result);
    QFETCH(QString, verdict);
    QCOMPARE(ResultRecord::verdict(result), verdict);
}

void tst_StationRecord::resultKeepsItsMembers()
{
    const QVariantMap frame{{"bands", 1}, {"arrival_utc_us", qint64(1798761600123456)}};
    const QVariantMap result{{"verdict", "NG"}, {"defect_count", 1}, {"frame", frame}};
    const QDateTime time = QDateTime::fromString(QStringLiteral("2027-01-02T03:12:00.123Z"), Qt::ISODateWithMs);
    // The number, verdict and frame are given once and expected in more than one place: the
    // verdict at the top level and in the result, the number at the top level and in the image.
    const QJsonObject members = ResultRecord::members(QStringLiteral("top"), 41, 2.5, result, time);
    QCOMPARE(members.value("camera").toString(), QStringLiteral("top"));
    QCOMPARE(members.value("number").toInt(), 41);
    QCOMPARE(members.value("timestamp").toString(), QStringLiteral("2027-01-02T03:12:00.123Z"));
    QCOMPARE(members.value("latency_ms").toDouble(), 2.5);
    QCOMPARE(members.value("verdict").toString(), QStringLiteral("NG"));
    // The result is kept whole, frame included, although the frame is also given under "image".
    QCOMPARE(members.value("result").toObject(), QJsonObject::fromVariantMap(result));
    QCOMPARE(members.value("image").toObject(),
             (QJsonObject{{"number", 41}, {"frame", QJsonObject::fromVariantMap(frame)}}));
}

// What the station makes of each kind passes its schema, by a validator of
// its own (python3-jsonschema).
void tst_StationRecord::recordsMatchTheirSchemas()
{
    // All records share one run, so they are numbered 1 to 6 as a station would number them.
    StationRecord::Run run = StationRecord::Run::begin(QStringLiteral("line1-cam"));
    QList<QByteArray> records;
    // The record about the start bears the start's own time, both in its envelope and in
    // "started".
    records << StationRecord::make(run, StationRecord::Station,
                                   QJsonObject{{"program", "zthost"}, {"program_version", "0.2.0"},
                                               {"library", "/usr/lib/libztCoreCtrl.so.0"}, {"library_version", "0.2.0"},
                                               {"host", "vm"}, {"pid", 4711},
                                               {"started", StationRecord::timeText(run.started)},
                                               {"cameras", QJsonArray{"top", "side"}}},
                                   run.started)
                   .json();
    records << resultRecord(run).json();
    // The poorest result there can be: number 0, no latency, and a crash report instead of a
    // verdict. JSON has no NaN, so the latency must come out in a way that the schema accepts.
    records << StationRecord::make(run, StationRecord::Result,
                                   ResultRecord::members("side", 0, qQNaN(), QVariantMap{{"ui_error", "threw"}}, Time), Time)
                   .json();
    // The figures fit together: detected minus sent is 200122 µs, just over the 200 ms of the
    // reason, and 10 triggers are 9 images and 1 lost trigger.
    const QVariantMap lost{{"camera", "side"},   {"kind", "trigger"},   {"trigger", 1234},
                           {"count", 1},         {"source", "software"}, {"reason", "no image after 200 ms"},
                           {"sent_monotonic_us", qint64(81234567890)},  {"detected_monotonic_us", qint64(81234768012)},
                           {"totals", QVariantMap{{"triggers", 10}, {"images", 9}, {"lost_triggers", 1}, {"lost_images", 0}}}};
    records << StationRecord::make(run, StationRecord::Lost, ResultRecord::lostMembers("side", lost, Time), Time).json();
    PartRecord part;
    part.name = QStringLiteral("tray");
    part.number = 17;
    part.match = QStringLiteral("trigger");
    part.key = 1234;
    part.hasKey = true;
    // The part is incomplete because side gave no image. The same camera therefore appears as
    // missing, as lost, and below with the state "lost" and the map of the lost trigger.
    part.verdict = QStringLiteral("incomplete");
    part.missing = QStringList{"side"};
    part.lost = QStringList{"side"};
    PartRecord::Camera top;
    top.key = QStringLiteral("top");
    top.state = QStringLiteral("result");
    top.verdict = QStringLiteral("OK");
    top.imageNumber = 16;
    top.result = QVariantMap{{"verdict", "OK"}, {"defect_count", 0}, {"defects", QVariantList()}};
    PartRecord::Camera side;
    side.key = QStringLiteral("side");
    side.state = QStringLiteral("lost");
    side.lost = lost;
    // The two cameras are copied into the part here, so they have to be filled in before this
    // line.
    part.cameras = {top, side};
    // The last result came 3130 µs after the first arrival.
    part.firstArrivalUs = 81234567890;
    part.lastResultUs = 81234571020;
    part.hasLastResult = true;
    records << StationRecord::make(run, StationRecord::Part, part.members(Time), Time).json();
    part.id = QStringLiteral("SN-0001");
    // The same part again with an id and without a last result, so that the schema is tried with
    // these members in both states. lastResultUs still holds its number; the flag says that it
    // does not count.
    part.hasLastResult = false;
    records << StationRecord::make(run, StationRecord::Part, part.members(Time), Time).json();
    // The records are checked together in one call, and the text returned is empty when all of
    // them pass.
    const QString problems = StationRecords::schemaProblems(records);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// A record that breaks the format, each way the schemas must see: the check
// is no check unless it refuses these.
void tst_StationRecord::schemasRefuse_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("value"); // undefined: the member taken out
    const QJsonValue out(QJsonValue::Undefined);
    QTest::newRow("no seq") << "seq" << out;
    QTest::newRow("seq 0") << "seq" << QJsonValue(0);
    QTest::newRow("no run") << "run" << out;
    QTest::newRow("run not a UUID") << "run" << QJsonValue("run-1");
    QTest::newRow("schema 2") << "schema" << QJsonValue(2);
    QTest::newRow("unknown kind") << "kind" << QJsonValue("results");
    // Both times are valid ISO 8601 and name the same second as the good record, so the schema has
    // to insist on the exact form: milliseconds and Z.
    QTest::newRow("time without ms") << "time" << QJsonValue("2027-01-02T03:12:00Z");
    QTest::newRow("time not UTC") << "time" << QJsonValue("2027-01-02T04:12:00.123+01:00");
    QTest::newRow("no station") << "station" << out;
    QTest::newRow("verdict of no kind") << "verdict" << QJsonValue("maybe");
    QTest::newRow("no verdict") << "verdict" << out;
    QTest::newRow("no result map") << "result" << out;
    // The text "12" looks like the right number but has the wrong type. The whole image map is
    // replaced, so the frame goes as well.
    QTest::newRow("image number a text") << "image" << QJsonValue(QJsonObject{{"number", "12"}});
    // A member the schema does not know must be refused, not ignored, so a new member needs its
    // place in the schema first.
    QTest::newRow("a member no one documented") << "colour" << QJsonValue("red");
}

void tst_StationRecord::schemasRefuse()
{
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
    StationRecord::Run run = StationRecord::Run::begin(QStringLiteral("s1"));
    // This starts from a result record with the full envelope and breaks one member only, so a
    // refusal can be put down to that member.
    QJsonObject record = resultRecord(run).members();
    if (value.isUndefined())
        record.remove(member);
    else
        record.insert(member, value);
    // Inserting replaces a member that is already there, so the record never holds two of a name.
    // The compact form keeps it on one line, like the bytes of json().
    const QString problems = StationRecords::schemaProblems({QJsonDocument(record).toJson(QJsonDocument::Compact)});
    // Some text alone is not enough: the message must say that a record was found invalid, so
    // trouble of another sort does not pass for a refusal.
    QVERIFY2(problems.contains(QStringLiteral("not all valid")), qPrintable(problems));
}

// The records need no window, so a core application is enough and the test also runs without a
// display.
QTEST_GUILESS_MAIN(tst_StationRecord)
#include "tst_stationrecord.moc"
