// A camera is never destroyed while another thread is inside one of its
// calls: the command thread drives a camera that the host's thread keeps
// removing and inserting, while the camera streams frames into the pool.
// Under AddressSanitizer a camera or record freed too early is a use after
// free; here the counts must add up.
#include "TempWorkDir.h"
#include "TestCamControl.h"

#include "camera/CCameraPool.h"
#include "camera/ztCameraConfig.h"
#include "core/QFunctionTransfer.h"
#include "image/ztCameraImage.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

class tst_CameraLifetime : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void removeAndInsertUnderCalls();

private:
    std::unique_ptr<TempWorkDir> m_dir;
    TestCamControl* m_cam = nullptr;
};

void tst_CameraLifetime::initTestCase()
{
    m_dir = std::make_unique<TempWorkDir>();
    QVERIFY(m_dir->isValid());
    QFunctionTransfer::instance();
    ztCameraConfig::instance();
    m_cam = testCamControl();
    QVERIFY2(m_cam, "vxCam_250 not found through LD_LIBRARY_PATH");
}

void tst_CameraLifetime::removeAndInsertUnderCalls()
{
    const QString key = QStringLiteral("K");
    CameraRecord rec;
    rec.key = key;
    rec.type = 250;
    rec.height = 16;
    TestCamStream stream;
    stream.frame.width = 64;
    stream.frame.lines = 4;
    stream.intervalMs = 1;
    m_cam->setStream(key, stream);

    CCameraPool pool;
    QVERIFY(pool.IInsertCamera(key, rec));
    // frames flow before the churn starts, which may leave them little room
    QTRY_VERIFY_WITH_TIMEOUT(m_cam->counts(key).framesPushed > 0, 10000);

    std::atomic<bool> stop{false};
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    std::thread command([&] {
        while (!stop) {
            const bool ok[] = {pool.IOpenCamera(key, false), pool.IStartCamera(key),
                               pool.IStopCamera(key), pool.ICloseCamera(key)};
            for (bool one : ok)
                ++(one ? succeeded : failed);
        }
    });

    int cycles = 0;
    int failedCycles = 0; // checked once the command thread has ended
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        const bool removed = pool.IRemoveCamera(key);
        const bool recordGone = !ztCameraConfig::instance()->cameraRecord(key);
        const bool inserted = pool.IInsertCamera(key, rec);
        if (!removed || !recordGone || !inserted)
            ++failedCycles;
        while (ztCameraImage* image = pool.IPopCameraImage())
            pool.IFreeCameraImage(image);
        QCoreApplication::sendPostedEvents();
        ++cycles;
    }
    stop = true;
    command.join();
    pool.IDestroyCameras();
    while (ztCameraImage* image = pool.IPopCameraImage())
        pool.IFreeCameraImage(image);

    qInfo("%d remove and insert cycles; %d calls reached a camera, %d found none", cycles,
          succeeded.load(), failed.load());
    QCOMPARE(failedCycles, 0);
    QVERIFY(cycles >= 20);
    QVERIFY(succeeded > 0);
    QCOMPARE(m_cam->liveCameras(), 0);
    QCOMPARE(m_cam->totalDeleted(), m_cam->totalCreated());
    QCOMPARE(m_cam->totalCreated(), cycles + 1);
    QCOMPARE(pool.intakeCounters().framesMalformed, uint64_t(0));
    m_cam->stopStream(key);
}

QTEST_GUILESS_MAIN(tst_CameraLifetime)
#include "tst_cameralifetime.moc"
