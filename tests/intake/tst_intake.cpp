// The frame intake of the camera pool: assembly of frames into images, the
// queue and its limit, the deliveries to the host and their order, and the
// frames a faulty camera may push.
#include "FrameBuilder.h"
#include "IntakeQueue.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"
#include "TestCamControl.h"

#include "camera/CCameraPool.h"
#include "camera/ztCameraConfig.h"
#include "core/QFunctionTransfer.h"
#include "core/ztCallBackFunc.h"
#include "image/ztCameraImage.h"
#include "image/ztImageBufferPool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <climits>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// The assembly table has QList<int> columns, and test data is stored by meta-type, so the type has
// to be known there.
Q_DECLARE_METATYPE(QList<int>)

namespace {

using U = uint64_t;

// What the host's callbacks saw. The callbacks are registered once per
// process and stay, so they report here and ask here how to behave.
struct Host
{
    enum VariantMode { Value, ThrowStd, ThrowInt };

    // Guards the lists and duringVariant, which camera threads and the host's thread both use.
    // variantMode is atomic, so hostVariant reads it without the lock.
    std::mutex mutex;
    QStringList events;
    QStringList shownKeys;
    QList<QImage> shownImages;
    QList<QThread*> showThreads;
    QList<QThread*> variantThreads;
    std::function<void()> duringVariant; // run inside ImageVariantFunc, pushing thread
    std::atomic<int> variantMode{Value};

    void event(const QString& e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.append(e);
    }
    // Returns a copy, so that a test can compare the events after the lock is released.
    QStringList eventList()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    int shownCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return shownKeys.size();
    }
    // Emptying shownImages also lets go of the pixels behind the displays, which is what
    // imageMemoryReused counts on. Going back to Value keeps a throwing mode out of the next test,
    // since the callbacks themselves stay registered.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
        shownKeys.clear();
        shownImages.clear();
        showThreads.clear();
        variantThreads.clear();
        duringVariant = nullptr;
        variantMode = Value;
    }
};

Host host;

// Plays the host that is asked for an image's value, in whichever thread pushed the frame. The
// function to run is copied under the lock but called without it: it may deliver a display, and
// the display callback locks the same mutex, which is not recursive. The two events around the
// call show what happened while the pool was waiting for the answer.
QVariant hostVariant(int cameraId)
{
    host.event(QStringLiteral("variant"));
    std::function<void()> during;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        during = host.duringVariant;
        host.variantThreads.append(QThread::currentThread());
    }
    if (during)
        during();
    host.event(QStringLiteral("variant done"));
    switch (host.variantMode.load()) {
    case Host::ThrowStd:
        throw std::runtime_error("host failure");
    case Host::ThrowInt:
        throw 7;
    default:
        // The offset makes the value tell which camera was asked: id 4 gives 1004, id 6 gives
        // 1006.
        return QVariant(cameraId + 1000);
    }
}

void registerVariant()
{
    ztCallBackFunc::instance()->setImageVariantFunc(&hostVariant);
}

// Records each display together with the thread it arrived in. The stored QImage shares the pixels
// of the camera image, so their memory stays in use until host.clear(). The callback outlives the
// test that registers it and therefore touches nothing but the global host.
void registerShow()
{
    ztCallBackFunc::instance()->setShowImageFunc([](const QString& key, QImage image) {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.events.append(QStringLiteral("show ") + key);
        host.shownKeys.append(key);
        host.shownImages.append(image);
        host.showThreads.append(QThread::currentThread());
    });
}

// firstRow picks where in the builder's pattern the band begins. Bands built with 0, 10 and 20
// join into one unbroken pattern, so a band that lands on the wrong rows is found by firstBadRow.
CameraFrame* grey(FrameBuilder& builder, int width, int lines, int seed = 0, int firstRow = 0)
{
    return builder.build(width, lines, 8, PixelFormat::GRAY8, seed, firstRow);
}

// The image's pixel rows against the frame builder's pattern rows firstRow...
int firstBadRow(const ztCameraImage* image, int bytes, int seed, int firstRow = 0)
{
    // The stride is taken from the image because its rows may be padded beyond the pixels; bytes
    // is the part of a row that carries pattern. A result of -1 means that no row differs.
    const QImage& pixels = *image->image;
    return FrameBuilder::checkRows(pixels.constBits(), pixels.bytesPerLine(), pixels.height(),
                                   bytes, firstRow, seed);
}

} // namespace

// Each test makes a CCameraPool of its own, pushes pattern bands into it and compares what comes
// out of the queue, the counters and the log. A band that completes an image has its display
// posted first, then the host is asked for the image's value, and then the image is queued and the
// hook called. The callbacks, the delivery object, the configuration and the image memory belong
// to the process, so the tests are not independent of one another: init() and cleanup() settle
// what is left over, and counters of the process are compared with a value taken beforehand.
class tst_Intake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void missingCallbacks();
    void queueLimit_data();
    void queueLimit();
    void nullFrameAtLimit();
    void framesWithoutRecord();
    void assembly_data();
    void assembly();
    void refusedFrameNotAssembled();
    void discard_data();
    void discard();
    void popOrder();
    void deliveryOrder();
    void throwingVariant_data();
    void throwingVariant();
    void pixels_data();
    void pixels();
    void malformed_data();
    void malformed();
    void concurrentCameras();
    void camerasSharingAKey();
    void oneCameraFromTwoThreads();
    void framesFromCameraThread();
    void imageMemoryReused();
    void memoryBoundedWithSlowHost();

private:
    std::unique_ptr<TempWorkDir> m_dir;
};

void tst_Intake::initTestCase()
{
    // the camera configuration reads ./config/camera.json once, at first use
    m_dir = std::make_unique<TempWorkDir>();
    QVERIFY(m_dir->isValid());
    ztCameraConfig::instance();
    // the delivery object belongs to the thread that makes it: this one, the host's
    QFunctionTransfer::instance();
}

void tst_Intake::init()
{
    // Deliveries left from an earlier test are run before the lists are cleared. The other way
    // round, their displays would land in the fresh lists and be counted for the coming test.
    QCoreApplication::sendPostedEvents();
    host.clear();
}

void tst_Intake::cleanup()
{
    // Delivers what the test left waiting, then drops it, so that the host holds no more pixels.
    // It also removes a duringVariant function, which may refer to locals of the test that has
    // just ended.
    QCoreApplication::sendPostedEvents();
    host.clear();
}

// Runs first, while the process has registered no callback.
void tst_Intake::missingCallbacks()
{
    // Once a callback is set, the first half can no longer show what happens without one, so the
    // test is skipped and not failed.
    if (ztCallBackFunc::instance()->imageVariantFunc() || ztCallBackFunc::instance()->showImageFunc())
        QSKIP("callbacks were registered by an earlier test");
    CCameraPool pool;
    FrameBuilder camera;

    pool.IPushCameraData(grey(camera, 16, 8));
    std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
    QVERIFY(image);
    QVERIFY(!image->variant.isValid());
    QCoreApplication::sendPostedEvents();

    // A value, but nobody to show the image to: still tagged and queued.
    registerVariant();
    pool.IPushCameraData(grey(camera, 16, 8));
    image.reset(pool.IPopCameraImage());
    QVERIFY(image);
    // The builder's record has id 1 unless a test sets another, hence 1 + 1000.
    QCOMPARE(image->variant, QVariant(1001));
    // and no display was posted: none holds the pixels once the worker lets go
    image.reset();
    QCOMPARE(ztImageBufferPool::instance()->counters().inUse, U(0));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(host.shownCount(), 0);
}

void tst_Intake::queueLimit_data()
{
    QTest::addColumn<int>("frameNo");
    QTest::addColumn<int>("expected");
    QTest::newRow("5 becomes 4") << 5 << 4;
    QTest::newRow("1 becomes 0") << 1 << 0;
    QTest::newRow("0 stays 0") << 0 << 0;
    // lowering it would overflow
    QTest::newRow("lowest stays lowest") << std::numeric_limits<int>::min() << std::numeric_limits<int>::min();
}

void tst_Intake::queueLimit()
{
    QFETCH(int, frameNo);
    QFETCH(int, expected);
    CCameraPool pool;
    fillQueue(pool, CCameraPool::QueueLimit);
    // Starts after the queue has been filled, so that the message count covers the refused frame
    // alone.
    MessageCapture capture;

    FrameBuilder camera;
    CameraFrame* frame = grey(camera, 16, 8);
    frame->frameNo = frameNo;
    QCOMPARE(pool.IPushCameraData(frame), 0);

    // The frame is read, and later pushed again, after the call: the pool leaves it with its owner
    // and reports the refusal by lowering frameNo, as the return value is 0 either way.
    QCOMPARE(frame->frameNo, expected);
    QCOMPARE(capture.count(QtWarningMsg, "Cache OverFlow, Camera Image Count:32"), 1);
    QCOMPARE(capture.messages().size(), 1);
    const CCameraPool::IntakeCounters counters = pool.intakeCounters();
    QCOMPARE(counters.framesRefused, U(1));
    // All 32 accepted frames are the filler's; the refused one is counted apart and completes
    // nothing.
    QCOMPARE(counters.framesAccepted, U(32));
    QCOMPARE(counters.imagesCompleted, U(32));
    QCOMPARE(drain(pool), 32);

    // room again: the same frame is taken
    QCOMPARE(pool.IPushCameraData(frame), 0);
    // An accepted push leaves frameNo alone, so it still has the value from the refusal.
    QCOMPARE(frame->frameNo, expected);
    QCOMPARE(drain(pool), 1);
}

// At the limit the queue is checked before the frame, so even a null pointer gives the warning.
// Pushing it also counts as a refusal, while discarding it does not: two warnings, but
// framesRefused is 1.
void tst_Intake::nullFrameAtLimit()
{
    CCameraPool pool;
    fillQueue(pool, CCameraPool::QueueLimit);
    MessageCapture capture;

    QCOMPARE(pool.IPushCameraData(nullptr), 0);
    QCOMPARE(pool.IDiscardCameraData(nullptr), 0);

    QCOMPARE(capture.count(QtWarningMsg, "Cache OverFlow, Camera Image Count:32"), 2);
    QCOMPARE(capture.messages().size(), 2);
    QCOMPARE(pool.intakeCounters().framesRefused, U(1));
    QCOMPARE(drain(pool), 32);
}

// With room in the queue, a null frame and a frame without a record are passed over silently: the
// call returns 0, no counter moves, nothing is logged and frameNo keeps its 3.
void tst_Intake::framesWithoutRecord()
{
    CCameraPool pool;
    MessageCapture capture;
    FrameBuilder camera;
    CameraFrame* frame = grey(camera, 16, 8);
    frame->record = nullptr;
    frame->frameNo = 3;

    QCOMPARE(pool.IPushCameraData(nullptr), 0);
    QCOMPARE(pool.IPushCameraData(frame), 0);

    QCOMPARE(frame->frameNo, 3);
    QVERIFY(capture.messages().isEmpty());
    const CCameraPool::IntakeCounters counters = pool.intakeCounters();
    QCOMPARE(counters.framesAccepted, U(0));
    QCOMPARE(counters.framesMalformed, U(0));
    QCOMPARE(counters.framesRefused, U(0));
    QVERIFY(!pool.IPopCameraImage());
}

void tst_Intake::assembly_data()
{
    QTest::addColumn<int>("recordHeight");
    QTest::addColumn<QList<int>>("bands");
    QTest::addColumn<QList<int>>("completedAfter"); // images completed after each band
    QTest::addColumn<QList<int>>("imageHeights");

    const QList<int> tenBands{100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
    // The tenth band brings the first image to 1000 rows and the twentieth does the same for the
    // second, so the count steps up at those two places.
    QTest::newRow("height 1000, 100-line frames")
        << 1000 << tenBands + tenBands
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}
        << QList<int>{1000, 1000};
    // Nine bands make 900 rows, so 100 of the 300 lines fit. The image completes at 1000 rows and
    // not 1200, and the 100-line band that follows completes nothing.
    QTest::newRow("300 lines when 100 are missing")
        << 1000 << tenBands.mid(0, 9) + QList<int>{300, 100}
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1} << QList<int>{1000};
    QTest::newRow("height 0: every frame an image of its own")
        << 0 << QList<int>{480, 240, 1} << QList<int>{1, 2, 3} << QList<int>{480, 240, 1};
}

void tst_Intake::assembly()
{
    QFETCH(int, recordHeight);
    QFETCH(QList<int>, bands);
    QFETCH(QList<int>, completedAfter);
    QFETCH(QList<int>, imageHeights);
    const int width = 40;
    const int seed = 11;
    CCameraPool pool;
    FrameBuilder camera;
    camera.record().height = recordHeight;

    int row = 0; // where the next band lands in the image under assembly
    for (int i = 0; i < bands.size(); ++i) {
        QCOMPARE(pool.IPushCameraData(grey(camera, width, bands[i], seed, row)), 0);
        QCOMPARE(pool.intakeCounters().imagesCompleted, U(completedAfter[i]));
        row += bands[i];
        // Follows the pool's own rule for the end of an image, so that the next band is built from
        // pattern row 0. With 900 + 300 = 1200 rows against a height of 1000 the count starts
        // again; at height 0 it does so after every band.
        if (recordHeight <= 0 || row >= recordHeight)
            row = 0;
    }

    for (int expectedHeight : imageHeights) {
        std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
        QVERIFY(image);
        QCOMPARE(image->image->width(), width);
        QCOMPARE(image->image->height(), expectedHeight);
        QCOMPARE(image->rowsFilled, expectedHeight);
        QCOMPARE(image->cameraKey, QByteArray("cam"));
        // Covers the whole image from row 0, so it fails for a band that is missing, doubled or
        // out of place as well as for damaged pixels.
        QCOMPARE(firstBadRow(image.get(), width, seed), -1);
    }
    QVERIFY(!pool.IPopCameraImage());
    const CCameraPool::IntakeCounters counters = pool.intakeCounters();
    QCOMPARE(counters.framesAccepted, U(bands.size()));
    QCOMPARE(counters.framesRefused, U(0));
}

void tst_Intake::refusedFrameNotAssembled()
{
    CCameraPool pool;
    FrameBuilder camera;
    camera.record().height = 300;
    const int seed = 5;
    pool.IPushCameraData(grey(camera, 32, 100, seed, 0));
    // The camera already has 100 of its 300 rows when the queue fills. An image under assembly
    // takes no place in the queue, so all 32 fillers still fit.
    fillQueue(pool, CCameraPool::QueueLimit);

    // rows of another pattern: found in the image if the refused band got in
    pool.IPushCameraData(grey(camera, 32, 100, seed + 1, 100));
    QCOMPARE(pool.intakeCounters().framesRefused, U(1));

    // One free place is enough for the camera to go on where it was before the refusal.
    pool.IFreeCameraImage(pool.IPopCameraImage());
    pool.IPushCameraData(grey(camera, 32, 100, seed, 100));
    // The second accepted band makes 200 rows, so the 32 completed images are still the fillers.
    // Had the refused band been added, this one would have reached 300 and completed the image.
    QCOMPARE(pool.intakeCounters().imagesCompleted, U(32));
    pool.IPushCameraData(grey(camera, 32, 100, seed, 200));
    QCOMPARE(pool.intakeCounters().imagesCompleted, U(33));

    // 31 fillers are ahead of the camera's image, which was queued last.
    for (int i = 0; i < CCameraPool::QueueLimit - 1; ++i)
        pool.IFreeCameraImage(pool.IPopCameraImage());
    std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
    QVERIFY(image);
    QCOMPARE(image->cameraKey, QByteArray("cam"));
    QCOMPARE(firstBadRow(image.get(), 32, seed), -1);
    QVERIFY(!pool.IPopCameraImage());
}

// The two effects do not depend on each other: the warning comes from a full queue, the lowered
// frameNo from a frame that has a record. The rows combine them, and add the values of frameNo
// that must not go down.
void tst_Intake::discard_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<bool>("withRecord");
    QTest::addColumn<int>("frameNo");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("warnings");
    QTest::newRow("room: frameNo lowered, no warning") << 0 << true << 5 << 4 << 0;
    QTest::newRow("room: frameNo 0 stays") << 0 << true << 0 << 0 << 0;
    QTest::newRow("room: no record, frameNo kept") << 0 << false << 5 << 5 << 0;
    QTest::newRow("full: warning and frameNo lowered") << 32 << true << 5 << 4 << 1;
    QTest::newRow("room: lowest frameNo stays") << 0 << true << std::numeric_limits<int>::min()
                                                << std::numeric_limits<int>::min() << 0;
    QTest::newRow("full: no record, warning only") << 32 << false << 5 << 5 << 1;
}

void tst_Intake::discard()
{
    QFETCH(int, queued);
    QFETCH(bool, withRecord);
    QFETCH(int, frameNo);
    QFETCH(int, expected);
    QFETCH(int, warnings);
    CCameraPool pool;
    FrameBuilder camera;
    camera.record().height = 20;
    // Leaves an image half done, 10 of 20 rows, to show later that the discard did not disturb it.
    pool.IPushCameraData(grey(camera, 8, 10, 0, 0));
    fillQueue(pool, queued);
    MessageCapture capture;

    FrameBuilder dropped;
    CameraFrame* frame = grey(dropped, 8, 10);
    if (!withRecord)
        frame->record = nullptr;
    frame->frameNo = frameNo;
    QCOMPARE(pool.IDiscardCameraData(frame), 0);

    QCOMPARE(frame->frameNo, expected);
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Cache OverFlow, Camera Image Count:%1")
                                             .arg(queued)),
             warnings);
    // Together with the check before it, this means that nothing but the expected warning was
    // logged, and nothing at all when the queue had room.
    QCOMPARE(capture.messages().size(), warnings);
    // the image under assembly is untouched: its second band completes it
    QCOMPARE(drain(pool), queued);
    pool.IPushCameraData(grey(camera, 8, 10, 0, 10));
    std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
    QVERIFY(image);
    QCOMPARE(firstBadRow(image.get(), 8, 0), -1);
}

void tst_Intake::popOrder()
{
    CCameraPool pool;
    QVERIFY(!pool.IPopCameraImage());
    // The keys are not in alphabetical order, so a queue sorted by key would fail here.
    const QList<QByteArray> keys{"C", "A", "B"};
    FrameBuilder camera;
    for (const QByteArray& key : keys) {
        // One record is renamed between the pushes. The images still come out with the three
        // names, so each has kept the key its record had when it was pushed.
        camera.record().key = QString::fromUtf8(key);
        pool.IPushCameraData(grey(camera, 8, 2));
    }
    for (const QByteArray& key : keys) {
        std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
        QVERIFY(image);
        QCOMPARE(image->cameraKey, key);
    }
    QVERIFY(!pool.IPopCameraImage());
    pool.IFreeCameraImage(nullptr);
}

void tst_Intake::deliveryOrder()
{
    registerVariant();
    registerShow();
    CCameraPool pool;
    bool queueEmptyDuringVariant = false;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        // Runs in the middle of the push, while the pool waits for the host's value. It refers to
        // locals of this test; cleanup() removes it before another test can push.
        host.duringVariant = [&] {
            std::unique_ptr<ztCameraImage> early(pool.IPopCameraImage());
            queueEmptyDuringVariant = !early;
            // runs a display delivery only if it has been posted already
            QCoreApplication::sendPostedEvents(QFunctionTransfer::instance());
        };
    }
    // Taking the image from inside the hook proves that it is in the queue by the time the hook is
    // called; a hook called too early would record "not queued".
    pool.setImageQueuedHook([&] {
        std::unique_ptr<ztCameraImage> queued(pool.IPopCameraImage());
        host.event(queued ? QStringLiteral("queued") : QStringLiteral("not queued"));
    });

    FrameBuilder camera;
    camera.record().id = 4;
    pool.IPushCameraData(grey(camera, 16, 8));

    // "show cam" lies between the two variant events because the display was posted before the
    // host was asked. "queued" is last: a worker cannot get an image that has no value yet.
    QCOMPARE(host.eventList(),
             (QStringList{"variant", "show cam", "variant done", "queued"}));
    QVERIFY(queueEmptyDuringVariant);
    QCOMPARE(host.showThreads.value(0), QThread::currentThread());
    QCOMPARE(pool.intakeCounters().imagesCompleted, U(1));
}

// An int is not caught by a handler for std::exception, so the second row needs one that takes
// anything.
void tst_Intake::throwingVariant_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("std::exception") << int(Host::ThrowStd);
    QTest::newRow("int") << int(Host::ThrowInt);
}

void tst_Intake::throwingVariant()
{
    QFETCH(int, mode);
    registerVariant();
    registerShow();
    CCameraPool pool;
    FrameBuilder camera;
    camera.record().height = 20;
    MessageCapture capture;

    host.variantMode = mode;
    QCOMPARE(pool.IPushCameraData(grey(camera, 8, 10, 3, 0)), 0);
    // This band fills the 20 rows and so leads to the question to the host. The exception has to
    // end inside the push, which returns 0 as usual.
    QCOMPARE(pool.IPushCameraData(grey(camera, 8, 10, 3, 10)), 0);

    QCOMPARE(capture.count(QtCriticalMsg, "Critical error. CCameraPool::IPushCameraData"), 1);
    QVERIFY(!pool.IPopCameraImage());
    CCameraPool::IntakeCounters counters = pool.intakeCounters();
    // The image counts as completed and also as dropped: it was fully assembled, but without a
    // value it never reaches the queue.
    QCOMPARE(counters.imagesCompleted, U(1));
    QCOMPARE(counters.imagesDropped, U(1));
    // the display had been posted before the host was asked
    QTRY_COMPARE_WITH_TIMEOUT(host.shownCount(), 1, 5000);

    // the camera carries on: its next band starts a new image
    host.variantMode = Host::Value;
    // Another seed than before, so rows left over from the dropped image would be found in the new
    // one.
    pool.IPushCameraData(grey(camera, 8, 10, 4, 0));
    QCOMPARE(pool.intakeCounters().imagesCompleted, U(1));
    pool.IPushCameraData(grey(camera, 8, 10, 4, 10));
    std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
    QVERIFY(image);
    QCOMPARE(image->variant, QVariant(1001));
    QCOMPARE(firstBadRow(image.get(), 8, 4), -1);
    counters = pool.intakeCounters();
    QCOMPARE(counters.imagesCompleted, U(2));
    QCOMPARE(counters.imagesDropped, U(1));
    QCOMPARE(capture.messages().size(), 1);
}

void tst_Intake::pixels_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("qimageFormat");
    QTest::newRow("GRAY8, rows as long as the image's") << 64 << 8 << int(PixelFormat::GRAY8)
                                                      << int(QImage::Format_Indexed8);
    // A 10-byte row, like the 21 bytes of seven RGB24 pixels below, is no multiple of four, so
    // rows of the image are longer than those of the band and have to be copied one by one.
    QTest::newRow("GRAY8, padded image rows") << 10 << 8 << int(PixelFormat::GRAY8)
                                              << int(QImage::Format_Indexed8);
    QTest::newRow("RGB24, padded image rows") << 7 << 24 << int(PixelFormat::RGB24)
                                              << int(QImage::Format_RGB888);
    QTest::newRow("BGR32") << 5 << 32 << int(PixelFormat::BGR32) << int(QImage::Format_RGB32);
    // RGB555 serves as a QImage format with 16 bits per pixel; the test compares bytes, not
    // colours.
    QTest::newRow("GRAY16") << 3 << 16 << int(PixelFormat::GRAY16) << int(QImage::Format_RGB555);
}

void tst_Intake::pixels()
{
    QFETCH(int, width);
    QFETCH(int, bits);
    QFETCH(int, format);
    QFETCH(int, qimageFormat);
    registerVariant();
    registerShow();
    CCameraPool pool;
    FrameBuilder camera;
    camera.record().key = QStringLiteral("pixels");
    camera.record().height = 100;
    const int seed = 21;
    for (int row = 0; row < 100; row += 25)
        pool.IPushCameraData(camera.build(width, 25, bits, format, seed, row));

    std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
    QVERIFY(image);
    QCOMPARE(int(image->image->format()), qimageFormat);
    QCOMPARE(image->format, format);
    const int bytes = FrameBuilder::rowLength(width, bits);
    QCOMPARE(firstBadRow(image.get(), bytes, seed), -1);

    QTRY_COMPARE_WITH_TIMEOUT(host.shownCount(), 1, 5000);
    // Taken only after the wait above, because shownCount() locks the same mutex and the display
    // callback needs it too.
    std::lock_guard<std::mutex> lock(host.mutex);
    QCOMPARE(host.shownKeys.first(), QStringLiteral("pixels"));
    QCOMPARE(host.showThreads.first(), QThread::currentThread());
    const QImage shown = host.shownImages.first();
    QCOMPARE(shown.size(), QSize(width, 100));
    QCOMPARE(FrameBuilder::checkRows(shown.constBits(), shown.bytesPerLine(), 100, bytes, 0, seed),
             -1);
    if (shown.format() == QImage::Format_Indexed8) {
        // An Indexed8 image has no colours without its table. The grey ramp maps index 200 to
        // (200, 200, 200).
        QCOMPARE(shown.colorCount(), 256);
        QCOMPARE(shown.color(200), qRgba(200, 200, 200, 255));
    }
}

void tst_Intake::malformed_data()
{
    // True when a sound 16 x 10 GRAY8 band of the same camera comes first, so that the bad frame
    // meets an image already begun. The two rows about a difference from that image depend on it.
    QTest::addColumn<bool>("duringAssembly");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("nullData");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("reason");
    const int G8 = PixelFormat::GRAY8;

    QTest::newRow("no pixels") << true << 16 << 10 << 8 << true << G8 << "no pixel data";
    QTest::newRow("no pixels, first frame") << false << 16 << 10 << 8 << true << G8 << "no pixel data";
    QTest::newRow("negative width") << true << -1 << 10 << 8 << false << G8 << "negative width";
    QTest::newRow("negative line count") << true << 16 << -5 << 8 << false << G8 << "negative line count";
    QTest::newRow("0 bits per pixel") << true << 16 << 10 << 0 << false << G8 << "bits per pixel out of range";
    QTest::newRow("65 bits per pixel") << true << 16 << 10 << 65 << false << G8 << "bits per pixel out of range";
    // INT_MAX / 4 + 1 is 536870912 pixels; at 4 bytes each the row has 2147483648 bytes, one more
    // than an int can hold.
    QTest::newRow("row length overflows")
        << true << INT_MAX / 4 + 1 << 1 << 32 << false << G8 << "row length overflows";
    // A row of 65536 bytes is fine by itself, but 65536 of them make 2^32 bytes, which becomes 0
    // in 32-bit arithmetic.
    QTest::newRow("band size overflows") << true << 65536 << 65536 << 8 << false << G8 << "band size overflows";
    // The row still fits, with 1048576 * 8 = 8388608 bytes; 300 rows make 2516582400, beyond
    // INT_MAX.
    QTest::newRow("band size overflows, 64-bit pixels")
        << true << (1 << 20) << 300 << 64 << false << G8 << "band size overflows";
    // sound on their own, but not what the band says or what the image began with
    QTest::newRow("8-bit pixels claimed as 32")
        << false << 16 << 10 << 32 << false << G8 << "bits per pixel do not match the pixel format";
    QTest::newRow("8-bit pixels claimed as RGB32") << false << 16 << 10 << 8 << false
                                                   << int(PixelFormat::RGB32)
                                                   << "bits per pixel do not match the pixel format";
    QTest::newRow("narrower than the image")
        << true << 8 << 10 << 8 << false << G8 << "width differs from the image under assembly";
    // 16 pixels of 2 bytes in 5 lines take 160 bytes, as many as the 16 x 10 band really has.
    // Width and size are therefore in order, and the format is the one thing to object to.
    QTest::newRow("other pixel format than the image")
        << true << 16 << 5 << 16 << false << int(PixelFormat::GRAY16)
        << "pixel format differs from the image under assembly";
}

void tst_Intake::malformed()
{
    QFETCH(bool, duringAssembly);
    QFETCH(int, width);
    QFETCH(int, lines);
    QFETCH(int, bits);
    QFETCH(bool, nullData);
    QFETCH(int, format);
    QFETCH(QString, reason);
    CCameraPool pool;
    FrameBuilder camera;
    camera.record().height = 30;
    const int seed = 8;
    if (duringAssembly)
        pool.IPushCameraData(grey(camera, 16, 10, seed, 0));
    MessageCapture capture;

    // a sound band of 16 x 10 bytes, then told lies about
    FrameBuilder faulty;
    // Sharing the record makes the pool take this frame for one of the same camera, so it meets
    // the image that camera has under assembly.
    faulty.useRecord(&camera.record());
    CameraFrame* frame = grey(faulty, 16, 10);
    frame->width = width;
    frame->lines = lines;
    frame->bitsPerPixel = bits;
    frame->format = format;
    if (nullData)
        frame->data = nullptr;
    QCOMPARE(pool.IPushCameraData(frame), 0);

    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Frame refused, camera cam: %1").arg(reason)),
             1);
    // The one message is the refusal with its reason; a second complaint about the same frame
    // would fail here.
    QCOMPARE(capture.messages().size(), 1);
    CCameraPool::IntakeCounters counters = pool.intakeCounters();
    QCOMPARE(counters.framesMalformed, U(1));
    QCOMPARE(counters.imagesCompleted, U(0));
    QVERIFY(!pool.IPopCameraImage());

    // the image under assembly went with the bad frame: three more bands complete a new one
    pool.IPushCameraData(grey(camera, 16, 10, seed, 0));
    pool.IPushCameraData(grey(camera, 16, 10, seed, 10));
    // If the 10 rows from before the bad frame had been kept, these two bands would have made 30
    // and completed an image.
    QCOMPARE(pool.intakeCounters().imagesCompleted, U(0));
    pool.IPushCameraData(grey(camera, 16, 10, seed, 20));
    std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
    QVERIFY(image);
    QCOMPARE(image->image->height(), 30);
    QCOMPARE(firstBadRow(image.get(), 16, seed), -1);
    counters = pool.intakeCounters();
    QCOMPARE(counters.imagesCompleted, U(1));
    QCOMPARE(counters.framesMalformed, U(1));
}

// Several cameras push at once, each from its own thread, while this thread
// takes the images as a worker would.
void tst_Intake::concurrentCameras()
{
    registerVariant();
    CCameraPool pool;
    const int cameras = 4;
    const int imagesEach = 50;
    const int bands = 4;
    // The difference between queued and taken tells the cameras how many images wait. If all four
    // see 15 and add one each, 19 wait, well below the limit of 32.
    std::atomic<int> queued{0};
    std::atomic<int> taken{0};
    // The hook runs within the push, so several camera threads may call it at once; the counter
    // has to be atomic.
    pool.setImageQueuedHook([&] { ++queued; });

    std::vector<std::thread> threads;
    for (int c = 0; c < cameras; ++c) {
        // c is captured by value because the loop changes it while the thread runs. imagesEach and
        // bands are constants and need no capture.
        threads.emplace_back([&pool, &queued, &taken, c] {
            FrameBuilder camera;
            camera.record().key = QStringLiteral("cam%1").arg(c);
            camera.record().id = c;
            camera.record().height = bands * 8;
            for (int i = 0; i < imagesEach; ++i) {
                // stay well below the limit, so that no band is refused
                while (queued.load() - taken.load() >= 16)
                    std::this_thread::yield();
                for (int b = 0; b < bands; ++b)
                    pool.IPushCameraData(grey(camera, 24, 8, c, b * 8));
            }
        });
    }

    int perCamera[cameras] = {};
    // Collected in flags and checked after the joins: a QVERIFY that failed inside the loop would
    // return while threads are still running, and destroying a running std::thread ends the
    // process.
    bool pixelsRight = true;
    bool variantsRight = true;
    QElapsedTimer timer;
    timer.start();
    while (taken.load() < cameras * imagesEach && timer.elapsed() < 20000) {
        std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
        if (!image) {
            QThread::yieldCurrentThread();
            continue;
        }
        // The number after "cam" in the key is also the camera's id and the seed of its pattern,
        // so an image with rows or a value of another camera is noticed.
        const int c = image->cameraKey.mid(3).toInt();
        ++perCamera[c];
        pixelsRight = pixelsRight && firstBadRow(image.get(), 24, c) == -1;
        variantsRight = variantsRight && image->variant == QVariant(c + 1000);
        ++taken;
    }
    for (std::thread& t : threads)
        t.join();

    QVERIFY(pixelsRight);
    QVERIFY(variantsRight);
    for (int c = 0; c < cameras; ++c)
        QCOMPARE(perCamera[c], imagesEach);
    const CCameraPool::IntakeCounters counters = pool.intakeCounters();
    // 4 cameras * 50 images * 4 bands = 800 frames, which make 200 images.
    QCOMPARE(counters.framesAccepted, U(cameras * imagesEach * bands));
    QCOMPARE(counters.imagesCompleted, U(cameras * imagesEach));
    QCOMPARE(counters.framesRefused, U(0));
    QCOMPARE(queued.load(), cameras * imagesEach);
}

// A real camera, through the real loader, streams bands from a thread of its
// own: the host is asked for its value in that thread and shown every image
// in its own.
void tst_Intake::framesFromCameraThread()
{
    registerVariant();
    registerShow();
    TestCamControl* cam = testCamControl();
    QVERIFY2(cam, "vxCam_250 not found through LD_LIBRARY_PATH");
    cam->reset();
    const QString key = QStringLiteral("streamer");
    CCameraPool pool;
    QVERIFY(pool.IAddCamera(key, 250));
    CameraRecord record;
    // The record is read, changed and written back, so the fields that are not set here keep what
    // the camera was added with.
    QVERIFY(pool.IGetCameraConfig(key, record));
    record.id = 6;
    // Four bands of 8 lines fill 32 rows, so the 40 bands of the stream make ten images.
    record.height = 32;
    QVERIFY(pool.IUpdateCameraConfig(key, record));
    TestCamStream stream;
    stream.frame.width = 48;
    stream.frame.lines = 8;
    stream.frame.seed = 3;
    stream.count = 40;
    cam->setStream(key, stream);

    // This counter runs for the whole process, so the displays left out by this test are a
    // difference.
    const uint64_t notShownBefore = ztCallBackFunc::instance()->displaysNotShown();
    QVERIFY(pool.IStartCamera(key));
    // The wait also runs the event loop, so displays can arrive while the camera is still
    // streaming.
    QTRY_COMPARE_WITH_TIMEOUT(cam->counts(key).framesPushed, 40, 10000);
    // Which of the ten images a shown display is, -1 for none. A host that
    // falls behind a burst is shown the newest ones only.
    const auto shownImage = [](const QImage& shown) {
        // Image i holds pattern rows i * 32 to i * 32 + 31, so the pixels alone tell which one was
        // shown.
        for (int i = 0; i < 10; ++i) {
            if (shown.size() == QSize(48, 32)
                && FrameBuilder::checkRows(shown.constBits(), shown.bytesPerLine(), 32, 48, i * 32, 3) == -1)
                return i;
        }
        return -1;
    };
    const auto lastShown = [&] {
        std::lock_guard<std::mutex> lock(host.mutex);
        return host.shownImages.isEmpty() ? -1 : shownImage(host.shownImages.last());
    };
    // Waiting for ten displays could fail on a slow machine, as older ones may be left out. The
    // newest is kept, so image 9 is the one that must arrive.
    QTRY_COMPARE_WITH_TIMEOUT(lastShown(), 9, 10000);

    for (int i = 0; i < 10; ++i) {
        std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
        QVERIFY(image);
        QCOMPARE(image->cameraKey, key.toUtf8());
        QCOMPARE(image->variant, QVariant(1006));
        // the stream cuts one endless pattern image into bands
        QCOMPARE(firstBadRow(image.get(), 48, 3, i * 32), -1);
    }
    QVERIFY(!pool.IPopCameraImage());
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        QCOMPARE(host.variantThreads.size(), 10);
        QVERIFY(!host.variantThreads.contains(QThread::currentThread()));
        const int shown = host.shownKeys.size();
        // Each of the ten images was either shown or counted as left out; none may vanish
        // uncounted.
        QCOMPARE(shown + int(ztCallBackFunc::instance()->displaysNotShown() - notShownBefore), 10);
        QCOMPARE(host.showThreads.count(QThread::currentThread()), shown);
        QCOMPARE(host.shownKeys.count(key), shown);
        // Strictly rising numbers mean that displays were neither swapped nor repeated, even where
        // some were left out.
        for (int i = 1; i < shown; ++i)
            QVERIFY(shownImage(host.shownImages.at(i)) > shownImage(host.shownImages.at(i - 1)));
    }
    const CCameraPool::IntakeCounters counters = pool.intakeCounters();
    QCOMPARE(counters.framesAccepted, U(40));
    QCOMPARE(counters.imagesCompleted, U(10));
    pool.IDestroyCameras();
    QCOMPARE(cam->liveCameras(), 0);
    // The configuration outlives this pool, so the camera is taken out for the tests that follow.
    ztCameraConfig::instance()->removeCamera(key);
}

// A plug-in that breaks its contract and pushes bands of one camera from two
// threads at once: each thread may start an image of its own, and the one
// found in the camera's place when a thread puts its image back is
// discarded with a warning, not leaked (AddressSanitizer checks that).
void tst_Intake::oneCameraFromTwoThreads()
{
    CCameraPool pool;
    CameraRecord record;
    record.key = QStringLiteral("twice");
    record.height = 256;
    MessageCapture capture;
    const QString warning = QStringLiteral(
        "Frames of camera twice pushed from several threads at once: an image under assembly discarded");
    // The two threads collide only while one of them is between taking the
    // image out of the camera's place and putting it back, that is copying
    // its band. So each pushes one band built once, at full speed, and takes
    // the image it completed straight out of the queue again: the copy is
    // most of what it does, and wherever a loaded machine preempts it, it is
    // most likely there. A full queue would refuse frames before assembly.
    pool.setImageQueuedHook([&pool] { delete pool.IPopCameraImage(); });
    std::atomic<bool> done{false};
    const auto push = [&](int seed) {
        FrameBuilder builder;
        builder.useRecord(&record);
        CameraFrame* band = grey(builder, 1024, 64, seed);
        while (!done)
            pool.IPushCameraData(band);
    };
    std::thread first(push, 1);
    std::thread second(push, 2);
    const auto stop = qScopeGuard([&] {
        done = true;
        first.join();
        second.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(capture.count(QtWarningMsg, warning) >= 1, 10000);
    const CCameraPool::IntakeCounters counters = pool.intakeCounters();
    QVERIFY(counters.imagesCompleted > 0);
    QCOMPARE(counters.framesRefused, U(0));
}

// The host can give two records the same key text; their cameras still
// assemble images of their own.
void tst_Intake::camerasSharingAKey()
{
    CCameraPool pool;
    FrameBuilder first;
    FrameBuilder second;
    for (FrameBuilder* camera : {&first, &second}) {
        camera->record().key = QStringLiteral("twin");
        camera->record().height = 20;
    }
    // The bands alternate between the cameras. If images were told apart by key, the two bands for
    // row 0 would together fill 20 rows and give a mixed image.
    for (int row = 0; row < 20; row += 10) {
        pool.IPushCameraData(grey(first, 24, 10, 1, row));
        pool.IPushCameraData(grey(second, 24, 10, 2, row));
    }
    QCOMPARE(pool.intakeCounters().imagesCompleted, U(2));
    // The first camera's second band is pushed before the other's, so its image is queued first
    // and seed 1 comes out first.
    for (int seed : {1, 2}) {
        std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
        QVERIFY(image);
        QCOMPARE(image->cameraKey, QByteArray("twin"));
        QCOMPARE(firstBadRow(image.get(), 24, seed), -1);
    }
    QVERIFY(!pool.IPopCameraImage());
}

// The pixels of completed images go back to the image memory pool and the
// next image of the size takes them, but never while the host still holds a
// display of them.
void tst_Intake::imageMemoryReused()
{
    registerVariant();
    registerShow();
    ztImageBufferPool* memory = ztImageBufferPool::instance();
    const int images = 6;
    // The worker lets go of the image in drain(), and then the display is delivered. After each
    // round the display callback alone decides whether the pixels stay in use.
    const auto pushAndFree = [](CCameraPool& pool, FrameBuilder& camera, int firstSeed) {
        for (int i = 0; i < images; ++i) {
            pool.IPushCameraData(grey(camera, 96, 40, firstSeed + i));
            drain(pool);
            QCoreApplication::sendPostedEvents();
        }
    };
    // The first three numbers are changes since from; kept and inUse are the present state. The
    // lists compared below follow this order.
    const auto delta = [memory](const ztImageBufferPool::Counters& from) {
        const ztImageBufferPool::Counters now = memory->counters();
        return QList<U>{now.allocated - from.allocated, now.reused - from.reused, now.released - from.released,
                        now.kept, now.inUse};
    };

    CCameraPool pool;
    FrameBuilder camera;
    camera.record().key = QStringLiteral("reuse");
    const ztImageBufferPool::Counters start = memory->counters();
    // A block kept from an earlier test would be reused in the first round, and fewer than six
    // would be allocated.
    QCOMPARE(start.kept, U(0));

    // The host keeps every display: each image needs a block of its own,
    // and every display keeps its own pixels.
    pushAndFree(pool, camera, 40);
    // Six images, six new blocks, all in use through the host's displays. Reusing one would have
    // overwritten a picture the host still holds.
    QCOMPARE(delta(start), (QList<U>{images, 0, 0, 0, images}));
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        QCOMPARE(host.shownImages.size(), images);
        for (int i = 0; i < images; ++i) {
            const QImage& shown = host.shownImages.at(i);
            QCOMPARE(FrameBuilder::checkRows(shown.constBits(), shown.bytesPerLine(), 40, 96, 0, 40 + i), -1);
        }
    }

    // The host lets go of them: from now on the images take kept blocks.
    host.clear();
    // The six blocks have moved from in use to kept, and none was released to the system.
    QCOMPARE(delta(start), (QList<U>{images, 0, 0, images, 0}));
    registerShow();
    pushAndFree(pool, camera, 60);
    // The allocated count still stands at six: the second round took the six kept blocks, one for
    // each image.
    QCOMPARE(delta(start), (QList<U>{images, images, 0, 0, images}));
    host.clear();
    {
        // one at a time, as a host that shows and drops each: one block serves all
        const ztImageBufferPool::Counters before = memory->counters();
        // This callback drops its image on return, so the block is free again before the next
        // frame is pushed.
        ztCallBackFunc::instance()->setShowImageFunc([](const QString&, QImage) {});
        pushAndFree(pool, camera, 80);
        const ztImageBufferPool::Counters after = memory->counters();
        QCOMPARE(after.allocated - before.allocated, U(0));
        QCOMPARE(after.reused - before.reused, U(images));
        QCOMPARE(after.inUse, U(0));
    }
    registerShow();
}

// Many cameras at full speed, a worker that keeps up, and a host whose
// thread does not get to its event loop: what is alive is bounded by the
// queue, one image under assembly per camera, the one the worker holds and
// the displays waiting for the host, never by how many images came.
void tst_Intake::memoryBoundedWithSlowHost()
{
    registerVariant();
    ztCallBackFunc::instance()->setShowImageFunc([](const QString&, QImage) {});
    ztImageBufferPool* memory = ztImageBufferPool::instance();
    const int cameras = 8;
    const int imagesEach = 150;
    const U bound = U(CCameraPool::QueueLimit + 2 * cameras + cameras * ztCallBackFunc::DisplayBacklog + 1);
    const U notShownBefore = ztCallBackFunc::instance()->displaysNotShown();

    CCameraPool pool;
    std::atomic<bool> pushing{true};
    std::thread worker([&] {
        // read the flag before popping: once no camera pushes, an empty pop
        // means every image was taken, however far behind the worker fell
        for (;;) {
            const bool more = pushing.load();
            if (ztCameraImage* image = pool.IPopCameraImage())
                pool.IFreeCameraImage(image);
            else if (!more)
                break;
        }
    });
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < cameras; ++c) {
        threads.emplace_back([&pool, &done, c] {
            FrameBuilder camera;
            camera.record().key = QStringLiteral("slow%1").arg(c);
            for (int i = 0; i < imagesEach; ++i)
                pool.IPushCameraData(grey(camera, 64, 32, c));
            ++done;
        });
    }
    U mostInUse = 0;
    while (done.load() < cameras)
        mostInUse = qMax(mostInUse, memory->counters().inUse);
    for (std::thread& t : threads)
        t.join();
    pushing = false;
    worker.join();
    drain(pool);

    QVERIFY2(mostInUse <= bound, qPrintable(QStringLiteral("%1 blocks in use, bound %2").arg(mostInUse).arg(bound)));
    const CCameraPool::IntakeCounters counters = pool.intakeCounters();
    QCOMPARE(counters.imagesCompleted + counters.framesRefused, U(cameras * imagesEach));
    // the host has seen none yet: only the newest few of each camera wait
    QVERIFY(memory->counters().inUse <= U(cameras * ztCallBackFunc::DisplayBacklog));
    QVERIFY(ztCallBackFunc::instance()->displaysNotShown() - notShownBefore
            >= counters.imagesCompleted - U(cameras * ztCallBackFunc::DisplayBacklog));

    // the host catches up and drops them: nothing is in use, and what the
    // pool keeps for the next images stays within its own bound
    QCoreApplication::sendPostedEvents();
    QCOMPARE(memory->counters().inUse, U(0));
    QVERIFY(memory->counters().kept <= U(CCameraPool::QueueLimit + QThread::idealThreadCount() + 2));
    registerShow();
}

QTEST_GUILESS_MAIN(tst_Intake)
#include "tst_intake.moc"
