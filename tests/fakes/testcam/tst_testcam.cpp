// The test camera plug-in itself, loaded through the real loader: other
// tests trust its counts, its frames and above all its promise that no frame
// arrives once a stop has returned.
#include "FrameBuilder.h"
#include "TestCamControl.h"

#include "camera/CLibCamera.h"

#include <QByteArray>
#include <QList>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// What the pool side saw of each frame. Frames in these tests are small, so
// their pixels are kept whole.
struct SeenFrame
{
    // Kept only to compare addresses with the test's own record; null when the frame carried none.
    CameraRecord* record;
    int width;
    int lines;
    int bitsPerPixel;
    int format;
    int frameNo;
    int opaqueTag;
    bool hasData;
    QByteArray pixels;
    std::thread::id thread;
};

// Takes pushes from the camera's thread and from the test's thread alike, so the frame list sits
// behind a mutex and the flags and tallies are atomic. Each push is answered with 0 and leaves a
// copy behind, which a test can examine after the frame itself is gone.
class RecordingPool : public IPoolCallback
{
public:
    int IPushCameraData(CameraFrame* frame) override
    {
        // Read on entry, so a push already under way when the flag goes up does not count as late.
        // The flag is raised only after a stop has returned, so each push counted here did begin
        // too late.
        if (stopped.load())
            ++late;
        // Copied before the number is lowered and before the hook runs, so the list holds the
        // frame as the camera sent it.
        SeenFrame seen{frame->record, frame->width, frame->lines, frame->bitsPerPixel,
                       frame->format, frame->frameNo, frame->opaqueTag, frame->data != nullptr,
                       QByteArray(), std::this_thread::get_id()};
        // The product is taken in 64 bits: a width of 1 << 30 at 32 bits and one line gives
        // 4294967296 bytes, which an int cannot hold. Bits round up to whole bytes, so 12 bits
        // count as (12 + 7) / 8 = 2.
        const qint64 bytes = qint64(frame->lines) * frame->width * ((frame->bitsPerPixel + 7) / 8);
        // The signs need their own test, because a width of -5 with 4 lines of 8 bits gives -20,
        // which would pass the upper limit. Frames that claim sizes without having pixels must not
        // be read here.
        if (frame->data && frame->width >= 0 && frame->lines >= 0 && bytes <= 4096)
            seen.pixels = QByteArray(reinterpret_cast<const char*>(frame->data), int(bytes));
        // A frameNo of 0 stays 0, so such a frame does not count as lowered.
        if (lower.load() && frame->frameNo != 0)
            --frame->frameNo;
        // Called without the mutex, so the hook may stop the camera or ask the pool for its count.
        // The frame joins the list only after the hook returns, even when the hook has stopped the
        // capture.
        if (duringPush)
            duringPush(frame);
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.append(seen);
        }
        arrived.notify_all();
        return 0;
    }

    int IDiscardCameraData(CameraFrame*) override
    {
        ++discarded;
        return 0;
    }

    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }

    // Waits, generously, until at least n frames have arrived; QTRY's steps
    // are too coarse for the many rounds of a stop race.
    bool waitForCount(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The size is checked under the lock at each wake-up, so frames that came before the wait
        // count too and a spurious wake-up does no harm. False means ten seconds went by with too
        // few frames.
        return arrived.wait_for(lock, std::chrono::seconds(10),
                                [&] { return frames.size() >= n; });
    }

    // Returns a copy, so the caller can walk the list without the lock while pushes go on.
    QList<SeenFrame> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }

    std::function<void(CameraFrame*)> duringPush; // set before the camera pushes
    std::atomic<bool> stopped{false}; // set once a stop call has returned
    std::atomic<bool> lower{false};   // lower every frameNo, as a full queue does
    std::atomic<int> late{0};
    std::atomic<int> discarded{0};

private:
    QList<SeenFrame> frames;
    // the mutex protects frames; the condition is signalled with every frame
    std::mutex mutex;
    std::condition_variable arrived;
};

CameraRecord makeRecord(const QString& key)
{
    CameraRecord record;
    // Any type from 250 to 259 belongs to the test plug-in.
    record.type = 251;
    record.key = key;
    return record;
}

// Camera "cam" of the test plug-in on a recording pool, made through the
// real loader; deleted with the rig if the test has not done so.
struct Rig
{
    CLibCamera libs{""};
    RecordingPool pool;
    // The camera is given the addresses of this record and of the pool, so both must stay in place
    // until it is deleted. Tests also change the record afterwards and have the camera read it
    // again.
    CameraRecord record = makeRecord(QStringLiteral("cam"));
    ICamera* camera = nullptr;

    bool create()
    {
        camera = libs.CreateCamera(&record, &pool);
        return camera != nullptr;
    }
    bool destroy()
    {
        // The member is cleared first, so the destructor does not delete the camera a second time,
        // whatever the call below returns.
        ICamera* dying = camera;
        camera = nullptr;
        return libs.DeleteCamera(dying);
    }
    // A failing QVERIFY or QCOMPARE returns from the test at once, skipping its destroy(). This
    // body runs before the members are destroyed, so the camera goes while its pool, record and
    // loader still exist.
    ~Rig()
    {
        if (camera)
            libs.DeleteCamera(camera);
    }
};

} // namespace

class TestTestCam : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pushCarriesTheFrameAsked_data();
    void pushCarriesTheFrameAsked();
    void pushAndDiscardCount();
    void streamRunsWhileCapturing();
    void noFrameAfterAStop_data();
    void noFrameAfterAStop();
    void stopStreamKeepsCapturing();
    void stopFromInsideAPush();
    void outcomesByKey();
    void parameters_data();
    void parameters();
    void devices();

private:
    // Belongs to the plug-in and is never deleted here. Set once before the first test and shared
    // by all of them.
    TestCamControl* m_cam = nullptr;
};

// When this fails, QtTest runs none of the tests, so they can use m_cam without a null check.
void TestTestCam::initTestCase()
{
    m_cam = testCamControl();
    QVERIFY2(m_cam, "vxCam_250 not found on LD_LIBRARY_PATH");
}

// Runs before every data row too, so counts, outcomes and streams of one row do not reach the
// next.
void TestTestCam::init()
{
    m_cam->reset();
}

// Runs after the test function has returned, hence after its Rig is gone. A reset does not drop
// live cameras, so one left over would still be found under its key by later tests.
void TestTestCam::cleanup()
{
    QCOMPARE(m_cam->liveCameras(), 0);
}

void TestTestCam::pushCarriesTheFrameAsked_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("nullData");
    QTest::addColumn<bool>("nullRecord");
    QTest::addColumn<bool>("pattern"); // pixels expected, checked against the pattern

    QTest::newRow("gray8 band") << 16 << 4 << 8 << int(PixelFormat::GRAY8) << false << false
                                << true;
    // A row is 7 × 3 = 21 bytes, no multiple of 4, so any padding at the end of a row would show
    // up in the size of 63 bytes.
    QTest::newRow("rgb24 odd width") << 7 << 3 << 24 << int(PixelFormat::RGB24) << false
                                     << false << true;
    QTest::newRow("12 bits take 2 bytes") << 5 << 2 << 12 << int(PixelFormat::GRAY16) << false
                                          << false << true;
    // The data pointer is still expected to be set here, although there are 0 bytes to compare.
    QTest::newRow("no lines") << 16 << 0 << 8 << int(PixelFormat::GRAY8) << false << false
                              << true;
    QTest::newRow("null data") << 16 << 4 << 8 << int(PixelFormat::GRAY8) << true << false
                               << false;
    QTest::newRow("null record") << 16 << 4 << 8 << int(PixelFormat::GRAY8) << false << true
                                 << true;
    QTest::newRow("negative width") << -5 << 4 << 8 << int(PixelFormat::GRAY8) << false
                                    << false << false;
    QTest::newRow("negative lines") << 16 << -1 << 8 << int(PixelFormat::GRAY8) << false
                                    << false << false;
    // One row would take 4 GiB, so the frame comes with its claimed size but without pixels to
    // check.
    QTest::newRow("row overflows int") << (1 << 30) << 1 << 32 << int(PixelFormat::RGB32)
                                       << false << false << false;
}

void TestTestCam::pushCarriesTheFrameAsked()
{
    QFETCH(int, width);
    QFETCH(int, lines);
    QFETCH(int, bits);
    QFETCH(int, format);
    QFETCH(bool, nullData);
    QFETCH(bool, nullRecord);
    QFETCH(bool, pattern);

    Rig rig;
    QVERIFY(rig.create());

    TestCamFrame f;
    f.width = width;
    f.lines = lines;
    f.bitsPerPixel = bits;
    f.format = format;
    f.seed = 3;
    f.firstRow = 20;
    f.frameNo = 9;
    f.opaqueTag = 77;
    f.nullData = nullData;
    f.nullRecord = nullRecord;
    QCOMPARE(m_cam->pushFrame(QStringLiteral("cam"), f), 0);
    // An unknown key gives -1 and must reach no pool, which is why exactly one frame is expected
    // below.
    QCOMPARE(m_cam->pushFrame(QStringLiteral("nobody"), f), -1);

    const QList<SeenFrame> seen = rig.pool.seen();
    QCOMPARE(seen.size(), 1);
    const SeenFrame& s = seen.first();
    QCOMPARE(s.record, nullRecord ? nullptr : &rig.record);
    QCOMPARE(s.width, width);
    QCOMPARE(s.lines, lines);
    QCOMPARE(s.bitsPerPixel, bits);
    QCOMPARE(s.format, format);
    QCOMPARE(s.frameNo, 9);
    QCOMPARE(s.opaqueTag, 77);
    QCOMPARE(s.hasData, !nullData);
    QVERIFY(s.thread == std::this_thread::get_id());
    if (pattern) {
        const int row = FrameBuilder::rowLength(width, bits);
        QCOMPARE(s.pixels.size(), lines * row);
        // Row 20 and seed 3 are the firstRow and seed asked for above; -1 is the result when all
        // rows match. With 12 bits and width 5 a row is 10 bytes, so two lines make 20.
        QCOMPARE(FrameBuilder::checkRows(reinterpret_cast<const uchar*>(s.pixels.constData()),
                                         row, lines, row, 20, 3),
                 -1);
    }
    QCOMPARE(m_cam->counts(QStringLiteral("cam")).framesPushed, 1);
    QVERIFY(rig.destroy());
}

void TestTestCam::pushAndDiscardCount()
{
    Rig rig;
    QVERIFY(rig.create());
    TestCamFrame f;
    f.width = 4;
    f.lines = 1;
    f.frameNo = 5;

    int after = -1;
    QCOMPARE(m_cam->pushFrame(QStringLiteral("cam"), f, &after), 0);
    QCOMPARE(after, 5);
    // The same f goes out again with frameNo 5 and comes back as 4 through the out parameter,
    // while f itself keeps its 5. With frameNo 0 there is nothing to lower, so one of the three
    // pushes counts as lowered.
    rig.pool.lower = true;
    QCOMPARE(m_cam->pushFrame(QStringLiteral("cam"), f, &after), 0);
    QCOMPARE(after, 4);
    f.frameNo = 0;
    QCOMPARE(m_cam->pushFrame(QStringLiteral("cam"), f, &after), 0);
    QCOMPARE(after, 0);
    QCOMPARE(m_cam->discardFrame(QStringLiteral("cam"), f), 0);

    const TestCamCounts counts = m_cam->counts(QStringLiteral("cam"));
    QCOMPARE(counts.framesPushed, 3);
    QCOMPARE(counts.framesLowered, 1);
    QCOMPARE(counts.framesDiscarded, 1);
    QCOMPARE(rig.pool.discarded.load(), 1);
    QVERIFY(rig.destroy());
}

void TestTestCam::streamRunsWhileCapturing()
{
    Rig rig;
    TestCamStream stream;
    stream.frame.width = 8;
    stream.frame.lines = 2;
    stream.frame.seed = 4;
    stream.frame.firstRow = 10;
    stream.frame.frameNo = 1;
    stream.count = 5;
    // The stream is stored under the key, so it can be set before a camera exists. Creating and
    // opening the camera must not start it; only the capture does.
    m_cam->setStream(QStringLiteral("cam"), stream);
    QVERIFY(rig.create());
    QCOMPARE(rig.camera->IOpen(), 1);
    QCOMPARE(rig.pool.count(), 0);
    QVERIFY(!m_cam->isStreaming(QStringLiteral("cam")));

    QCOMPARE(rig.camera->IStartCapture(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.pool.count(), 5, 10000);
    // The fifth frame reaches the pool before the run has wound up, so the end has to be waited
    // for separately.
    QTRY_VERIFY(!m_cam->isStreaming(QStringLiteral("cam")));
    const QList<SeenFrame> seen = rig.pool.seen();
    for (int i = 0; i < seen.size(); ++i) {
        const SeenFrame& s = seen.at(i);
        QCOMPARE(s.frameNo, 1 + i);
        QCOMPARE(s.record, &rig.record);
        QVERIFY(s.thread != std::this_thread::get_id());
        // Each band goes on where the last one ended: with 2 lines per frame, frame 3 starts at
        // row 10 + 2 × 3 = 16 and has frameNo 4.
        QCOMPARE(FrameBuilder::checkRows(reinterpret_cast<const uchar*>(s.pixels.constData()), 8,
                                         2, 8, 10 + 2 * i, 4),
                 -1);
    }

    // the run has ended; a new start makes a new run
    QCOMPARE(rig.camera->IStartCapture(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.pool.count(), 10, 10000);
    // The plug-in counts a push once it has returned, which can be shortly after the pool has
    // listed the frame. Stopping first leaves no push under way, so the count is final.
    rig.camera->IStopCapture();
    QCOMPARE(m_cam->counts(QStringLiteral("cam")).framesPushed, 10);
    QVERIFY(rig.destroy());
}

void TestTestCam::noFrameAfterAStop_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("IStopCapture") << "stop";
    QTest::newRow("IClose") << "close";
    QTest::newRow("IStopCapture and IClose at once") << "both";
    QTest::newRow("Camera_Delete") << "delete";
}

void TestTestCam::noFrameAfterAStop()
{
    QFETCH(QString, how);

    Rig rig;
    TestCamStream stream;
    stream.frame.width = 32;
    stream.frame.lines = 4;
    // With count and intervalMs left at 0 the run has no end and no pauses, so a stop is likely to
    // meet a push in progress.
    m_cam->setStream(QStringLiteral("cam"), stream);

    constexpr int Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        QVERIFY(rig.create());
        // The previous round's camera is deleted and the new one has not started, so no push can
        // come between lowering the flag and the start.
        rig.pool.stopped = false;
        const int before = rig.pool.count();
        QCOMPARE(rig.camera->IStartCapture(), 1);
        // The pool's list grows over all rounds, so the wait is for three frames more than before.
        // It makes sure the stop hits a run that is really pushing.
        QVERIFY(rig.pool.waitForCount(before + 3));

        // Each thread raises the flag after its own call, so whichever returns first already has
        // to keep the promise, even while the other is still stopping. The join must come before
        // destroy(), since the stopper uses the camera.
        if (how == QLatin1String("both")) {
            std::thread stopper([&] {
                rig.camera->IStopCapture();
                rig.pool.stopped = true;
            });
            rig.camera->IClose();
            rig.pool.stopped = true;
            stopper.join();
        } else if (how == QLatin1String("delete")) {
            QVERIFY(rig.destroy());
            rig.pool.stopped = true;
            // No camera is left to ask or to delete, so the checks below do not apply.
            continue;
        } else {
            if (how == QLatin1String("stop"))
                rig.camera->IStopCapture();
            else
                rig.camera->IClose();
            rig.pool.stopped = true;
        }
        QVERIFY(!m_cam->isStreaming(QStringLiteral("cam")));
        QVERIFY(rig.destroy());
    }
    QCOMPARE(rig.pool.late.load(), 0);
    // Every push that entered the pool must also have been counted as returned, in all rounds
    // together.
    QCOMPARE(m_cam->counts(QStringLiteral("cam")).framesPushed, rig.pool.count());
}

void TestTestCam::stopStreamKeepsCapturing()
{
    Rig rig;
    QVERIFY(rig.create());
    QCOMPARE(rig.camera->IStartCapture(), 1);
    TestCamStream stream;
    stream.frame.width = 8;
    stream.frame.lines = 1;
    stream.intervalMs = 1;

    // a camera that captures starts its run as soon as it has a stream
    m_cam->setStream(QStringLiteral("cam"), stream);
    QTRY_VERIFY(rig.pool.count() > 2);
    // The flag can go up right after this call, because it returns only when no push of the key is
    // under way. The camera itself goes on capturing.
    m_cam->stopStream(QStringLiteral("cam"));
    rig.pool.stopped = true;
    QVERIFY(!m_cam->isStreaming(QStringLiteral("cam")));
    // without a stream a new start pushes nothing
    QCOMPARE(rig.camera->IStartCapture(), 1);
    QVERIFY(!m_cam->isStreaming(QStringLiteral("cam")));
    QCOMPARE(rig.pool.late.load(), 0);
    QVERIFY(rig.destroy());
}

void TestTestCam::stopFromInsideAPush()
{
    Rig rig;
    TestCamStream stream;
    stream.frame.width = 8;
    stream.frame.lines = 1;
    stream.frame.frameNo = 1;
    m_cam->setStream(QStringLiteral("cam"), stream);
    QVERIFY(rig.create());
    // The hook runs on the thread that pushes, so IStopCapture must not wait here for that thread
    // to finish, or it would wait for itself. The third push has passed the late check by then; a
    // fourth would be counted.
    rig.pool.duringPush = [&](CameraFrame* frame) {
        if (frame->frameNo == 3) {
            rig.camera->IStopCapture();
            rig.pool.stopped = true;
        }
    };

    QCOMPARE(rig.camera->IStartCapture(), 1);
    QTRY_VERIFY(!m_cam->isStreaming(QStringLiteral("cam")));
    // Numbers start at 1, so frame 3 is the third one, and it is still listed although the stop
    // came during its push.
    QCOMPARE(rig.pool.count(), 3);
    QCOMPARE(rig.pool.late.load(), 0);
    QVERIFY(rig.destroy());
}

void TestTestCam::outcomesByKey()
{
    CLibCamera libs("");
    RecordingPool pool;
    CameraRecord a = makeRecord(QStringLiteral("a"));
    CameraRecord b = makeRecord(QStringLiteral("b"));
    CameraRecord c = makeRecord(QStringLiteral("c"));
    m_cam->setOutcome(TestCamOp::Create, TestCamOutcome::Fail, QStringLiteral("c"));
    // Without a key this holds for each key that has no outcome of its own. The Normal set for b
    // therefore exempts it, and only a fails to open.
    m_cam->setOutcome(TestCamOp::Open, TestCamOutcome::Fail);
    m_cam->setOutcome(TestCamOp::Open, TestCamOutcome::Normal, QStringLiteral("b"));
    m_cam->setOutcome(TestCamOp::StartCapture, TestCamOutcome::Throw, QStringLiteral("a"));
    ICamera* ca = libs.CreateCamera(&a, &pool);
    ICamera* cb = libs.CreateCamera(&b, &pool);
    QVERIFY(ca && cb);
    QVERIFY(!libs.CreateCamera(&c, &pool));

    QCOMPARE(ca->IOpen(), 0);
    QCOMPARE(cb->IOpen(), 1);
    QVERIFY_EXCEPTION_THROWN(ca->IStartCapture(), std::runtime_error);
    QCOMPARE(cb->IStartCapture(), 1);
    cb->IStopCapture();

    QCOMPARE(m_cam->counts(QStringLiteral("a")).open, 1);
    QCOMPARE(m_cam->counts(QStringLiteral("a")).startCapture, 1);
    QCOMPARE(m_cam->counts(QStringLiteral("b")).stopCapture, 1);
    QCOMPARE(m_cam->counts(QStringLiteral("c")).created, 0);
    // Calls that fail or throw are logged as well: "create c" and "start a" appear, although c got
    // no camera and a's start threw.
    QCOMPARE(m_cam->events(),
             QStringList({"create a", "create b", "create c", "open a", "open b", "start a",
                          "start b", "stop b"}));
    QCOMPARE(m_cam->totalCreated(), 2);

    // a reset forgets what happened, not the cameras that live
    m_cam->reset();
    QCOMPARE(m_cam->liveCameras(), 2);
    // The outcome that made this call return 0 is forgotten with the reset, so the same camera now
    // opens.
    QCOMPARE(ca->IOpen(), 1);
    QVERIFY(libs.DeleteCamera(ca));
    QVERIFY(libs.DeleteCamera(cb));
    QCOMPARE(m_cam->totalDeleted(), 2);
    // Both cameras were created before the reset but deleted after it, so the totals are 0 and 2.
    QCOMPARE(m_cam->totalCreated(), 0);
}

void TestTestCam::parameters_data()
{
    QTest::addColumn<int>("code");

    QTest::newRow("width") << int(CameraParam::ParamWidth);
    QTest::newRow("height") << int(CameraParam::ParamHeight);
    QTest::newRow("gain") << int(CameraParam::ParamGain);
    QTest::newRow("exposure") << int(CameraParam::ParamExposure);
}

void TestTestCam::parameters()
{
    QFETCH(int, code);

    Rig rig;
    rig.record.width = 640;
    rig.record.height = 480;
    rig.record.gain = 3;
    rig.record.exposure = 1000;
    // Picks the record field that belongs to the row's code, so the same steps below test all four
    // parameters.
    int32_t CameraRecord::*field = code == CameraParam::ParamWidth    ? &CameraRecord::width
                                   : code == CameraParam::ParamHeight ? &CameraRecord::height
                                   : code == CameraParam::ParamGain   ? &CameraRecord::gain
                                                                      : &CameraRecord::exposure;
    QVERIFY(rig.create());
    const QString key = QStringLiteral("cam");

    CameraParam p;
    p.code = code;
    QVERIFY(rig.camera->IGetParam(&p));
    QCOMPARE(p.value, rig.record.*field);

    // A set changes the camera's own value and must leave the record alone. A null block works the
    // other way: the camera takes its values from the record again, so 77 replaces 4242.
    p.value = 4242;
    QVERIFY(rig.camera->ISetParam(&p));
    QCOMPARE(m_cam->param(key, code), 4242);
    QVERIFY(rig.record.*field != 4242);

    rig.record.*field = 77;
    QVERIFY(rig.camera->ISetParam(nullptr));
    QCOMPARE(m_cam->param(key, code), 77);

    m_cam->setOutcome(TestCamOp::SetParam, TestCamOutcome::Fail);
    m_cam->setOutcome(TestCamOp::GetParam, TestCamOutcome::Fail);
    // 5 differs from the 77 the camera holds, so a failed get that still wrote to the block would
    // be noticed, and so would a failed set that was kept.
    p.value = 5;
    QVERIFY(!rig.camera->ISetParam(&p));
    QCOMPARE(m_cam->param(key, code), 77);
    QVERIFY(!rig.camera->IGetParam(&p));
    QCOMPARE(p.value, 5);

    CameraParam unknown;
    unknown.code = 99;
    // Clears the Fail outcomes, so the two refusals below come from the unknown code alone. It
    // also zeroes the counts, so the earlier reread is gone and each refused call shows as 1.
    m_cam->reset();
    QVERIFY(!rig.camera->ISetParam(&unknown));
    QVERIFY(!rig.camera->IGetParam(&unknown));
    const TestCamCounts counts = m_cam->counts(key);
    QCOMPARE(counts.setParam, 1);
    QCOMPARE(counts.getParam, 1);
    QCOMPARE(counts.reread, 0);
    QVERIFY(rig.destroy());
}

void TestTestCam::devices()
{
    Rig rig;
    QVERIFY(rig.create());

    QCOMPARE(rig.camera->IListDevices(), QStringList({"TestCam-250-0", "TestCam-250-1"}));
    m_cam->setDevices({QStringLiteral("x")});
    QCOMPARE(rig.camera->IListDevices(), QStringList({"x"}));
    m_cam->setOutcome(TestCamOp::ListDevices, TestCamOutcome::Fail, QStringLiteral("cam"));
    QVERIFY(rig.camera->IListDevices().isEmpty());
    // The call that was made to fail is counted with the two that returned a list.
    QCOMPARE(m_cam->counts(QStringLiteral("cam")).listDevices, 3);
    QVERIFY(rig.destroy());
}

QTEST_GUILESS_MAIN(TestTestCam)
#include "tst_testcam.moc"
