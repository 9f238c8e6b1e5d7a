// The one envelope of every record a station emits: what each record
// carries, its numbering within a run, and one run apart from the next.
#include "ResultRecord.h"
#include "StationRecord.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <QtTest>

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
};

void tst_StationRecord::carriesTheEnvelope_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    const char* const names[] = {"result", "part", "lost", "state", "stats", "reply", "error", "station"};
    for (int kind = StationRecord::Result; kind <= StationRecord::Station; ++kind)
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
    QVERIFY(!record.json().contains('\n'));
    const QJsonObject members = record.members();
    QCOMPARE(members.value("schema").toInt(), StationRecord::Schema);
    QCOMPARE(members.value("schema").toInt(), 1);
    QCOMPARE(members.value("kind").toString(), name);
    QCOMPARE(members.value("station").toString(), QStringLiteral("line1-cam"));
    QCOMPARE(members.value("run").toString(), run.id);
    QCOMPARE(members.value("seq").toInt(), 1);
    QCOMPARE(members.value("time").toString(), QStringLiteral("2027-01-02T03:12:00.123Z"));
    QCOMPARE(members.value("camera").toString(), QStringLiteral("top"));
}

void tst_StationRecord::numbersEveryRecordOfARun()
{
    StationRecord::Run run = StationRecord::Run::begin(QStringLiteral("s1"));
    const StationRecord::Kind kinds[] = {StationRecord::Station, StationRecord::Result, StationRecord::State,
                                         StationRecord::Result, StationRecord::Part};
    qint64 expected = 0;
    for (StationRecord::Kind kind : kinds) {
        const StationRecord record = StationRecord::make(run, kind, QJsonObject());
        QCOMPARE(record.seq(), ++expected);
        QCOMPARE(qint64(record.members().value("seq").toDouble()), expected);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(record.members().value("time").toString())
                    .hasMatch());
    }
    QCOMPARE(run.lastSeq, expected);
}

void tst_StationRecord::aNewRunEachStart()
{
    const StationRecord::Run first = StationRecord::Run::begin(QStringLiteral("s1"));
    const StationRecord::Run second = StationRecord::Run::begin(QStringLiteral("s1"));
    QVERIFY(!QUuid::fromString(first.id).isNull());
    QVERIFY(!QUuid::fromString(second.id).isNull());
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
    QTest::newRow("NG with the algorithm's error") << QVariantMap{{"verdict", "NG"}, {"error", "too dark"}} << "NG";
    QTest::newRow("crash report") << QVariantMap{{"ui_error", "threw"}} << "error";
    QTest::newRow("no verdict") << QVariantMap{{"defect_count", 0}} << "error";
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
    const QJsonObject members = ResultRecord::members(QStringLiteral("top"), 41, 2.5, result, time);
    QCOMPARE(members.value("camera").toString(), QStringLiteral("top"));
    QCOMPARE(members.value("number").toInt(), 41);
    QCOMPARE(members.value("timestamp").toString(), QStringLiteral("2027-01-02T03:12:00.123Z"));
    QCOMPARE(members.value("latency_ms").toDouble(), 2.5);
    QCOMPARE(members.value("verdict").toString(), QStringLiteral("NG"));
    QCOMPARE(members.value("result").toObject(), QJsonObject::fromVariantMap(result));
    QCOMPARE(members.value("image").toObject(),
             (QJsonObject{{"number", 41}, {"frame", QJsonObject::fromVariantMap(frame)}}));
}

QTEST_GUILESS_MAIN(tst_StationRecord)
#include "tst_stationrecord.moc"
