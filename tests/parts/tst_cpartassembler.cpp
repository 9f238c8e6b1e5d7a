// The part assembler fed with result maps as the library delivers them (a
// "frame" entry with the device's trigger count and frame id and the host's
// arrival time), and with lost-trigger maps: every part handed on once,
// complete or incomplete naming the cameras that are missing, never merged
// with its neighbour.
#include "CPartAssembler.h"

#include <QtTest>

#include <algorithm>
#include <random>

namespace {

const QStringList Cameras{QStringLiteral("top"), QStringLiteral("side"), QStringLiteral("bottom")};

// A result of one image: "truth" is the part it was taken of, which the
// assembler never reads, so that a test can tell a part's images apart.
// deviceUs: the device's stamp, µs of its own clock; -1 for none.
QVariantMap resultOf(int64_t trigger, int64_t arrivalUs, const QString& verdict = QStringLiteral("OK"),
                     int64_t truth = -1, int64_t deviceUs = -1)
{
    QVariantMap device{{QStringLiteral("trigger"), QStringLiteral("line")},
                       {QStringLiteral("trigger_line"), 1},
                       {QStringLiteral("trigger_count"), qint64(trigger)},
                       {QStringLiteral("frame_id"), qint64(trigger + 1000)}};
    if (deviceUs >= 0)
        device.insert(QStringLiteral("timestamp_ns"), qint64(deviceUs * 1000));
    const QVariantMap frame{{QStringLiteral("bands"), 1},
                            {QStringLiteral("arrival_monotonic_us"), qint64(arrivalUs)},
                            {QStringLiteral("device"), device}};
    return {{QStringLiteral("verdict"), verdict},
            {QStringLiteral("defect_count"), verdict == QLatin1String("NG") ? 1 : 0},
            {QStringLiteral("truth"), qint64(truth < 0 ? trigger : truth)},
            {QStringLiteral("frame"), frame}};
}

// What a lost record's "lost" holds for a trigger the device counted
// without an image.
QVariantMap lostOf(int64_t trigger)
{
    return {{QStringLiteral("camera"), QStringLiteral("side")},
            {QStringLiteral("kind"), QStringLiteral("trigger")},
            {QStringLiteral("trigger"), qint64(trigger)},
            {QStringLiteral("count"), 1},
            {QStringLiteral("source"), QStringLiteral("line")},
            {QStringLiteral("reason"), QStringLiteral("the device counted the trigger and took no image")}};
}

PartDefinition definition(PartDefinition::Match match, double windowMs = 200, double resultWaitMs = 1000)
{
    PartDefinition d;
    d.name = QStringLiteral("tray");
    d.cameras = Cameras;
    d.match = match;
    d.windowMs = windowMs;
    d.resultWaitMs = resultWaitMs;
    return d;
}

// Every part the assembler hands on.
struct Collected
{
    QList<PartRecord> records;
    CPartAssembler::Sink sink()
    {
        return [this](const PartRecord& record) { records << record; };
    }
};

// The "truth" of every camera's result in the record; all the same for a
// part put together right.
QSet<qint64> truthsOf(const PartRecord& record)
{
    QSet<qint64> truths;
    for (const PartRecord::Camera& camera : record.cameras) {
        if (camera.state == QLatin1String("result"))
            truths.insert(camera.result.value(QStringLiteral("truth")).toLongLong());
    }
    return truths;
}

} // namespace

class tst_CPartAssembler : public QObject
{
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void neighboursNeverMerged();
    void missingCameraWhenTimeIsUp();
    void lostTriggerClosesItsSlot();
    void lateResultIsNoSecondPart();
    void secondResultOfAnImage();
    void unplacedResults();
    void sameCountLongAfterIsAnotherPart();
    void frameIdMatch();
    void finishHandsOnOpenParts();
    void handedInIds();
    void boundIdsFollowTheImages();
    void boundedOpenParts();
    void photoEyeStream_data();
    void photoEyeStream();
    void recordJson();
};

void tst_CPartAssembler::verdicts_data()
{
    QTest::addColumn<QStringList>("verdicts");
    QTest::addColumn<QString>("overall");
    QTest::newRow("all OK") << QStringList{"OK", "OK", "OK"} << "OK";
    QTest::newRow("one NG") << QStringList{"OK", "NG", "OK"} << "NG";
    QTest::newRow("all NG") << QStringList{"NG", "NG", "NG"} << "NG";
    QTest::newRow("a crash report") << QStringList{"OK", "crash", "OK"} << "NG";
    QTest::newRow("no verdict") << QStringList{"OK", "", "OK"} << "OK";
}

void tst_CPartAssembler::verdicts()
{
    QFETCH(QStringList, verdicts);
    QFETCH(QString, overall);
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger), out.sink());
    for (int i = 0; i < Cameras.size(); ++i) {
        QVariantMap result = resultOf(7, 1000 + i, verdicts.at(i));
        if (verdicts.at(i) == QLatin1String("crash"))
            result = {{QStringLiteral("ui_error"), QStringLiteral("ERROR: Algorithm Crash!!! Image URL:x")},
                      {QStringLiteral("frame"), result.value(QStringLiteral("frame"))}};
        if (verdicts.at(i).isEmpty())
            result.remove(QStringLiteral("verdict"));
        QCOMPARE(out.records.size(), 0);
        assembler.offer(Cameras.at(i), result, 40 + i, 5000 + i);
    }
    // handed on with the last camera's result, not later
    QCOMPARE(out.records.size(), 1);
    const PartRecord& record = out.records.first();
    QCOMPARE(record.verdict, overall);
    QVERIFY(record.complete);
    QVERIFY(record.missing.isEmpty());
    QCOMPARE(record.number, 1);
    QCOMPARE(record.key, 7);
    QCOMPARE(record.cameras.size(), 3);
    QCOMPARE(record.cameras.at(1).imageNumber, 41);
    QCOMPARE(record.firstArrivalUs, 1000);
    QCOMPARE(record.lastResultUs, 5002);
    QCOMPARE(assembler.counts().parts, 1);
    QCOMPARE(assembler.counts().complete, 1);
    QCOMPARE(assembler.openParts(), 0);
}

void tst_CPartAssembler::neighboursNeverMerged()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger), out.sink());
    // results of three parts, every camera's in another order
    const QList<QPair<int, int>> order{{0, 2}, {1, 1}, {0, 1}, {2, 3}, {1, 3}, {2, 1},
                                       {0, 3}, {1, 2}, {2, 2}};
    int64_t now = 0;
    for (const auto& [camera, trigger] : order)
        assembler.offer(Cameras.at(camera), resultOf(trigger, trigger * 10000 + camera), trigger, now += 100);
    QCOMPARE(out.records.size(), 3);
    QList<int64_t> keys;
    for (const PartRecord& record : out.records) {
        QVERIFY(record.complete);
        QCOMPARE(truthsOf(record), QSet<qint64>{record.key});
        keys << record.key;
    }
    std::sort(keys.begin(), keys.end());
    QCOMPARE(keys, (QList<int64_t>{1, 2, 3}));
}

void tst_CPartAssembler::missingCameraWhenTimeIsUp()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger, 200, 1000), out.sink());
    const int64_t arrival = 1'000'000;
    assembler.offer(QStringLiteral("top"), resultOf(5, arrival), 0, arrival + 3000);
    assembler.offer(QStringLiteral("bottom"), resultOf(5, arrival + 100), 0, arrival + 4000);
    // the window and the result wait from the first image's arrival
    assembler.expire(arrival + 1'199'999);
    QCOMPARE(out.records.size(), 0);
    assembler.expire(arrival + 1'200'000);
    QCOMPARE(out.records.size(), 1);
    const PartRecord& record = out.records.first();
    QCOMPARE(record.verdict, QStringLiteral("incomplete"));
    QVERIFY(!record.complete);
    QCOMPARE(record.missing, QStringList{QStringLiteral("side")});
    QVERIFY(record.lost.isEmpty());
    QCOMPARE(record.cameras.at(1).state, QStringLiteral("missing"));
    QCOMPARE(assembler.counts().complete, 0);
    // and once only
    assembler.expire(arrival + 5'000'000);
    QCOMPARE(out.records.size(), 1);
}

void tst_CPartAssembler::lostTriggerClosesItsSlot()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger), out.sink());
    assembler.offer(QStringLiteral("top"), resultOf(9, 100, QStringLiteral("NG")), 0, 200);
    assembler.offerLost(QStringLiteral("side"), lostOf(9), 300);
    QCOMPARE(out.records.size(), 0);
    assembler.offer(QStringLiteral("bottom"), resultOf(9, 110), 0, 400);
    // every slot is filled: no need to wait
    QCOMPARE(out.records.size(), 1);
    const PartRecord& record = out.records.first();
    // a lost map is no verdict, and NG goes first
    QCOMPARE(record.verdict, QStringLiteral("NG"));
    QVERIFY(!record.complete);
    QCOMPARE(record.missing, QStringList{QStringLiteral("side")});
    QCOMPARE(record.lost, QStringList{QStringLiteral("side")});
    QCOMPARE(record.cameras.at(1).state, QStringLiteral("lost"));
    QCOMPARE(record.cameras.at(1).lost.value(QStringLiteral("trigger")).toLongLong(), 9);

    // a trigger lost by every camera is still a part
    for (const QString& camera : Cameras)
        assembler.offerLost(camera, lostOf(10), 500);
    QCOMPARE(out.records.size(), 2);
    QCOMPARE(out.records.last().verdict, QStringLiteral("incomplete"));
    QCOMPARE(out.records.last().lost, Cameras);
    QVERIFY(!out.records.last().hasLastResult);
}

void tst_CPartAssembler::lateResultIsNoSecondPart()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger, 200, 100), out.sink());
    assembler.offer(QStringLiteral("top"), resultOf(3, 1000), 0, 2000);
    assembler.offer(QStringLiteral("side"), resultOf(3, 1010), 0, 2000);
    assembler.expire(1000 + 300'000);
    QCOMPARE(out.records.size(), 1);
    assembler.offer(QStringLiteral("bottom"), resultOf(3, 1020), 0, 400'000);
    QCOMPARE(assembler.counts().late, 1);
    QCOMPARE(assembler.openParts(), 0);
    assembler.finish();
    QCOMPARE(out.records.size(), 1);
}

void tst_CPartAssembler::secondResultOfAnImage()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Time, 2), out.sink());
    assembler.offer(QStringLiteral("top"), resultOf(3, 1000), 0, 2000);
    // an algorithm that publishes twice for one image
    assembler.offer(QStringLiteral("top"), resultOf(3, 1000), 0, 2100);
    QCOMPARE(assembler.counts().duplicates, 1);
    QCOMPARE(assembler.openParts(), 1);
}

void tst_CPartAssembler::unplacedResults()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger), out.sink());
    QVariantMap result = resultOf(1, 100);
    QVariantMap frame = result.value(QStringLiteral("frame")).toMap();
    frame.remove(QStringLiteral("device"));
    result.insert(QStringLiteral("frame"), frame);
    assembler.offer(QStringLiteral("top"), result, 0, 200);
    assembler.offer(QStringLiteral("top"), {{QStringLiteral("verdict"), QStringLiteral("OK")}}, 0, 200);
    assembler.offerLost(QStringLiteral("top"), QVariantMap{}, 200);
    // frame ids that never came, of no known trigger
    assembler.offerLost(QStringLiteral("top"),
                        {{QStringLiteral("kind"), QStringLiteral("images")}, {QStringLiteral("frame_id"), 1004},
                         {QStringLiteral("count"), 1}},
                        200);
    // not a camera of the definition: not the assembler's
    assembler.offer(QStringLiteral("front"), resultOf(1, 100), 0, 200);
    QCOMPARE(assembler.counts().unplaced, 4);
    QCOMPARE(assembler.openParts(), 0);
}

void tst_CPartAssembler::sameCountLongAfterIsAnotherPart()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger, 200, 60'000), out.sink());
    assembler.offer(QStringLiteral("top"), resultOf(1, 1'000'000), 0, 1'000'100);
    // a camera that counts from 1 again after a restart, 10 s later
    assembler.offer(QStringLiteral("side"), resultOf(1, 11'000'000), 0, 11'000'100);
    QCOMPARE(assembler.openParts(), 2);
}

void tst_CPartAssembler::frameIdMatch()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::FrameId), out.sink());
    for (const QString& camera : Cameras)
        assembler.offer(camera, resultOf(4, 100), 0, 200);
    QCOMPARE(out.records.size(), 1);
    QCOMPARE(out.records.first().key, 1004);
    QCOMPARE(out.records.first().match, QStringLiteral("frame_id"));
    // a frame-id gap of the side camera: two images lost
    assembler.offerLost(QStringLiteral("side"),
                        {{QStringLiteral("kind"), QStringLiteral("images")}, {QStringLiteral("frame_id"), 1005},
                         {QStringLiteral("count"), 2}},
                        300);
    QCOMPARE(assembler.openParts(), 2);
}

void tst_CPartAssembler::finishHandsOnOpenParts()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger), out.sink());
    assembler.offer(QStringLiteral("top"), resultOf(1, 100), 0, 200);
    assembler.offer(QStringLiteral("top"), resultOf(2, 200), 1, 300);
    assembler.finish();
    QCOMPARE(out.records.size(), 2);
    QCOMPARE(out.records.at(0).key, 1);
    QCOMPARE(out.records.at(1).missing, (QStringList{QStringLiteral("side"), QStringLiteral("bottom")}));
    QCOMPARE(assembler.openParts(), 0);
}

void tst_CPartAssembler::handedInIds()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger), out.sink());
    QVERIFY(assembler.handInId(QStringLiteral("SN-0001")));
    QVERIFY(assembler.handInId(QStringLiteral("SN-0002")));
    for (int trigger = 1; trigger <= 3; ++trigger) {
        for (const QString& camera : Cameras)
            assembler.offer(camera, resultOf(trigger, trigger * 1000), 0, trigger * 1000 + 10);
    }
    QCOMPARE(out.records.size(), 3);
    QCOMPARE(out.records.at(0).id, QStringLiteral("SN-0001"));
    QCOMPARE(out.records.at(1).id, QStringLiteral("SN-0002"));
    QVERIFY(out.records.at(2).id.isEmpty());
    QCOMPARE(out.records.at(2).number, 3);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(out.records.at(0).members(now).value("id"), QJsonValue("SN-0001"));
    QCOMPARE(out.records.at(0).members(now).value("part"), QJsonValue("SN-0001"));
    QCOMPARE(out.records.at(2).members(now).value("id"), QJsonValue(3));
    QCOMPARE(out.records.at(2).members(now).value("part"), QJsonValue("3"));
    for (int i = 0; i < CPartAssembler::MaxIdsWaiting; ++i)
        QVERIFY(assembler.handInId(QString::number(i)));
    QVERIFY(!assembler.handInId(QStringLiteral("one too many")));
    QCOMPARE(assembler.counts().idsDropped, 1);
}

// Ids bound to images: two parts on their way at once whose results come
// in the other order (several workers) each take the id of their own
// images, where queued ids would go to the part opened first.
void tst_CPartAssembler::boundIdsFollowTheImages()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger), out.sink());
    for (const QString& camera : Cameras) {
        assembler.bindId(QStringLiteral("A"), camera, 10);
        assembler.bindId(QStringLiteral("B"), camera, 11);
    }
    for (const QString& camera : Cameras)
        assembler.offer(camera, resultOf(2, 2000), 11, 2010);
    for (const QString& camera : Cameras)
        assembler.offer(camera, resultOf(1, 1000), 10, 2020);
    QCOMPARE(out.records.size(), 2);
    QCOMPARE(out.records.at(0).key, 2);
    QCOMPARE(out.records.at(0).id, QStringLiteral("B"));
    QCOMPARE(out.records.at(1).key, 1);
    QCOMPARE(out.records.at(1).id, QStringLiteral("A"));
    for (int i = 0; i <= CPartAssembler::MaxIdsWaiting; ++i)
        assembler.bindId(QString::number(i), QStringLiteral("top"), 100 + i);
    QCOMPARE(assembler.counts().idsDropped, 1);
}

void tst_CPartAssembler::boundedOpenParts()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger), out.sink());
    for (int trigger = 0; trigger < CPartAssembler::MaxOpen + 10; ++trigger)
        assembler.offer(QStringLiteral("top"), resultOf(trigger, 100 + trigger), 0, 200 + trigger);
    QCOMPARE(assembler.openParts(), CPartAssembler::MaxOpen);
    QCOMPARE(assembler.counts().forced, 10);
    QCOMPARE(out.records.size(), 10);
    QCOMPARE(out.records.first().key, 0);
}

void tst_CPartAssembler::photoEyeStream_data()
{
    QTest::addColumn<int>("match");
    QTest::addColumn<double>("jitterMs");
    QTest::addColumn<bool>("lostMaps");
    QTest::addColumn<double>("busyMs"); // how late the host may get an image
    QTest::addColumn<bool>("stamped");  // the devices stamp their frames
    QTest::addColumn<double>("startMs"); // how late the bottom camera's first image comes
    QTest::newRow("trigger, no jitter") << int(PartDefinition::Match::Trigger) << 0.0 << true << 0.5 << false << 0.0;
    QTest::newRow("trigger, jitter of half the period")
        << int(PartDefinition::Match::Trigger) << 5.0 << true << 0.5 << false << 0.0;
    QTest::newRow("trigger, drops without lost maps")
        << int(PartDefinition::Match::Trigger) << 5.0 << false << 0.5 << false << 0.0;
    QTest::newRow("trigger, a busy host") << int(PartDefinition::Match::Trigger) << 5.0 << true << 8.0 << false << 0.0;
    QTest::newRow("time, jitter of half the period")
        << int(PartDefinition::Match::Time) << 5.0 << false << 0.5 << false << 0.0;
    // late arrivals that time alone could not tell from the next part's
    QTest::newRow("time, a busy host, stamped") << int(PartDefinition::Match::Time) << 5.0 << false << 8.0 << true << 0.0;
    // a host still starting: the first stamps alone would give the camera's
    // clock an offset that puts its first images after their parts
    QTest::newRow("time, stamped, a slow start") << int(PartDefinition::Match::Time) << 5.0 << false << 0.5 << true << 8.0;
}

// 100 parts/s for 20 s, as one photo-eye triggers three cameras: each
// trigger at n × 10 ms plus up to jitterMs, each camera's image arriving up
// to busyMs after it (one image in 20; the rest within 0.5 ms; the bottom
// camera's first ten later still, from startMs down), stamped by
// the device's clock (each of its own epoch) or not, 1 % of the side
// camera's images dropped, the results coming back out of order through
// four workers.
void tst_CPartAssembler::photoEyeStream()
{
    QFETCH(int, match);
    QFETCH(double, jitterMs);
    QFETCH(bool, lostMaps);
    QFETCH(double, busyMs);
    QFETCH(bool, stamped);
    QFETCH(double, startMs);
    const bool byTime = match == int(PartDefinition::Match::Time);
    Collected out;
    // by time the window must be narrower than half the closest two triggers' gap
    CPartAssembler assembler(definition(PartDefinition::Match(match), byTime ? 2.4 : 200, 500), out.sink());
    std::mt19937 random(20);
    std::uniform_real_distribution<double> jitter(0, jitterMs);
    std::uniform_real_distribution<double> skew(0, 500);
    std::uniform_real_distribution<double> busy(0, busyMs * 1000);
    std::uniform_real_distribution<double> processing(1000, 30'000);
    std::uniform_real_distribution<double> chance(0, 1);
    struct Delivery
    {
        int64_t atUs;
        int camera;
        int64_t trigger;
        int64_t arrivalUs;
        int64_t deviceUs;
        bool lost;
    };
    std::vector<Delivery> deliveries;
    const int parts = 2000;
    QSet<int64_t> dropped;
    for (int64_t n = 1; n <= parts; ++n) {
        const double triggerUs = 1e6 + double(n) * 10'000 + jitter(random) * 1000;
        for (int camera = 0; camera < 3; ++camera) {
            int64_t arrival = int64_t(triggerUs + 200 + (chance(random) < 0.05 ? busy(random) : skew(random)));
            if (camera == 2 && n < 10)
                arrival += int64_t(startMs * 100 * double(10 - n));
            const int64_t device = stamped ? int64_t(triggerUs) - 1'000'000 + camera * 777'777 : -1;
            if (camera == 1 && chance(random) < 0.01) {
                dropped.insert(n);
                if (lostMaps)
                    deliveries.push_back({int64_t(triggerUs) + 200'000, camera, n, 0, -1, true});
                continue;
            }
            deliveries.push_back({arrival + int64_t(processing(random)), camera, n, arrival, device, false});
        }
    }
    QVERIFY(!dropped.isEmpty());
    std::stable_sort(deliveries.begin(), deliveries.end(),
                     [](const Delivery& a, const Delivery& b) { return a.atUs < b.atUs; });
    int64_t lastExpiry = 0;
    for (const Delivery& d : deliveries) {
        // the session's timer, every 20 ms
        for (; lastExpiry + 20'000 <= d.atUs; lastExpiry += 20'000)
            assembler.expire(lastExpiry + 20'000);
        if (d.lost)
            assembler.offerLost(Cameras.at(d.camera), lostOf(d.trigger), d.atUs);
        else
            assembler.offer(Cameras.at(d.camera),
                            resultOf(byTime ? 0 : d.trigger, d.arrivalUs, "OK", d.trigger, d.deviceUs), d.trigger,
                            d.atUs);
    }
    assembler.finish();

    QCOMPARE(int(out.records.size()), parts);
    QSet<qint64> seen;
    int incomplete = 0;
    for (const PartRecord& record : out.records) {
        const QSet<qint64> truths = truthsOf(record);
        // never merged with its neighbour
        QCOMPARE(truths.size(), 1);
        const qint64 part = *truths.begin();
        // exactly once
        QVERIFY2(!seen.contains(part), qPrintable(QStringLiteral("part %1 twice").arg(part)));
        seen.insert(part);
        if (!byTime)
            QCOMPARE(record.key, part);
        if (dropped.contains(part)) {
            ++incomplete;
            QCOMPARE(record.verdict, QStringLiteral("incomplete"));
            QCOMPARE(record.missing, QStringList{QStringLiteral("side")});
            QCOMPARE(record.lost, lostMaps ? QStringList{QStringLiteral("side")} : QStringList());
        } else {
            QVERIFY2(record.complete, qPrintable(record.summary()));
        }
    }
    QCOMPARE(incomplete, int(dropped.size()));
    QCOMPARE(assembler.counts().late, 0);
    QCOMPARE(assembler.counts().duplicates, 0);
    QCOMPARE(assembler.counts().unplaced, 0);
}

void tst_CPartAssembler::recordJson()
{
    Collected out;
    CPartAssembler assembler(definition(PartDefinition::Match::Trigger), out.sink());
    assembler.offer(QStringLiteral("top"), resultOf(12, 1000, QStringLiteral("NG")), 3, 4000);
    assembler.offerLost(QStringLiteral("side"), lostOf(12), 5000);
    assembler.finish();
    QCOMPARE(out.records.size(), 1);
    const QDateTime time = QDateTime::fromString(QStringLiteral("2027-01-02T03:12:00.123Z"), Qt::ISODateWithMs);
    const QJsonObject part = out.records.first().members(time);
    QCOMPARE(part.value("part").toString(), QStringLiteral("1"));
    QCOMPARE(part.value("timestamp").toString(), QStringLiteral("2027-01-02T03:12:00.123Z"));
    QCOMPARE(part.value("name").toString(), QStringLiteral("tray"));
    QCOMPARE(part.value("id").toInt(), 1);
    QCOMPARE(part.value("number").toInt(), 1);
    QCOMPARE(part.value("match").toString(), QStringLiteral("trigger"));
    QCOMPARE(part.value("key").toInt(), 12);
    QCOMPARE(part.value("verdict").toString(), QStringLiteral("NG"));
    QCOMPARE(part.value("complete").toBool(true), false);
    QCOMPARE(part.value("missing").toArray(), (QJsonArray{"side", "bottom"}));
    QCOMPARE(part.value("lost").toArray(), QJsonArray{"side"});
    const QJsonObject cameras = part.value("cameras").toObject();
    QCOMPARE(cameras.value("top").toObject().value("verdict").toString(), QStringLiteral("NG"));
    QCOMPARE(cameras.value("top").toObject().value("number").toInt(), 3);
    QCOMPARE(cameras.value("top").toObject().value("defect_count").toInt(), 1);
    QCOMPARE(cameras.value("side").toObject().value("state").toString(), QStringLiteral("lost"));
    QCOMPARE(cameras.value("bottom").toObject().value("state").toString(), QStringLiteral("missing"));
    QCOMPARE(part.value("first_arrival_monotonic_us").toInt(), 1000);
    QCOMPARE(part.value("last_result_monotonic_us").toInt(), 4000);
    QCOMPARE(part.value("duration_ms").toDouble(), 3.0);
    QVERIFY(!part.value("timestamp").toString().isEmpty());
    QCOMPARE(out.records.first().summary(), QStringLiteral("tray 1 NG (top NG, side lost, bottom missing)"));
}

QTEST_GUILESS_MAIN(tst_CPartAssembler)
#include "tst_cpartassembler.moc"
