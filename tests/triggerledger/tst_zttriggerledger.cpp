// ztTriggerLedger fed by hand: software triggers matched to images or lost
// at their timeout, gaps in a device's trigger counts and frame ids, the
// bounds on what it keeps and logs, and the lost maps it delivers.
#include "camera/ztTriggerLedger.h"
#include "core/ztCallBackFunc.h"

#include "MessageCapture.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

using Clock = ztTriggerLedger::Clock;

// The one camera key of these tests. delivered() filters on it, so a record under another key
// would go unnoticed here.
const QByteArray kKey = "side";

// Fills the three fields and sets the matching bits in present. The default kind is a line
// trigger; the table of hardwareGaps passes encoder and software kinds through the same helper.
CameraFrameInfo hardwareFrame(uint64_t trigger, uint64_t frameId,
                              int32_t kind = CameraFrameInfo::LineTrigger)
{
    CameraFrameInfo info;
    info.present = CameraFrameInfo::Trigger | CameraFrameInfo::TriggerCount | CameraFrameInfo::FrameId;
    info.trigger = kind;
    info.triggerCount = trigger;
    info.frameId = frameId;
    return info;
}

// Sets no TriggerCount bit, so a loss in a series of these frames can show only as a gap in the
// frame ids.
CameraFrameInfo freeRunFrame(uint64_t frameId)
{
    CameraFrameInfo info;
    info.present = CameraFrameInfo::Trigger | CameraFrameInfo::FrameId;
    info.trigger = CameraFrameInfo::FreeRun;
    info.frameId = frameId;
    return info;
}

} // namespace

// Each test builds its own ledger, so trigger numbers start at 1 and counts at 0 every time. Only
// the result callback and the list it fills are shared between tests.
class tst_ztTriggerLedger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void softwareTriggerEndsAsImage();
    void softwareTriggerTimesOut();
    void softwareTriggerNotSent();
    void waitingIsBounded();
    void hardwareGaps_data();
    void hardwareGaps();
    void frameIdGapOfFreeRun();
    void restartForgetsTheCounts();
    void logIsBounded();

private:
    // The lost maps delivered so far, after the posted deliveries ran.
    QList<QVariantMap> delivered();

    // What the callback received since init() last cleared it, whatever its key or content, in
    // order of delivery.
    QList<QPair<QString, QVariantMap>> m_results;
};

void tst_ztTriggerLedger::initTestCase()
{
    // Registered once for the whole run. The lambda writes into this object, which outlives the
    // tests because QTEST_GUILESS_MAIN holds it until they are done.
    QVERIFY(ztCallBackFunc::instance()->setAlgorithmResultFunc(
        [this](const QString& key, const QVariantMap& map) { m_results.append({key, map}); }));
}

void tst_ztTriggerLedger::init()
{
    // Deliveries the previous test left posted have to run before the list is cleared; the other
    // way round they would land in this test's results.
    QCoreApplication::sendPostedEvents();
    m_results.clear();
}

QList<QVariantMap> tst_ztTriggerLedger::delivered()
{
    // No event loop runs inside a test body, so posted deliveries wait until they are sent by hand
    // here.
    QCoreApplication::sendPostedEvents();
    QList<QVariantMap> lost;
    for (const auto& result : qAsConst(m_results)) {
        if (result.first == QString::fromLatin1(kKey) && result.second.contains(ztTriggerLedger::Key))
            lost.append(result.second.value(ztTriggerLedger::Key).toMap());
    }
    // The list grows over the whole test: a second call returns the earlier records again. That is
    // why callers compare total sizes or look at last().
    return lost;
}

void tst_ztTriggerLedger::softwareTriggerEndsAsImage()
{
    ztTriggerLedger ledger;
    // Every time the ledger sees in this test derives from this one point, so the outcome doesn't
    // depend on how fast the test runs and nothing has to sleep.
    const Clock::time_point t0 = Clock::now();
    ledger.triggerSent(kKey, t0);
    ledger.triggerSent(kKey, t0);
    // a camera that tells nothing of its frames: its images end the triggers in order
    ledger.frameArrived(kKey, nullptr, true, t0);
    // Of the three frameArrived calls only two pass true, and the image count expected below is 2:
    // a call with false adds no image and ends no trigger.
    ledger.frameArrived(kKey, nullptr, false, t0); // a further band of that image
    // This frame names its trigger kind but gives no count or frame id, which is enough to end the
    // second waiting trigger.
    CameraFrameInfo software;
    software.present = CameraFrameInfo::Trigger;
    software.trigger = CameraFrameInfo::SoftwareTrigger;
    ledger.frameArrived(kKey, &software, true, t0);
    // One second is well past the default 200 ms, so a trigger still waiting would be reported
    // lost by this tick.
    ledger.tick(t0 + std::chrono::seconds(1));
    QVERIFY(delivered().isEmpty());
    const ztTriggerLedger::Counts counts = ledger.counts(kKey);
    QCOMPARE(counts.triggers, uint64_t(2));
    QCOMPARE(counts.images, uint64_t(2));
    QCOMPARE(counts.lostTriggers, uint64_t(0));
}

void tst_ztTriggerLedger::softwareTriggerTimesOut()
{
    MessageCapture messages;
    ztTriggerLedger ledger;
    const Clock::time_point t0 = Clock::now();
    ledger.triggerSent(kKey, t0);
    // an image of the camera's free run ends no software trigger
    const CameraFrameInfo free = freeRunFrame(1);
    ledger.frameArrived(kKey, &free, true, t0 + std::chrono::milliseconds(10));
    // The limit is inclusive: at 199 ms the trigger still waits, at exactly 200 ms it is lost.
    ledger.tick(t0 + std::chrono::milliseconds(199));
    QVERIFY(delivered().isEmpty());
    ledger.tick(t0 + std::chrono::milliseconds(200));
    const QList<QVariantMap> lost = delivered();
    QCOMPARE(lost.size(), 1);
    QCOMPARE(lost[0].value("camera").toString(), QStringLiteral("side"));
    QCOMPARE(lost[0].value("kind").toString(), QStringLiteral("trigger"));
    QCOMPARE(lost[0].value("trigger").toLongLong(), qint64(1));
    QCOMPARE(lost[0].value("count").toLongLong(), qint64(1));
    QCOMPARE(lost[0].value("source").toString(), QStringLiteral("software"));
    QCOMPARE(lost[0].value("reason").toString(), QStringLiteral("no image after 200 ms"));
    // The record carries the time handed to triggerSent, in microseconds of the clock's own epoch,
    // not the time the loss was found.
    QCOMPARE(lost[0].value("sent_monotonic_us").toLongLong(),
             qint64(std::chrono::duration_cast<std::chrono::microseconds>(t0.time_since_epoch()).count()));
    const QVariantMap totals = lost[0].value("totals").toMap();
    QCOMPARE(totals.value("triggers").toLongLong(), qint64(1));
    // The free-run image that arrived at 10 ms isn't counted, so triggers = images + lost_triggers
    // holds as 1 = 0 + 1.
    QCOMPARE(totals.value("images").toLongLong(), qint64(0));
    QCOMPARE(totals.value("lost_triggers").toLongLong(), qint64(1));
    QCOMPARE(messages.count(QtWarningMsg, QStringLiteral("trigger 1 of camera side: no image after 200 ms")), 1);

    // the timeout is the ledger's setting
    ledger.setTimeoutMs(50);
    // Sent at t0 again, so a tick at t0 + 50 ms is earlier than the 200 ms tick above. It works
    // because a trigger's age is taken from its own sending time.
    ledger.triggerSent(kKey, t0);
    ledger.tick(t0 + std::chrono::milliseconds(50));
    QCOMPARE(delivered().last().value("reason").toString(), QStringLiteral("no image after 50 ms"));
    // Zero doesn't switch the timeout off; it brings back the default.
    ledger.setTimeoutMs(0);
    QCOMPARE(ledger.timeoutMs(), ztTriggerLedger::DefaultTimeoutMs);
}

void tst_ztTriggerLedger::softwareTriggerNotSent()
{
    ztTriggerLedger ledger;
    ledger.triggerSent(kKey);
    // Withdraws the trigger just sent and reports it lost at once, without a tick. The caller's
    // text becomes the record's reason word for word.
    ledger.triggerNotSent(kKey, QStringLiteral("not sent: the camera was busy"));
    const QList<QVariantMap> lost = delivered();
    QCOMPARE(lost.size(), 1);
    QCOMPARE(lost[0].value("reason").toString(), QStringLiteral("not sent: the camera was busy"));
    // nothing waits for an image any more
    ledger.tick(Clock::now() + std::chrono::seconds(1));
    QCOMPARE(delivered().size(), 1);
    QCOMPARE(ledger.counts(kKey).lostTriggers, uint64_t(1));
}

// When more than MaxWaiting triggers are outstanding, each further one pushes out the oldest.
// Three too many therefore lose triggers 1, 2 and 3 before any tick, and the rest stay until their
// timeout.
void tst_ztTriggerLedger::waitingIsBounded()
{
    ztTriggerLedger ledger;
    const Clock::time_point t0 = Clock::now();
    for (size_t i = 0; i < ztTriggerLedger::MaxWaiting + 3; ++i)
        ledger.triggerSent(kKey, t0);
    const QList<QVariantMap> lost = delivered();
    QCOMPARE(lost.size(), 3);
    QCOMPARE(lost[0].value("trigger").toLongLong(), qint64(1));
    QCOMPARE(lost[2].value("trigger").toLongLong(), qint64(3));
    // The MaxWaiting triggers still held time out here. With the 3 pushed out earlier that makes
    // one record for each trigger sent, so none is lost twice or forgotten.
    ledger.tick(t0 + std::chrono::seconds(1));
    QCOMPARE(delivered().size(), int(ztTriggerLedger::MaxWaiting) + 3);
    const ztTriggerLedger::Counts counts = ledger.counts(kKey);
    QCOMPARE(counts.triggers, uint64_t(ztTriggerLedger::MaxWaiting + 3));
    QCOMPARE(counts.lostTriggers, counts.triggers);
}

// Each row is a run of frames given as two parallel lists, trigger counts and frame ids. Rows that
// expect no record leave lastCount and reason at 0 and empty, and the test doesn't read them.
void tst_ztTriggerLedger::hardwareGaps_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<int>>("triggers"); // of the frames, in order
    QTest::addColumn<QList<int>>("frameIds");
    QTest::addColumn<QList<int>>("lostTriggers"); // the first of each record
    QTest::addColumn<int>("lastCount");           // the last record's count
    QTest::addColumn<QString>("reason");          // of the last record
    QTest::addColumn<int>("lostImages");

    const int line = CameraFrameInfo::LineTrigger;
    QTest::newRow("none") << line << QList<int>{5, 6, 7} << QList<int>{1, 2, 3} << QList<int>{} << 0 << QString() << 0;
    // A repeated count is no loss: 5, 5, 5, 6 has no number missing between 5 and 6.
    QTest::newRow("bands of one trigger") << line << QList<int>{5, 5, 5, 6} << QList<int>{1, 2, 3, 4} << QList<int>{}
                                          << 0 << QString() << 0;
    // From 5 to 8 the counts 6 and 7 are absent, each giving a record of its own. The frame ids 1
    // and 2 are adjacent, so the device took no image for them.
    QTest::newRow("missed") << line << QList<int>{5, 8} << QList<int>{1, 2} << QList<int>{6, 7} << 1
                            << QStringLiteral("the device counted the trigger and took no image") << 0;
    // Here id 2 is absent along with trigger 6: the image was taken but never arrived, which adds
    // one to the lost images as well.
    QTest::newRow("dropped") << line << QList<int>{5, 7} << QList<int>{1, 3} << QList<int>{6} << 1
                             << QStringLiteral("no image; frame id 2 never came") << 1;
    // Triggers 6, 7 and 8 are gone but only ids 2 and 3, so the two gaps needn't be equal in size.
    // Three triggers are lost and two images.
    QTest::newRow("encoder") << int(CameraFrameInfo::EncoderTrigger) << QList<int>{5, 9} << QList<int>{1, 4}
                             << QList<int>{6, 7, 8} << 1 << QStringLiteral("no image; frame ids 2 to 3 never came") << 2;
    // A large gap gives one record instead of 999: it starts at trigger 6 and its count is 1005 -
    // 5 - 1 = 999.
    QTest::newRow("counter jumped") << line << QList<int>{5, 1005} << QList<int>{1, 2} << QList<int>{6} << 999
                                    << QStringLiteral("the device counted the trigger and took no image") << 0;
    // A count that falls, here 500 to 3, is taken as a new start of the device's counter, and the
    // frame id falling from 70 to 1 likewise. Neither is reported as a loss.
    QTest::newRow("counter began again") << line << QList<int>{500, 3, 4} << QList<int>{70, 1, 2} << QList<int>{}
                                         << 0 << QString() << 0;
    // a software trigger's count is the library's to keep, not the device's
    QTest::newRow("software counts") << int(CameraFrameInfo::SoftwareTrigger) << QList<int>{1, 4} << QList<int>{1, 2}
                                     << QList<int>{} << 0 << QString() << 0;
}

void tst_ztTriggerLedger::hardwareGaps()
{
    QFETCH(int, kind);
    QFETCH(QList<int>, triggers);
    QFETCH(QList<int>, frameIds);
    QFETCH(QList<int>, lostTriggers);
    QFETCH(int, lastCount);
    QFETCH(QString, reason);
    QFETCH(int, lostImages);
    ztTriggerLedger ledger;
    for (int i = 0; i < triggers.size(); ++i) {
        const CameraFrameInfo info = hardwareFrame(uint64_t(triggers[i]), uint64_t(frameIds[i]), kind);
        // Every frame is passed with true, so in the row with repeated triggers the equal counts
        // alone keep the frames together.
        ledger.frameArrived(kKey, &info, true);
    }
    const QList<QVariantMap> lost = delivered();
    QList<int> firsts;
    for (const QVariantMap& l : lost) {
        QCOMPARE(l.value("kind").toString(), QStringLiteral("trigger"));
        firsts.append(l.value("trigger").toInt());
    }
    QCOMPARE(firsts, lostTriggers);
    const ztTriggerLedger::Counts counts = ledger.counts(kKey);
    if (!lost.isEmpty()) {
        QCOMPARE(lost.last().value("count").toInt(), lastCount);
        QCOMPARE(lost.last().value("reason").toString(), reason);
        QCOMPARE(lost.last().value("source").toString(),
                 QString::fromLatin1(kind == CameraFrameInfo::EncoderTrigger ? "encoder" : "line"));
        // The totals inside the last record already include that record's own loss, so they equal
        // the ledger's final count.
        QCOMPARE(lost.last().value("totals").toMap().value("lost_triggers").toULongLong(), counts.lostTriggers);
    }
    QCOMPARE(counts.lostImages, uint64_t(lostImages));
    // Holds for every row: a counted trigger ends either as an image or as lost.
    QCOMPARE(counts.images + counts.lostTriggers, counts.triggers);
}

void tst_ztTriggerLedger::frameIdGapOfFreeRun()
{
    MessageCapture messages;
    ztTriggerLedger ledger;
    // Between 2 and 6 the ids 3, 4 and 5 are absent, between 7 and 9 only 8. That makes two
    // records, with counts 3 and 1, and 4 lost images in total.
    for (uint64_t id : {1, 2, 6, 7, 9}) {
        const CameraFrameInfo info = freeRunFrame(id);
        ledger.frameArrived(kKey, &info, true);
    }
    const QList<QVariantMap> lost = delivered();
    QCOMPARE(lost.size(), 2);
    QCOMPARE(lost[0].value("kind").toString(), QStringLiteral("images"));
    QCOMPARE(lost[0].value("frame_id").toLongLong(), qint64(3));
    QCOMPARE(lost[0].value("count").toLongLong(), qint64(3));
    // Free-run frames have no trigger number, so the key is left out of the record altogether.
    QVERIFY(!lost[0].contains("trigger"));
    QCOMPARE(lost[1].value("count").toLongLong(), qint64(1));
    QCOMPARE(ledger.counts(kKey).lostImages, uint64_t(4));
    QCOMPARE(ledger.counts(kKey).triggers, uint64_t(0));
    // The log has a wording for several ids and one for a single id; the two gaps cover both.
    QCOMPARE(messages.count(QtWarningMsg,
                            QStringLiteral("frame ids 3 to 5 of camera side: 3 images the device took never came")),
             1);
    QCOMPARE(messages.count(QtWarningMsg, QStringLiteral("frame id 8 of camera side: an image the device took never came")),
             1);
}

void tst_ztTriggerLedger::restartForgetsTheCounts()
{
    ztTriggerLedger ledger;
    const CameraFrameInfo before = hardwareFrame(10, 4);
    ledger.frameArrived(kKey, &before, true);
    // the camera was stopped while triggers passed
    ledger.restart(kKey);
    // Without the restart, going from 10 to 90 would report 79 lost triggers. The restart drops
    // the last count seen but keeps the totals, which go on to 2.
    const CameraFrameInfo after = hardwareFrame(90, 5);
    ledger.frameArrived(kKey, &after, true);
    QVERIFY(delivered().isEmpty());
    QCOMPARE(ledger.counts(kKey).triggers, uint64_t(2));
    QCOMPARE(ledger.counts(kKey).images, uint64_t(2));
}

void tst_ztTriggerLedger::logIsBounded()
{
    MessageCapture messages;
    ztTriggerLedger ledger;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < 30; ++i)
        ledger.triggerSent(kKey, t0);
    // All 30 triggers time out in this one tick, so their log lines compete for the same second.
    ledger.tick(t0 + std::chrono::milliseconds(500));
    // every record is delivered, a few are logged one by one
    QCOMPARE(delivered().size(), 30);
    QCOMPARE(messages.countContaining(QtWarningMsg, QStringLiteral(" of camera side: no image after 200 ms")),
             ztTriggerLedger::LinesPerSecond);
    // This is 1.1 s after the losses, so the second is over and the held-back lines are summed up:
    // 30 losses less the 20 in the message leaves 10 logged singly.
    ledger.tick(t0 + std::chrono::milliseconds(1600));
    QCOMPARE(messages.count(QtWarningMsg, QStringLiteral("20 more lost triggers or images of camera side in a "
                                                         "second, not logged one by one")),
             1);
}

// Gives the tests a QCoreApplication without a GUI, which the posted deliveries need.
QTEST_GUILESS_MAIN(tst_ztTriggerLedger)
#include "tst_zttriggerledger.moc"
