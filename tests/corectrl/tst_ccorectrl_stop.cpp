// The controller's stop: the workers are stopped all at once, the stop waits
// only for the images the algorithm has, says so while one takes long, and
// what is still queued is discarded and counted. Cameras are the test camera
// vxCam_250, the algorithm is algo_hang, which holds every image as long as
// the test says.
#include "CoreCtrlTest.h"
#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"
#include "TestAlgorithmControl.h"

#include "core/CCoreCtrl.h"
#include "core/ztCoreConfig.h"
#include "processing/ztThread.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

int processCalls()
{
    return algorithmControl().value(QStringLiteral("processCalls")).toInt();
}

int inProgress()
{
    return algorithmControl().value(QStringLiteral("inProgress")).toInt();
}

void setHang(int ms)
{
    algorithmControl(QVariantMap{{QStringLiteral("hangMs"), ms}});
}

// The critical lines of the stop's wait that name camera key.
QStringList slowStopReports(const MessageCapture& capture, const QString& key)
{
    QStringList reports;
    for (const MessageCapture::Message& message : capture.messages()) {
        if (message.type == QtCriticalMsg && message.text.contains(QStringLiteral("camera ") + key + QLatin1Char(' ')))
            reports.append(message.text);
    }
    return reports;
}

} // namespace

class tst_CCoreCtrlStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stopWaitsOnlyForImagesInProgress();
    void slowImageIsReportedWhileStopWaits();
    void idleWorkersStopAtOnce();
    void queuedImagesAreDiscardedAtStop();
    void usableAlgorithmStartsWithoutWarning();
    void stopGivesUpOnCameraInSlowOpen();

private:
    std::unique_ptr<CCoreCtrl> makeController(int imageThreads);

    std::unique_ptr<TempWorkDir> m_dir;
    TestCamControl* m_cam = nullptr;
};

void tst_CCoreCtrlStop::initTestCase()
{
    m_dir.reset(new TempWorkDir);
    QVERIFY(m_dir->isValid());
    m_cam = testCamControl();
    QVERIFY2(m_cam, "vxCam_250 not on the library path");
    QVERIFY2(algorithmControl().contains(QStringLiteral("processCalls")), "algo_hang not on the library path");
    recordAlgorithmResults();
}

void tst_CCoreCtrlStop::init()
{
    m_cam->reset();
    setHang(0);
    QVERIFY(m_dir->writeFile(QStringLiteral("config/camera.json"), kCameraJson));
    // results an earlier test's images published are delivered before the clear
    QVERIFY(waitForDeliveries());
    deliveredResults().clear();
}

void tst_CCoreCtrlStop::cleanup()
{
    // a failed test must not leave a controller waiting out a long hang
    m_cam->releaseHeld();
    setHang(0);
    algorithmControl(QVariantMap{{QStringLiteral("release"), true}});
}

std::unique_ptr<CCoreCtrl> tst_CCoreCtrlStop::makeController(int imageThreads)
{
    if (!m_dir->writeFile(QStringLiteral("config/corectrl.json"), coreSettings(imageThreads)))
        return nullptr;
    std::unique_ptr<CCoreCtrl> core(new CCoreCtrl);
    core->IReloadConfig();
    return core;
}

// Two workers hold an image each, two more wait: the stop lasts about one
// hang, and no worker takes a waiting image once it has begun.
void tst_CCoreCtrlStop::stopWaitsOnlyForImagesInProgress()
{
    const int hangMs = 2000;
    setHang(hangMs);
    std::unique_ptr<CCoreCtrl> core = makeController(2);
    QVERIFY(core);
    QCOMPARE(core->IStart(), 2);
    const int callsBefore = processCalls();
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(m_cam->pushFrame(kCam1, smallFrame(i)), 0);
        QCOMPARE(m_cam->pushFrame(kCam2, smallFrame(10 + i)), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(inProgress(), 2, 10000);

    MessageCapture capture;
    QElapsedTimer timer;
    timer.start();
    core->IStop();
    const qint64 stopMs = timer.elapsed();

    QCOMPARE(processCalls() - callsBefore, 2);
    QCOMPARE(inProgress(), 0);
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("2 images discarded at stop")), 1);
    // one worker after the other, each taking a further image, takes two hangs
    QVERIFY2(stopMs < hangMs * 3 / 2, qPrintable(QString::number(stopMs)));
    // the two images in progress were finished and published
    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), 2);
}

// While the stop waits for an image that stays with the algorithm, a critical
// line names its camera and how long it has been there, and the stop keeps
// waiting until the algorithm lets go.
void tst_CCoreCtrlStop::slowImageIsReportedWhileStopWaits()
{
    setHang(60000);
    std::unique_ptr<CCoreCtrl> core = makeController(2);
    QVERIFY(core);
    QCOMPARE(core->IStart(), 2);
    QCOMPARE(m_cam->pushFrame(kCam1, smallFrame(1)), 0);
    QCOMPARE(m_cam->pushFrame(kCam2, smallFrame(2)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(inProgress(), 2, 10000);

    MessageCapture capture;
    QElapsedTimer timer;
    timer.start();
    // the stop blocks the host's thread, where it must be called; this
    // thread watches the log meanwhile, and lets the algorithm go
    std::atomic<bool> stopped{false};
    bool reported = false;
    qint64 reportMs = 0;
    bool stillWaiting = false;
    std::thread watcher([&] {
        const auto bothReported = [&capture] {
            return !slowStopReports(capture, kCam1).isEmpty() && !slowStopReports(capture, kCam2).isEmpty();
        };
        while (!(reported = bothReported()) && timer.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reportMs = timer.elapsed();
        stillWaiting = !stopped;
        algorithmControl(QVariantMap{{QStringLiteral("release"), true}});
    });
    core->IStop();
    stopped = true;
    watcher.join();

    QVERIFY(reported);
    QVERIFY(stillWaiting);
    // first said after a few seconds, not at once
    QVERIFY2(reportMs >= 2000, qPrintable(QString::number(reportMs)));
    const QRegularExpression line(QStringLiteral(
        "^Stop waits for the algorithm: an image of camera cam[12] has been with it for \\d+ s - "
        "CCoreCtrl::waitImageThreads$"));
    for (const QString& key : {kCam1, kCam2}) {
        const QStringList reports = slowStopReports(capture, key);
        QVERIFY(!reports.isEmpty());
        for (const QString& report : reports)
            QVERIFY2(line.match(report).hasMatch(), qPrintable(report));
    }
    QCOMPARE(inProgress(), 0);
    QVERIFY(core->imageThreads().isEmpty());
}

// Idle workers are woken by the stop instead of each sleeping out its pause
// in turn (128 pauses of up to 25 ms one after the other: 1.6 s on average).
// The worker count is capped per start; every start adds its workers.
void tst_CCoreCtrlStop::idleWorkersStopAtOnce()
{
    const int workers = 128;
    std::unique_ptr<CCoreCtrl> core = makeController(ztCoreConfig::maxImageThreads());
    QVERIFY(core);
    while (core->imageThreads().size() < workers)
        QVERIFY(core->IStart() > 0);
    QElapsedTimer timer;
    timer.start();
    core->IStop();
    const qint64 stopMs = timer.elapsed();
    QVERIFY(core->imageThreads().isEmpty());
    QVERIFY2(stopMs < 800, qPrintable(QString::number(stopMs)));
}

// Images still queued at the stop are freed and counted; the next run does
// not see them.
void tst_CCoreCtrlStop::queuedImagesAreDiscardedAtStop()
{
    // one worker: images are processed in queue order
    std::unique_ptr<CCoreCtrl> core = makeController(1);
    QVERIFY(core);
    QCOMPARE(core->IStart(), 1);
    core->IStopImageThreads();
    const int callsBefore = processCalls();
    for (int i = 0; i < 5; ++i)
        QCOMPARE(m_cam->pushFrame(kCam1, smallFrame(i)), 0);

    MessageCapture capture;
    core->IStop();
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("5 images discarded at stop")), 1);
    QCOMPARE(processCalls(), callsBefore);

    QCOMPARE(core->IStart(), 1);
    QCOMPARE(m_cam->pushFrame(kCam2, smallFrame(20)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), 1, 10000);
    // an image of the earlier run would have been queued ahead of this one
    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), 1);
    QCOMPARE(deliveredResults().at(0).key, kCam2);
    QCOMPARE(processCalls(), callsBefore + 1);

    // nothing queued, nothing said
    core->IStop();
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("discarded at stop")), 1);
}

void tst_CCoreCtrlStop::usableAlgorithmStartsWithoutWarning()
{
    MessageCapture capture;
    std::unique_ptr<CCoreCtrl> core = makeController(1);
    QVERIFY(core);
    QCOMPARE(core->IStart(), 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("will not be inspected")), 0);
}

// A queued open that does not return: the host's setter of that camera is
// refused instead of waiting for it, the stop gives the camera up instead of
// waiting for it, and the camera is stopped, closed and destroyed in the
// command thread once the open returns.
void tst_CCoreCtrlStop::stopGivesUpOnCameraInSlowOpen()
{
    std::unique_ptr<CCoreCtrl> core = makeController(1);
    QVERIFY(core);
    QCOMPARE(core->IStart(), 1);
    const int opens = m_cam->counts(kCam1).open;
    m_cam->setOutcome(TestCamOp::Open, TestCamOutcome::Hold, kCam1);
    QVERIFY(core->IOpenCameraAsync(kCam1));
    QTRY_COMPARE_WITH_TIMEOUT(m_cam->counts(kCam1).open, opens + 1, 10000);

    MessageCapture capture;
    const int exposure = 100;
    QVERIFY(!core->ISetCameraExposure(kCam1, &exposure));
    QVERIFY(!core->ISetCameraFlag(kCam1, true));
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("camera cam1 is busy in IOpen since ")), 2);
    core->IStop();
    QCOMPARE(capture.countContaining(QtCriticalMsg, QStringLiteral("Stop gives up on camera cam1, busy in IOpen since ")),
             1);
    QVERIFY(core->imageThreads().isEmpty());
    QCOMPARE(m_cam->counts(kCam2).deleted, 1);
    QCOMPARE(m_cam->liveCameras(), 1);

    m_cam->releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(m_cam->liveCameras(), 0, 10000);
    const TestCamCounts counts = m_cam->counts(kCam1);
    QCOMPARE(counts.deleted, 1);
    const QStringList events = m_cam->events().filter(QRegularExpression(QStringLiteral(" cam1$")));
    QCOMPARE(events.mid(events.lastIndexOf(QStringLiteral("open cam1"))),
             (QStringList{"open cam1", "stop cam1", "close cam1", "delete cam1"}));
    QCOMPARE(core->IStart(), 1);
    QCOMPARE(m_cam->liveCameras(), 2);
}

QTEST_GUILESS_MAIN(tst_CCoreCtrlStop)
#include "tst_ccorectrl_stop.moc"
