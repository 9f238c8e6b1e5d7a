// The camera pool's operations, through the test camera plug-in vxCam_250
// loaded by the real loader: the states it records, what it asks of each
// camera, its failures, and that no camera dies under a call in progress.
#include "FrameBuilder.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"
#include "TestCamControl.h"

#include "camera/CCameraPool.h"
#include "camera/ztCameraConfig.h"
#include "image/ztCameraImage.h"
#include "core/QFunctionTransfer.h"

#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

const int TestType = 250;    // vxCam_250
const int SiblingType = 251; // the same file, an entry of its own
const int MissingType = 270; // no library at all
// The outcomes as plain ints, the type of the tables' outcome columns; a test casts them back with
// TestCamOutcome(outcome) before it hands them to setOutcome().
const int Normal = int(TestCamOutcome::Normal);
const int Fail = int(TestCamOutcome::Fail);
const int Throw = int(TestCamOutcome::Throw);

// The pool and the tests share this one object: a record stored here is what ICreateCameras()
// works from, and the states the pool records are read back from here.
ztCameraConfig* config()
{
    return ztCameraConfig::instance();
}

// Returns the configuration's own record, not the local one it was built in, so that a test can
// keep the pointer and watch what the pool writes. edit runs before the record is stored; fields
// it leaves alone keep the defaults of CameraRecord.
CameraRecord* configure(const QString& key, int type = TestType,
                        const std::function<void(CameraRecord&)>& edit = {})
{
    CameraRecord record;
    record.key = key;
    record.type = type;
    if (edit)
        edit(record);
    config()->setCamera(key, record);
    return config()->cameraRecord(key);
}

// The stored state of a key, -1 when it is not configured.
int stateOf(const QString& key)
{
    CameraRecord record;
    return config()->getCamera(key, record) ? record.state : -1;
}

// The pool's single-key operations, by the name the data tables use. value is
// what a get writes and what a set passes on; field is the record field a
// set writes, null for the others. An operation without a result gives true.
struct PoolOp
{
    // Each operation takes all three arguments, needed or not, so that the tables can run them
    // alike. cameraOps() passes null for value, as close, start and stop do not look at it.
    std::function<bool(CCameraPool& pool, const QString& key, int* value)> run;
    // A pointer to member lets params() read whichever field a set wrote, as record->*field.
    int32_t CameraRecord::*field = nullptr;
    // False for "stop one" and "trigger", whose true says nothing; keyWithoutCamera() then leaves
    // the result unchecked.
    bool hasResult = true;
};

// The names do more than label rows. cameraOps() expects the test camera to log op + " K", so
// "close", "start" and "stop" must stay the words of its log, and params() tells a get from a set
// by the first letters.
const QMap<QString, PoolOp>& poolOps()
{
    using P = CCameraPool;
    using K = const QString&;
    // Built once, at the first call. The inner braces fill a PoolOp; what they leave out keeps its
    // default, field null and hasResult true.
    static const QMap<QString, PoolOp> ops{
        {"open, reopen", {[](P& p, K k, int*) { return p.IOpenCamera(k, true); }}},
        {"open", {[](P& p, K k, int*) { return p.IOpenCamera(k, false); }}},
        {"close", {[](P& p, K k, int*) { return p.ICloseCamera(k); }}},
        {"start", {[](P& p, K k, int*) { return p.IStartCamera(k); }}},
        {"stop", {[](P& p, K k, int*) { return p.IStopCamera(k); }}},
        {"flag", {[](P& p, K k, int*) { return p.ISetCameraFlag(k, false); }}},
        {"param",
         {[](P& p, K k, int*) {
              // Default values will do, as the question is whether a camera is reached at all.
              CameraParam param;
              return p.ISetCameraParam(k, &param);
          }}},
        {"get width", {[](P& p, K k, int* v) { return p.IGetCameraWidth(k, v); }}},
        {"get height", {[](P& p, K k, int* v) { return p.IGetCameraHeight(k, v); }}},
        {"get gain", {[](P& p, K k, int* v) { return p.IGetCameraGain(k, v); }}},
        {"get exposure", {[](P& p, K k, int* v) { return p.IGetCameraExposure(k, v); }}},
        {"set width",
         {[](P& p, K k, int* v) { return p.ISetCameraWidth(k, v); }, &CameraRecord::width}},
        {"set height",
         {[](P& p, K k, int* v) { return p.ISetCameraHeight(k, v); }, &CameraRecord::height}},
        {"set gain",
         {[](P& p, K k, int* v) { return p.ISetCameraGain(k, v); }, &CameraRecord::gain}},
        {"set exposure",
         {[](P& p, K k, int* v) { return p.ISetCameraExposure(k, v); }, &CameraRecord::exposure}},
        {"stop one",
         {[](P& p, K k, int*) {
              p.IStopCameras(k);
              return true;
          },
          nullptr, false}},
        {"trigger",
         {[](P& p, K k, int*) {
              p.ITriggerCameras({k});
              return true;
          },
          nullptr, false}},
    };
    return ops;
}

// The command thread's open of key, held inside the test camera's IOpen from
// the construction until release(), or the destruction, lets it go.
class HeldOpen
{
public:
    // The hold is set before the thread starts, so that the open cannot slip through ahead of it.
    // The constructor returns while the thread may still be on its way: a test has to wait until
    // counts(key).open is 1 before it takes the camera for busy. The pool is used by reference and
    // must outlive this object; the key is copied.
    HeldOpen(CCameraPool& pool, const QString& key)
    {
        testCamControl()->setOutcome(TestCamOp::Open, TestCamOutcome::Hold, key);
        m_thread = std::thread([this, &pool, key] { m_opened = pool.IOpenCamera(key, false); });
    }
    // A test that fails early returns with the open still held. Without the join in release() the
    // destruction of the running std::thread would end the whole program.
    ~HeldOpen() { release(); }
    // Lets the open go on and waits for its end; whether it succeeded.
    bool release()
    {
        // The camera is let go before the join, which would otherwise wait for ever. After a first
        // release() the thread is no longer joinable, so the call from the destructor skips the
        // join.
        testCamControl()->releaseHeld();
        if (m_thread.joinable())
            m_thread.join();
        return m_opened;
    }

private:
    // Written by the thread and returned after the join, when the result is final.
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

} // namespace

// The tests share one camera control and one configuration, and so depend on init() and cleanup()
// around each data row. The test camera logs the calls it gets as lines such as "open K", across
// all cameras in the order they came. Where a test compares that log after a creation, mid(n)
// skips the n create lines, or a mark taken just before the operation does the same.
class tst_CCameraPool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void createAndDestroy();
    void createRefused_data();
    void createRefused();
    void openCamera_data();
    void openCamera();
    void cameraOps_data();
    void cameraOps();
    void keyWithoutCamera_data();
    void keyWithoutCamera();
    void stopCameras_data();
    void stopCameras();
    void setCameraParam_data();
    void setCameraParam();
    void params_data();
    void params();
    void updateCameraConfig_data();
    void updateCameraConfig();
    void configPassThrough();
    void addCamera_data();
    void addCamera();
    void removeCamera_data();
    void removeCamera();
    void insertCamera_data();
    void insertCamera();
    void setCameraFlag();
    void openAutoCameras_data();
    void openAutoCameras();
    void walks();
    void triggerCameras();
    void deviceList_data();
    void deviceList();
    void destructorTearsDown();
    void removeWaitsForCallInProgress_data();
    void removeWaitsForCallInProgress();
    void newCameraStartsNewImage_data();
    void newCameraStartsNewImage();
    void hostActionsWhileCamerasPush_data();
    void hostActionsWhileCamerasPush();
    void openWhileHostRewritesRecord();
    void busyCameraRefusesHostOperation_data();
    void busyCameraRefusesHostOperation();
    void destroyGivesUpOnBusyCamera();
    void lostCameras_data();
    void lostCameras();
    void reopenLostCamera();

private:
    std::unique_ptr<TempWorkDir> m_dir;
    TestCamControl* m_cam = nullptr;
};

void tst_CCameraPool::initTestCase()
{
    // the configuration reads ./config/camera.json once, at first use
    m_dir = std::make_unique<TempWorkDir>();
    QVERIFY(m_dir->isValid());
    QFunctionTransfer::instance();
    // Called for its effect alone: this is the first use, and it has to come after the directory
    // is in place.
    config();
    m_cam = testCamControl();
    // When initTestCase() fails, Qt Test runs none of the tests, so a missing plug-in gives one
    // clear failure rather than a long row of them.
    QVERIFY2(m_cam, "vxCam_250 not found through LD_LIBRARY_PATH");
}

void tst_CCameraPool::init()
{
    // Runs before each data row too, so that outcomes, delays and log lines of one row do not
    // reach the next.
    m_cam->reset();
}

void tst_CCameraPool::cleanup()
{
    // Delivers what was posted to this thread during the test, so that nothing is left over for
    // the next one.
    QCoreApplication::sendPostedEvents();
    // every test leaves its cameras destroyed, and the configuration empty
    QCOMPARE(m_cam->liveCameras(), 0);
    // One configuration serves all the tests: a key left in it would get a camera from the next
    // test's ICreateCameras().
    for (const QString& key : config()->keys())
        config()->removeCamera(key);
}

void tst_CCameraPool::createAndDestroy()
{
    // Four keys but three cameras: C has a type without a library, while B's type is a second
    // entry for the library of A and D.
    configure("A");
    configure("B", SiblingType);
    configure("C", MissingType);
    configure("D");
    MessageCapture capture;
    CCameraPool pool;

    // The result is the number of cameras the pool has, not of those just made. The second call
    // below gives 3 again although it makes none.
    QCOMPARE(pool.ICreateCameras(), 3);
    QCOMPARE(stateOf("A"), int(CameraState::Initialized));
    QCOMPARE(stateOf("B"), int(CameraState::Initialized));
    QCOMPARE(stateOf("C"), int(CameraState::Uninitialized));
    QCOMPARE(stateOf("D"), int(CameraState::Initialized));
    QCOMPARE(capture.countContaining(QtCriticalMsg, "vxCam_270"), 1);
    // the loader's line says why, the pool's which camera
    QCOMPARE(capture.count(QtWarningMsg, "Camera_Create failed in camera C - CCameraPool"), 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, " failed in camera "), 1);
    QCOMPARE(m_cam->liveCameras(), 3);

    // a second call creates nothing new
    QCOMPARE(pool.ICreateCameras(), 3);
    QCOMPARE(m_cam->totalCreated(), 3);
    QCOMPARE(m_cam->counts("A").created, 1);

    pool.IDestroyCameras();
    // Destruction goes round twice: first every camera is stopped, then every camera closed, and
    // after that each one is stopped, closed and deleted in turn. Within a round the keys go in
    // order. C has no camera and so no lines.
    QCOMPARE(m_cam->events().mid(3),
             (QStringList{"stop A", "stop B", "stop D", "close A", "close B", "close D",
                          "stop A", "close A", "delete A", "stop B", "close B", "delete B",
                          "stop D", "close D", "delete D"}));
    for (const char* key : {"A", "B", "C", "D"})
        QCOMPARE(stateOf(key), int(CameraState::Uninitialized));
    QCOMPARE(m_cam->liveCameras(), 0);
    // The records outlive the cameras: all four keys stay configured, and the open below fails for
    // want of a camera.
    QCOMPARE(config()->keys().size(), 4);
    QVERIFY(!pool.IOpenCamera("A", false));
}

void tst_CCameraPool::createRefused_data()
{
    QTest::addColumn<int>("outcome");
    QTest::newRow("Camera_Create returns null") << Fail;
    QTest::newRow("Camera_Create throws") << Throw;
    // Here the plug-in does return a camera, but one without its record. The pool refuses it like
    // the others and does not keep it: the test counts one live camera, A's.
    QTest::newRow("Camera_Create leaves the record unset") << int(TestCamOutcome::RecordUnset);
}

void tst_CCameraPool::createRefused()
{
    QFETCH(int, outcome);
    configure("A");
    configure("B");
    m_cam->setOutcome(TestCamOp::Create, TestCamOutcome(outcome), "B");
    CCameraPool pool;
    MessageCapture capture;

    QCOMPARE(pool.ICreateCameras(), 1);
    QCOMPARE(capture.count(QtWarningMsg, "Camera_Create failed in camera B - CCameraPool"), 1);
    QCOMPARE(stateOf("B"), int(CameraState::Uninitialized));
    QVERIFY(!pool.IStartCamera("B"));
    QCOMPARE(m_cam->liveCameras(), 1);

    // A refusal is not remembered: the next ICreateCameras() tries B again, and the count goes
    // from 1 to 2.
    m_cam->setOutcome(TestCamOp::Create, TestCamOutcome::Normal, "B");
    QCOMPARE(pool.ICreateCameras(), 2);
    QCOMPARE(stateOf("B"), int(CameraState::Initialized));
    pool.IDestroyCameras();
}

void tst_CCameraPool::openCamera_data()
{
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<bool>("reopen");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("events");

    const int opened = CameraState::Opened;
    // A reopen closes first even when the camera was not open, hence "close K" before "open K" on
    // a camera that was just created.
    QTest::newRow("reopen") << false << true << Normal << true << opened
                            << QStringList{"close K", "open K"};
    QTest::newRow("open") << false << false << Normal << true << opened << QStringList{"open K"};
    QTest::newRow("open again while open") << true << false << Normal << true << opened
                                           << QStringList{"open K", "open K"};
    // The close is done by the time the open is refused, so the state ends at Closed. A plain open
    // that is refused or throws has changed nothing and leaves Initialized.
    QTest::newRow("reopen, refused") << false << true << Fail << false << int(CameraState::Closed)
                                     << QStringList{"close K", "open K"};
    QTest::newRow("open, refused") << false << false << Fail << false
                                   << int(CameraState::Initialized) << QStringList{"open K"};
    QTest::newRow("open, throws") << false << false << Throw << false
                                  << int(CameraState::Initialized) << QStringList{"open K"};
}

void tst_CCameraPool::openCamera()
{
    QFETCH(bool, openFirst);
    QFETCH(bool, reopen);
    QFETCH(int, outcome);
    QFETCH(bool, expected);
    QFETCH(int, state);
    QFETCH(QStringList, events);
    CameraRecord* record = configure("K");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);
    if (openFirst) {
        QVERIFY(pool.IOpenCamera("K", false));
        // so that the second open is seen to write the state again
        record->state = CameraState::Paused;
    }
    m_cam->setOutcome(TestCamOp::Open, TestCamOutcome(outcome), "K");
    MessageCapture capture;

    QCOMPARE(pool.IOpenCamera("K", reopen), expected);
    QCOMPARE(stateOf("K"), state);
    // Without "create K". Where openFirst is set the list holds the first open as well, so that
    // row expects two.
    QCOMPARE(m_cam->events().mid(1), events);
    QCOMPARE(capture.count(QtCriticalMsg, "IOpen threw in camera K - CCameraPool"),
             outcome == Throw ? 1 : 0);
    // a refusal is said once, after what the camera said
    QCOMPARE(capture.count(QtWarningMsg, "IOpen failed in camera K - CCameraPool"), expected ? 0 : 1);
    if (outcome == Throw)
        QCOMPARE(capture.messages().last().text, QStringLiteral("IOpen failed in camera K - CCameraPool"));
    pool.IDestroyCameras();
}

void tst_CCameraPool::cameraOps_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("camOp"); // the TestCamOp the operation makes
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("threw"); // the call named in the critical line, if any

    const int initialized = CameraState::Initialized;
    const int close = int(TestCamOp::Close);
    const int start = int(TestCamOp::StartCapture);
    const int stop = int(TestCamOp::StopCapture);
    QTest::newRow("close") << "close" << close << Normal << true << int(CameraState::Closed) << "";
    // A close or a stop that throws counts as done: the result is true and the state moves on, to
    // Closed or to Paused, with the throw told in a critical line. A start that throws counts as
    // refused and leaves the state at Initialized.
    QTest::newRow("close throws after closing")
        << "close" << close << Throw << true << int(CameraState::Closed) << "IClose";
    QTest::newRow("start") << "start" << start << Normal << true << int(CameraState::Running)
                           << "";
    QTest::newRow("start refused") << "start" << start << Fail << false << initialized << "";
    QTest::newRow("start throws") << "start" << start << Throw << false << initialized
                                  << "IStartCapture";
    QTest::newRow("stop") << "stop" << stop << Normal << true << int(CameraState::Paused) << "";
    QTest::newRow("stop throws after stopping")
        << "stop" << stop << Throw << true << int(CameraState::Paused) << "IStopCapture";
}

void tst_CCameraPool::cameraOps()
{
    QFETCH(QString, op);
    QFETCH(int, camOp);
    QFETCH(int, outcome);
    QFETCH(bool, expected);
    QFETCH(int, state);
    QFETCH(QString, threw);
    configure("K");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);
    m_cam->setOutcome(TestCamOp(camOp), TestCamOutcome(outcome), "K");
    MessageCapture capture;

    QCOMPARE(poolOps().value(op).run(pool, "K", nullptr), expected);
    QCOMPARE(stateOf("K"), state);
    // The name of the operation is the word the camera logs: "stop" gives "stop K". One line means
    // that the pool did not add a close or an open of its own.
    QCOMPARE(m_cam->events().mid(1), QStringList{op + " K"});
    QCOMPARE(capture.count(QtCriticalMsg, threw + " threw in camera K - CCameraPool"),
             threw.isEmpty() ? 0 : 1);
    QCOMPARE(capture.count(QtWarningMsg, "IStartCapture failed in camera K - CCameraPool"),
             op == "start" && !expected ? 1 : 0);
    // Looks for the wording with whatever call it names, so a second warning under another name
    // would be found too.
    QCOMPARE(capture.countContaining(QtWarningMsg, " failed in camera "), expected ? 0 : 1);
    // Back to normal outcomes before the teardown, or the stop and close made by IDestroyCameras()
    // would throw again.
    m_cam->reset();
    pool.IDestroyCameras();
}

void tst_CCameraPool::keyWithoutCamera_data()
{
    QTest::addColumn<QString>("op");
    // The rows come from poolOps(), so an operation added there is tested here as well. newRow()
    // copies the name, and the temporary behind qPrintable() may end with the statement.
    for (const QString& op : poolOps().keys())
        QTest::newRow(qPrintable(op)) << op;
}

// A configured key whose camera was never created: every operation fails
// without reaching a plug-in, and the table does not gain the key.
void tst_CCameraPool::keyWithoutCamera()
{
    QFETCH(QString, op);
    CameraRecord* record = configure("X", TestType, [](CameraRecord& r) {
        r.width = 11;
        r.height = 12;
        r.gain = 13;
        r.exposure = 14;
    });
    CCameraPool pool;
    // -7 is none of the four fields' values. A get that wrote something would change it, and a set
    // that went through would leave it in a field.
    int value = -7;

    // value() returns a copy, which the const reference keeps alive until the end of the function.
    const PoolOp& poolOp = poolOps().value(op);
    const bool result = poolOp.run(pool, "X", &value);

    if (poolOp.hasResult)
        QVERIFY(!result);
    QCOMPARE(value, -7);
    QCOMPARE(record->width, 11);
    QCOMPARE(record->height, 12);
    QCOMPARE(record->gain, 13);
    QCOMPARE(record->exposure, 14);
    // The flag is set in a new record, and the "flag" operation passes false, so a write of it
    // would show.
    QVERIFY(record->userFlag);
    QCOMPARE(record->state, int(CameraState::Uninitialized));
    QVERIFY(m_cam->events().isEmpty());

    // the key was not entered into the table: creation still makes its camera
    QCOMPARE(pool.ICreateCameras(), 1);
    QCOMPARE(m_cam->events(), QStringList{"create X"});
    pool.IDestroyCameras();
}

void tst_CCameraPool::stopCameras_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("stopped");
    // QString() is null, QString("") is empty but not null. A stop takes both to mean every
    // camera, whereas ISetCameraParam() reaches none with an empty key.
    QTest::newRow("null key: every camera") << QString() << QStringList{"stop A", "stop B"};
    QTest::newRow("empty key: every camera") << QString("") << QStringList{"stop A", "stop B"};
    QTest::newRow("one key") << QString("B") << QStringList{"stop B"};
    QTest::newRow("key without camera") << QString("Z") << QStringList();
}

void tst_CCameraPool::stopCameras()
{
    QFETCH(QString, key);
    QFETCH(QStringList, stopped);
    configure("A");
    configure("B");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 2);

    pool.IStopCameras(key);

    QCOMPARE(m_cam->events().mid(2), stopped);
    // The cameras were created and not started, yet a stop reaches them and records Paused: the
    // pool does not ask first whether a camera runs.
    QCOMPARE(stateOf("A"), int(stopped.contains("stop A") ? CameraState::Paused
                                                         : CameraState::Initialized));
    QCOMPARE(stateOf("B"), int(stopped.contains("stop B") ? CameraState::Paused
                                                         : CameraState::Initialized));
    pool.IDestroyCameras();
}

void tst_CCameraPool::setCameraParam_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QStringList>("reached");
    QTest::newRow("null key: every camera") << QString() << true
                                            << QStringList{"setparam A", "setparam B"};
    QTest::newRow("empty key: none") << QString("") << false << QStringList();
    // The result says that the key led to a camera, not that the camera agreed. This differs from
    // the sets of a single value, such as ISetCameraGain(), which give false on a refusal.
    QTest::newRow("one key, whose camera refuses") << QString("B") << true
                                                   << QStringList{"setparam B"};
    QTest::newRow("key without camera") << QString("Z") << false << QStringList();
}

void tst_CCameraPool::setCameraParam()
{
    QFETCH(QString, key);
    QFETCH(bool, expected);
    QFETCH(QStringList, reached);
    configure("A");
    configure("B");
    m_cam->setOutcome(TestCamOp::SetParam, TestCamOutcome::Fail, "B");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 2);
    CameraParam param;
    param.code = CameraParam::ParamGain;
    param.value = 42;

    QCOMPARE(pool.ISetCameraParam(key, &param), expected);

    QCOMPARE(m_cam->events().mid(2), reached);
    // Shows that the value arrived and not just the call. A camera that was not reached still has
    // the 0 it started with.
    QCOMPARE(m_cam->param("A", CameraParam::ParamGain), reached.contains("setparam A") ? 42 : 0);
    pool.IDestroyCameras();
}

void tst_CCameraPool::params_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("value");    // get: what *value holds after; set: the record's field
    QTest::addColumn<int>("code");     // the camera's parameter the operation is about
    QTest::addColumn<int>("kept");     // what the camera keeps for it afterwards
    QTest::addColumn<int>("recordInSet"); // set: the record's field as ISetParam found it

    const int width = CameraParam::ParamWidth;
    const int height = CameraParam::ParamHeight;
    const int gain = CameraParam::ParamGain;
    const int exposure = CameraParam::ParamExposure;
    // the record, and so the camera, start with width 1280, height 960, gain 3, exposure 500
    QTest::newRow("get width") << "get width" << Normal << true << 1280 << width << 1280 << 0;
    QTest::newRow("get height") << "get height" << Normal << true << 960 << height << 960 << 0;
    QTest::newRow("get gain") << "get gain" << Normal << true << 3 << gain << 3 << 0;
    QTest::newRow("get exposure") << "get exposure" << Normal << true << 500 << exposure << 500 << 0;
    // Traced: *value is -1 before the call, the camera refuses, and *value is 0 after it. That 0
    // comes from the parameter block, not from the camera, whose gain is still 3.
    QTest::newRow("get gain refused: the block's value still written")
        << "get gain" << Fail << false << 0 << gain << 3 << 0;
    QTest::newRow("get width throws") << "get width" << Throw << false << 0 << width << 1280 << 0;
    // Width and height reach the record before the camera is asked, gain and
    // exposure after it agreed; a refused value is not kept.
    QTest::newRow("set width") << "set width" << Normal << true << 640 << width << 640 << 640;
    // Traced: the record holds 1280, is set to 640, and ISetParam finds that 640 in it. The camera
    // refuses, so the record goes back to 1280, the value the camera has kept.
    QTest::newRow("set width refused: record written first, then restored")
        << "set width" << Fail << false << 1280 << width << 1280 << 640;
    QTest::newRow("set height refused: record written first, then restored")
        << "set height" << Fail << false << 960 << height << 960 << 640;
    QTest::newRow("set height throws") << "set height" << Throw << false << 960 << height << 960
                                       << 640;
    // The other order: while the camera is asked to take 640, the record still holds 3, and it
    // gets the 640 once the camera has agreed.
    QTest::newRow("set gain") << "set gain" << Normal << true << 640 << gain << 640 << 3;
    QTest::newRow("set exposure") << "set exposure" << Normal << true << 640 << exposure << 640
                                  << 500;
    QTest::newRow("set gain refused: record kept")
        << "set gain" << Fail << false << 3 << gain << 3 << 3;
    QTest::newRow("set exposure refused: record kept")
        << "set exposure" << Fail << false << 500 << exposure << 500 << 500;
    QTest::newRow("set exposure throws") << "set exposure" << Throw << false << 500 << exposure
                                         << 500 << 500;
}

void tst_CCameraPool::params()
{
    QFETCH(QString, op);
    QFETCH(int, outcome);
    QFETCH(bool, expected);
    QFETCH(int, value);
    QFETCH(int, code);
    QFETCH(int, kept);
    QFETCH(int, recordInSet);
    CameraRecord* record = configure("K", TestType, [](CameraRecord& r) {
        r.width = 1280;
        r.height = 960;
        r.gain = 3;
        r.exposure = 500;
    });
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);
    // Decides which camera call gets the outcome, what passed starts with, and which value is
    // compared after the call.
    const bool get = op.startsWith("get");
    m_cam->setOutcome(get ? TestCamOp::GetParam : TestCamOp::SetParam, TestCamOutcome(outcome),
                      "K");
    MessageCapture capture;
    // a get writes it, a set passes it on
    int passed = get ? -1 : 640;

    const PoolOp& poolOp = poolOps().value(op);
    const bool result = poolOp.run(pool, "K", &passed);

    QCOMPARE(result, expected);
    // For a get the field pointer is null and must not be followed; the conditional reads it for a
    // set alone.
    QCOMPARE(get ? passed : record->*poolOp.field, value);
    QCOMPARE(m_cam->param("K", code), kept);
    // 0 in the rows of the gets, which make no ISetParam call.
    QCOMPARE(m_cam->recordAtSetParam("K"), recordInSet);
    QCOMPARE(m_cam->events().mid(1), QStringList{(get ? "getparam K" : "setparam K")});
    QCOMPARE(capture.countContaining(QtCriticalMsg, "threw in camera K"), outcome == Throw ? 1 : 0);
    // an operation that reports failure says so; a set whose result is true does not
    const QString failed = QStringLiteral("%1 failed in camera K - CCameraPool").arg(get ? "IGetParam" : "ISetParam");
    QCOMPARE(capture.count(QtWarningMsg, failed), expected ? 0 : 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, " failed in camera "), expected ? 0 : 1);
    pool.IDestroyCameras();
}

void tst_CCameraPool::updateCameraConfig_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("withCamera");
    QTest::addColumn<bool>("expected");
    QTest::newRow("camera re-reads its record") << true << true << true;
    // Without a camera the record is stored all the same and the call succeeds. An unknown key is
    // refused and not added.
    QTest::newRow("configured, no camera") << true << false << true;
    QTest::newRow("not configured") << false << false << false;
}

void tst_CCameraPool::updateCameraConfig()
{
    QFETCH(bool, configured);
    QFETCH(bool, withCamera);
    QFETCH(bool, expected);
    if (configured)
        configure("K", TestType, [](CameraRecord& r) { r.width = 100; });
    CCameraPool pool;
    if (withCamera)
        QCOMPARE(pool.ICreateCameras(), 1);
    // The log holds one create line or none at this point, depending on the row; the lines after
    // the mark are the update's own.
    const int mark = m_cam->events().size();

    CameraRecord rec;
    rec.key = "K";
    rec.type = TestType;
    rec.width = 320;
    // An update stores the state along with the rest: Paused is taken as given, though no camera
    // was stopped.
    rec.state = CameraState::Paused;
    QCOMPARE(pool.IUpdateCameraConfig("K", rec), expected);

    QCOMPARE(m_cam->events().mid(mark), withCamera ? QStringList{"reread K"} : QStringList());
    if (configured) {
        QCOMPARE(config()->cameraRecord("K")->width, 320);
        QCOMPARE(stateOf("K"), int(CameraState::Paused));
    } else {
        QCOMPARE(stateOf("K"), -1);
    }
    // The camera has 320 from reading its record again; the log shows no setparam line that could
    // have brought it.
    if (withCamera)
        QCOMPARE(m_cam->param("K", CameraParam::ParamWidth), 320);
    pool.IDestroyCameras();
}

void tst_CCameraPool::configPassThrough()
{
    configure("b", TestType, [](CameraRecord& r) { r.showname = "second"; });
    configure("a", TestType, [](CameraRecord& r) { r.showname = "first"; r.id = 9; });
    CCameraPool pool;

    // "b" was configured first, so the expected order is that of the sorted keys and not of their
    // arrival.
    QCOMPARE(pool.IGetCameraKeys(), (QStringList{"a", "b"}));
    const QMap<QString, QString> names = pool.IGetCameraNames();
    QCOMPARE(names.size(), 2);
    QCOMPARE(names.value("a"), QString("first"));
    QCOMPARE(names.value("b"), QString("second"));
    CameraRecord out;
    QVERIFY(pool.IGetCameraConfig("a", out));
    QCOMPARE(out.id, 9);
    // Differs from the 9 stored for "a", so that the failed call is seen to leave out as it was.
    out.id = 5;
    QVERIFY(!pool.IGetCameraConfig("c", out));
    QCOMPARE(out.id, 5);
}

void tst_CCameraPool::addCamera_data()
{
    QTest::addColumn<QString>("before"); // "none", "record" or "camera"
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("expected");

    QTest::newRow("new key") << "none" << TestType << Normal << true;
    QTest::newRow("record without camera") << "record" << TestType << Normal << true;
    QTest::newRow("key with a camera") << "camera" << TestType << Normal << false;
    // An add whose creation fails is undone: a key that was new is gone again, and a record that
    // was there comes back whole, old type and state included.
    QTest::newRow("creation refused, new key") << "none" << TestType << Fail << false;
    QTest::newRow("creation refused, record restored") << "record" << TestType << Fail << false;
    QTest::newRow("creation throws, record restored") << "record" << TestType << Throw << false;
    QTest::newRow("no library, new key") << "none" << MissingType << Normal << false;
    QTest::newRow("no library, record restored") << "record" << MissingType << Normal << false;
}

void tst_CCameraPool::addCamera()
{
    QFETCH(QString, before);
    QFETCH(int, type);
    QFETCH(int, outcome);
    QFETCH(bool, expected);
    CCameraPool pool;
    if (before != "none") {
        // Values that differ from a new record's: "old", 5 and false against an empty name, 0 and
        // true. After a successful add none of them may be left, after a failed one all must be.
        configure("K", SiblingType, [](CameraRecord& r) {
            r.showname = "old";
            r.width = 5;
            r.auto_open = false;
            r.state = CameraState::Closed;
        });
    }
    if (before == "camera")
        QCOMPARE(pool.ICreateCameras(), 1);
    // Taken after ICreateCameras(), which has made one camera in the "camera" row, so that the
    // add's own creation is counted by itself.
    const int createdBefore = m_cam->totalCreated();
    m_cam->setOutcome(TestCamOp::Create, TestCamOutcome(outcome), "K");

    QCOMPARE(pool.IAddCamera("K", type), expected);

    CameraRecord stored;
    const bool configured = config()->getCamera("K", stored);
    if (expected) {
        QVERIFY(configured);
        QCOMPARE(stored.type, type);
        QCOMPARE(stored.key, QString("K"));
        QCOMPARE(stored.showname, QString());
        QCOMPARE(stored.width, 0);
        QVERIFY(stored.auto_open);
        QVERIFY(stored.userFlag);
        QCOMPARE(stored.state, int(CameraState::Initialized));
        QCOMPARE(m_cam->totalCreated(), createdBefore + 1);
        // The configuration alone does not prove that the pool has the camera; the open does.
        QVERIFY(pool.IOpenCamera("K", false));
    } else if (before == "none") {
        QVERIFY(!configured);
    } else {
        // as it was before the call
        QVERIFY(configured);
        QCOMPARE(stored.type, SiblingType);
        QCOMPARE(stored.showname, QString("old"));
        QCOMPARE(stored.width, 5);
        QVERIFY(!stored.auto_open);
        // In the "camera" row ICreateCameras() had already moved the state from Closed to
        // Initialized before the add was refused.
        QCOMPARE(stored.state, int(before == "camera" ? CameraState::Initialized
                                                      : CameraState::Closed));
        QCOMPARE(m_cam->totalCreated(), createdBefore);
    }
    pool.IDestroyCameras();
}

void tst_CCameraPool::removeCamera_data()
{
    QTest::addColumn<QString>("before"); // "running", "record" or "none"
    QTest::addColumn<QStringList>("events");
    QTest::newRow("running camera") << "running" << QStringList{"stop K", "close K", "delete K"};
    // Removing a key without a camera, or one that is not configured, succeeds as well: the call
    // vouches for the key being gone, not for having had something to remove.
    QTest::newRow("configured, no camera") << "record" << QStringList();
    QTest::newRow("not configured") << "none" << QStringList();
}

void tst_CCameraPool::removeCamera()
{
    QFETCH(QString, before);
    QFETCH(QStringList, events);
    // Shows that a removal touches no key but its own: its state is checked afterwards.
    configure("other");
    if (before != "none")
        configure("K");
    CCameraPool pool;
    if (before == "running") {
        QCOMPARE(pool.ICreateCameras(), 2);
        TestCamStream stream;
        stream.frame.width = 16;
        stream.frame.lines = 4;
        stream.intervalMs = 1;
        m_cam->setStream("K", stream);
        QVERIFY(pool.IStartCamera("K"));
        // Waits for a first frame, so that the removal meets a camera that is pushing from its own
        // thread.
        QTRY_VERIFY_WITH_TIMEOUT(m_cam->counts("K").framesPushed > 0, 5000);
    }
    const int mark = m_cam->events().size();

    QVERIFY(pool.IRemoveCamera("K"));

    QCOMPARE(m_cam->events().mid(mark), events);
    QCOMPARE(stateOf("K"), -1);
    QCOMPARE(stateOf("other"), int(before == "running" ? CameraState::Initialized
                                                      : CameraState::Uninitialized));
    // Holds in each row: 1 and 1 for the running camera, 0 and 0 where none was made.
    QCOMPARE(m_cam->counts("K").created, m_cam->counts("K").deleted);
    QVERIFY(!m_cam->isStreaming("K"));
    pool.IDestroyCameras();
}

void tst_CCameraPool::insertCamera_data()
{
    QTest::addColumn<bool>("running"); // the key has a running camera before
    QTest::addColumn<int>("op");       // the TestCamOp told to fail
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("events");

    // Stands for no failing operation; the test sets an outcome for op >= 0 alone.
    const int none = -1;
    // The old camera is closed and deleted before the new one is created, since both go by the
    // same key. The "close K" after "create K" is the first half of a reopen, on the new camera.
    QTest::newRow("replaces a running camera")
        << true << none << true << int(CameraState::Running)
        << QStringList{"close K", "delete K", "create K", "close K", "open K", "start K"};
    QTest::newRow("new key") << false << none << true << int(CameraState::Running)
                             << QStringList{"create K", "close K", "open K", "start K"};
    // Each refusal ends the sequence where it happens and leaves the state of the last step that
    // worked: Uninitialized, then Closed from the reopen's close, then Opened.
    QTest::newRow("creation refused") << false << int(TestCamOp::Create) << false
                                      << int(CameraState::Uninitialized)
                                      << QStringList{"create K"};
    QTest::newRow("open refused") << false << int(TestCamOp::Open) << false
                                  << int(CameraState::Closed)
                                  << QStringList{"create K", "close K", "open K"};
    QTest::newRow("start refused") << false << int(TestCamOp::StartCapture) << false
                                   << int(CameraState::Opened)
                                   << QStringList{"create K", "close K", "open K", "start K"};
}

void tst_CCameraPool::insertCamera()
{
    QFETCH(bool, running);
    QFETCH(int, op);
    QFETCH(bool, expected);
    QFETCH(int, state);
    QFETCH(QStringList, events);
    CCameraPool pool;
    if (running) {
        configure("K", TestType, [](CameraRecord& r) { r.width = 1; });
        QCOMPARE(pool.ICreateCameras(), 1);
        QVERIFY(pool.IStartCamera("K"));
    }
    if (op >= 0)
        m_cam->setOutcome(TestCamOp(op), TestCamOutcome::Fail, "K");
    const int mark = m_cam->events().size();
    CameraRecord rec;
    rec.key = "K";
    rec.type = TestType;
    rec.width = 77;

    QCOMPARE(pool.IInsertCamera("K", rec), expected);

    QCOMPARE(m_cam->events().mid(mark), events);
    QCOMPARE(stateOf("K"), state);
    // The new record stays in place even when the insert fails: 77 has replaced the 1 of the
    // running row, and the failed rows keep a key that was new. IAddCamera() undoes its record in
    // that case.
    QCOMPARE(config()->cameraRecord("K")->width, 77);
    if (op != int(TestCamOp::Create))
        QCOMPARE(m_cam->param("K", CameraParam::ParamWidth), 77);
    // After a refused open or start the new camera stays alive in the pool.
    QCOMPARE(m_cam->liveCameras(), op == int(TestCamOp::Create) ? 0 : 1);
    pool.IDestroyCameras();
}

void tst_CCameraPool::setCameraFlag()
{
    CameraRecord* record = configure("K");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);

    // record points at the stored record, so the pool is seen to write the flag there and not to a
    // copy.
    QVERIFY(pool.ISetCameraFlag("K", false));
    QVERIFY(!record->userFlag);
    QVERIFY(pool.ISetCameraFlag("K", true));
    QVERIFY(record->userFlag);
    QVERIFY(!pool.ISetCameraFlag("Z", false));
    pool.IDestroyCameras();
}

void tst_CCameraPool::openAutoCameras_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("stateB");
    // The closing takes in B, although its auto_open is off; the opens then pass it over. C is
    // opened and refuses, so it ends in the same state as B, and one column serves for both.
    QTest::newRow("close first")
        << true << QStringList{"close A", "close B", "close C", "open A", "open C"}
        << int(CameraState::Closed);
    QTest::newRow("open only") << false << QStringList{"open A", "open C"}
                               << int(CameraState::Initialized);
}

void tst_CCameraPool::openAutoCameras()
{
    QFETCH(bool, closeFirst);
    QFETCH(QStringList, events);
    QFETCH(int, stateB);
    configure("A");
    configure("B", TestType, [](CameraRecord& r) { r.auto_open = false; });
    configure("C");
    m_cam->setOutcome(TestCamOp::Open, TestCamOutcome::Fail, "C");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 3);

    // True although C's open is refused: the result does not speak for the single cameras, whose
    // states have to be looked at.
    QVERIFY(pool.IOpenAutoCameras(closeFirst));

    QCOMPARE(m_cam->events().mid(3), events);
    QCOMPARE(stateOf("A"), int(CameraState::Opened));
    QCOMPARE(stateOf("B"), stateB);
    QCOMPARE(stateOf("C"), stateB); // its open failed: as after the close, if any
    pool.IDestroyCameras();
}

void tst_CCameraPool::walks()
{
    configure("A");
    configure("B");
    configure("C");
    // Two failures in the middle of the walks: B refuses its start and C throws in its prepare.
    // The walks go on, "start C" follows "start B", and the failed prepare does not keep C from
    // being started.
    m_cam->setOutcome(TestCamOp::StartCapture, TestCamOutcome::Fail, "B");
    m_cam->setOutcome(TestCamOp::Prepare, TestCamOutcome::Throw, "C");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 3);

    QVERIFY(pool.IPrepareCameras());
    pool.IStartAllCameras();
    QCOMPARE(stateOf("A"), int(CameraState::Running));
    QCOMPARE(stateOf("B"), int(CameraState::Initialized));
    QCOMPARE(stateOf("C"), int(CameraState::Running));
    // Closes B too, which was not running.
    pool.ICloseAllCameras();
    for (const char* key : {"A", "B", "C"})
        QCOMPARE(stateOf(key), int(CameraState::Closed));
    QCOMPARE(m_cam->events().mid(3),
             (QStringList{"prepare A", "prepare B", "prepare C", "start A", "start B", "start C",
                          "close A", "close B", "close C"}));
    pool.IDestroyCameras();
}

void tst_CCameraPool::triggerCameras()
{
    configure("A");
    configure("C");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 2);

    // The list's own order counts, not that of the keys. A key named twice triggers twice, and Z,
    // which has no camera, is passed over without ending the walk. The empty list below triggers
    // nothing.
    pool.ITriggerCameras({"C", "Z", "A", "C"});
    pool.ITriggerCameras({});

    QCOMPARE(m_cam->events().mid(2), (QStringList{"trigger C", "trigger A", "trigger C"}));
    pool.IDestroyCameras();
}

void tst_CCameraPool::deviceList_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("events");
    const QStringList devices{"dev-0", "dev-1"};
    QTest::newRow("a pool camera of the type lists")
        << TestType << Normal << devices << QStringList{"list A"};
    // A is of type 250, so for 251 a camera is made to list the devices and deleted after it. Its
    // record has no key, which is why the log lines end in a blank.
    QTest::newRow("no pool camera of the type: a temporary one")
        << SiblingType << Normal << devices << QStringList{"create ", "list ", "delete "};
    // A refusal, a throw and a missing library look the same to the caller: an empty list.
    QTest::newRow("listing refused") << TestType << Fail << QStringList() << QStringList{"list A"};
    QTest::newRow("listing throws") << TestType << Throw << QStringList()
                                    << QStringList{"list A"};
    QTest::newRow("no library") << MissingType << Normal << QStringList() << QStringList();
}

void tst_CCameraPool::deviceList()
{
    QFETCH(int, type);
    QFETCH(int, outcome);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, events);
    configure("A");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);
    m_cam->setDevices({"dev-0", "dev-1"});
    m_cam->setOutcome(TestCamOp::ListDevices, TestCamOutcome(outcome));

    QCOMPARE(pool.IGetDeviceList(type), expected);

    QCOMPARE(m_cam->events().mid(1), events);
    // A alone is left; a temporary camera that was kept would make it 2.
    QCOMPARE(m_cam->liveCameras(), 1);
    pool.IDestroyCameras();
}

// The controller destroys the cameras before the pool; a pool destroyed
// without that still leaves no camera pushing into freed memory.
void tst_CCameraPool::destructorTearsDown()
{
    configure("A");
    configure("B");
    {
        // The inner block ends the pool's life before the checks, without a call of
        // IDestroyCameras().
        CCameraPool pool;
        QCOMPARE(pool.ICreateCameras(), 2);
        TestCamStream stream;
        stream.frame.width = 32;
        stream.frame.lines = 8;
        stream.intervalMs = 1;
        m_cam->setStream("A", stream);
        pool.IStartAllCameras();
        // Several frames are through and the stream is in full flow when the pool goes.
        QTRY_VERIFY_WITH_TIMEOUT(m_cam->counts("A").framesPushed > 5, 5000);
    }
    QCOMPARE(m_cam->liveCameras(), 0);
    QVERIFY(!m_cam->isStreaming("A"));
    QCOMPARE(stateOf("A"), int(CameraState::Uninitialized));
    // One line for each camera: the destructor leaves none out and deletes none twice.
    QCOMPARE(m_cam->events().filter("delete"), (QStringList{"delete A", "delete B"}));
}

void tst_CCameraPool::removeWaitsForCallInProgress_data()
{
    QTest::addColumn<bool>("insert"); // IInsertCamera replaces, rather than IRemoveCamera
    QTest::newRow("remove") << false;
    QTest::newRow("insert") << true;
}

// A call of the command thread is inside the camera when the host's thread
// removes or replaces it: the camera dies only when that call has returned,
// and a replacement is made only after that.
void tst_CCameraPool::removeWaitsForCallInProgress()
{
    QFETCH(bool, insert);
    configure("K");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);
    // every camera call takes this long: the command's reopen (a close, then
    // an open) outlasts the host's close, even on a loaded machine
    m_cam->setCallDelay(1000);

    std::atomic<bool> opened{false};
    std::thread command([&] {
        opened = pool.IOpenCamera("K", true);
        // what follows needs no delay; dropping it keeps the test short
        m_cam->setCallDelay(0);
    });
    // The host acts once the command's close has been counted, with its open still to come, so the
    // removal meets a camera in use. qWaitFor() is used because a failing QTRY macro would return
    // from the function with the thread still running.
    const bool entered = QTest::qWaitFor([&] { return m_cam->counts("K").close == 1; }, 5000);
    bool done = false;
    if (insert) {
        CameraRecord rec;
        rec.key = "K";
        rec.type = TestType;
        done = pool.IInsertCamera("K", rec);
    } else {
        done = pool.IRemoveCamera("K");
    }
    // gone by the time the host's call returns
    const int deletedOnReturn = m_cam->counts("K").deleted;
    command.join();

    // The checks come after the join for the same reason: one that failed earlier would destroy a
    // joinable std::thread and end the program.
    QVERIFY(entered);
    QVERIFY(done);
    QCOMPARE(deletedOnReturn, 1);
    QVERIFY(opened);

    QStringList events = m_cam->events();
    if (insert) {
        // the host's close of the old camera waits for the command's close;
        // it may come before or after the command's open
        if (events.value(2) == "open K")
            events.swapItemsAt(2, 3);
        // Traced for the other order: "create K, close K, open K, close K, delete K" becomes
        // "create K, close K, close K, open K, delete K" after the swap. The delete is not moved,
        // so it must follow both calls of the command thread.
        QCOMPARE(events, (QStringList{"create K", "close K", "close K", "open K", "delete K",
                                      "create K", "close K", "open K", "start K"}));
        QCOMPARE(stateOf("K"), int(CameraState::Running));
    } else {
        // Six lines: the creation, the command's close and open, the removal's stop and close, and
        // the delete. How the two threads mix in between is left open; what matters is that the
        // delete comes last.
        QCOMPARE(events.size(), 6);
        QCOMPARE(events.last(), QString("delete K"));
        QCOMPARE(stateOf("K"), -1);
    }
    QCOMPARE(m_cam->liveCameras(), insert ? 1 : 0);
    pool.IDestroyCameras();
}

void tst_CCameraPool::newCameraStartsNewImage_data()
{
    QTest::addColumn<bool>("viaInsert");
    QTest::newRow("removed and inserted") << true;
    QTest::newRow("destroyed and created again") << false;
}

// A camera that goes away in the middle of an image leaves no rows behind for
// the next camera of its key.
void tst_CCameraPool::newCameraStartsNewImage()
{
    QFETCH(bool, viaInsert);
    CameraRecord rec;
    rec.key = QStringLiteral("A");
    rec.type = TestType;
    // An image has 30 rows and a band 10, so three bands fill it. The first camera pushes one band
    // and goes. If its 10 rows stayed, the next camera would complete an image with its second
    // band, with foreign rows on top.
    rec.height = 30;
    config()->setCamera(rec.key, rec);
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);

    TestCamFrame band;
    band.width = 16;
    band.lines = 10;
    band.seed = 1;
    QCOMPARE(m_cam->pushFrame("A", band), 0);

    if (viaInsert) {
        pool.IRemoveCamera("A");
        QVERIFY(pool.IInsertCamera("A", rec));
    } else {
        pool.IDestroyCameras();
        QCOMPARE(pool.ICreateCameras(), 1);
    }
    band.seed = 2;
    for (int i = 0; i < 3; ++i) {
        // 0, 10 and 20: the three bands continue one pattern down the image.
        band.firstRow = i * band.lines;
        QCOMPARE(m_cam->pushFrame("A", band), 0);
        // Rows left over from the first camera would raise the count one round early, at i == 1.
        QCOMPARE(pool.intakeCounters().imagesCompleted, uint64_t(i == 2 ? 1 : 0));
    }
    std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
    QVERIFY(image);
    const QImage& pixels = *image->image;
    // Compares from row 0 on with the pattern of seed 2. Rows of the first camera were made with
    // seed 1 and would be found; -1 is the answer when none differs.
    QCOMPARE(FrameBuilder::checkRows(pixels.constBits(), pixels.bytesPerLine(), pixels.height(),
                                     band.width, 0, 2),
             -1);
    pool.IDestroyCameras();
}

void tst_CCameraPool::hostActionsWhileCamerasPush_data()
{
    QTest::addColumn<QString>("action");
    // get, change and update, with key texts of the host's own each time
    QTest::newRow("update the configuration") << "update";
    QTest::newRow("set width and height") << "set";
    QTest::newRow("remove, add, update, open and start") << "replace";
}

// The host's thread changes a camera's record while the camera pushes bands
// from its own thread, a worker takes the images, and the command thread
// records states. Every image is whole and named right; a sanitizer build
// stops on any race or use of freed memory.
void tst_CCameraPool::hostActionsWhileCamerasPush()
{
    QFETCH(QString, action);
    const QString key = QStringLiteral("pusher");
    configure(key, TestType, [](CameraRecord& r) { r.height = 40; });
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);
    TestCamStream stream;
    stream.frame.width = 32;
    stream.frame.lines = 10;
    stream.intervalMs = 1;
    m_cam->setStream(key, stream);
    QVERIFY(pool.IOpenCamera(key, false));
    QVERIFY(pool.IStartCamera(key));

    std::atomic<bool> done{false};
    std::atomic<int> images{0};
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        while (!done) {
            std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
            if (!image) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const int height = image->image->height();
            // The host switches between 20 and 40, both multiples of the band's 10 lines. Another
            // height would mean an image put together under two different settings.
            if (image->cameraKey != "pusher" || (height != 20 && height != 40))
                ++wrong;
            ++images;
        }
    });
    // Opens without a reopen, which records a state each time without closing the camera. The
    // result is not looked at: during "replace" the key has no camera for a moment, and the open
    // may rightly fail.
    std::thread commands([&] {
        while (!done) {
            pool.IOpenCamera(key, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    QElapsedTimer timer;
    timer.start();
    // Goes on for 1.5 s at least and until five images are in, so that a slow machine too gives
    // the worker something to check. The height goes 40, 20, 40 and so on.
    for (int i = 0; timer.elapsed() < 1500 || images < 5; ++i) {
        const int height = i % 2 ? 20 : 40;
        if (action == "set") {
            QVERIFY(pool.ISetCameraHeight(key, &height));
            // 32 and 33 in turn, so each round changes the width along with the height.
            const int width = 32 + i % 2;
            QVERIFY(pool.ISetCameraWidth(key, &width));
            continue;
        }
        if (action == "replace") {
            pool.IRemoveCamera(key);
            QVERIFY(pool.IAddCamera(key, TestType));
        }
        CameraRecord rec;
        QVERIFY(pool.IGetCameraConfig(key, rec));
        // The way through UTF-8 gives the key a buffer of its own. A plain copy of a QString
        // shares its buffer, and a misuse of the old one could stay hidden.
        rec.key = QString::fromUtf8(key.toUtf8());
        rec.showname = QString::number(i);
        rec.height = height;
        QVERIFY(pool.IUpdateCameraConfig(key, rec));
        if (action == "replace") {
            // Read before the camera is started, so that its first image cannot be missed by the
            // wait below. A new camera has to be opened and started before it pushes.
            const int before = images;
            pool.IOpenCamera(key, true);
            QVERIFY(pool.IStartCamera(key));
            // a camera replaced before it completes an image leaves nothing to check
            QVERIFY(QTest::qWaitFor([&] { return images > before; }, 10000));
        }
        if (timer.elapsed() > 20000)
            break;
    }
    // Both threads use the pool, so they are ended and joined before its cameras are destroyed.
    done = true;
    commands.join();
    worker.join();
    m_cam->stopStream(key);
    pool.IDestroyCameras();

    QVERIFY2(images >= 5, qPrintable(QString::number(images)));
    QCOMPARE(wrong.load(), 0);
}

// The command thread closes and opens a camera again and again, as queued
// commands do, while the host's thread rewrites the camera's record with texts
// in fresh buffers, sets its parameters and its flag. The camera reads its
// record in IOpen, as the shipped ones do; a sanitizer build stops on any race
// or use of freed memory.
void tst_CCameraPool::openWhileHostRewritesRecord()
{
    const QString key = QStringLiteral("reader");
    configure(key);
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);

    std::atomic<bool> done{false};
    std::atomic<int> opens{0};
    std::atomic<int> failedOpens{0};
    std::thread commands([&] {
        while (!done) {
            // The conditional picks one of the two counters, and the increment goes to that one.
            ++(pool.IOpenCamera(key, true) ? opens : failedOpens);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    int updates = 0;
    int refused = 0;
    QElapsedTimer timer;
    timer.start();
    // Ends after 1.5 s if ten opens have succeeded by then, and after 20 s in any case; too few
    // opens then fail the check below.
    while ((timer.elapsed() < 1500 || opens < 10) && timer.elapsed() < 20000) {
        CameraRecord rec;
        // Adds 1 for each call that gave false. The failures are counted and compared after the
        // join, since a check that failed in here would return with the thread still running.
        refused += !pool.IGetCameraConfig(key, rec);
        rec.showname = QString::number(updates);
        // Each + makes a new string, so an update replaces the texts in the record while an open
        // on the other thread may be reading them.
        rec.folder = rec.showname + QStringLiteral("/images");
        rec.camera_file = rec.folder + QStringLiteral(".json");
        refused += !pool.IUpdateCameraConfig(key, rec);
        ++updates;
        // Runs through 2, 3 and so on up to 100, then 1, and round again; it does not become 0.
        const int value = updates % 100 + 1;
        refused += !pool.ISetCameraExposure(key, &value);
        refused += !pool.ISetCameraGain(key, &value);
        refused += !pool.ISetCameraWidth(key, &value);
        refused += !pool.ISetCameraHeight(key, &value);
        refused += !pool.ISetCameraFlag(key, updates % 2);
    }
    done = true;
    commands.join();

    QCOMPARE(refused, 0);
    QCOMPARE(failedOpens.load(), 0);
    QVERIFY2(opens >= 10, qPrintable(QString::number(opens)));
    const TestCamCounts counts = m_cam->counts(key);
    // The counts have to balance: one reread for each update, four parameter sets for each round,
    // and as many opens in the camera as the command thread saw succeed. A call that was lost or
    // made twice would show.
    QCOMPARE(counts.reread, updates);
    QCOMPARE(counts.setParam, 4 * updates);
    QCOMPARE(counts.open, opens.load());
    pool.IDestroyCameras();
}

void tst_CCameraPool::busyCameraRefusesHostOperation_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("refused"); // the operation the warning names
    // The warning names the call that the camera would have got, ISetParam, and not the pool's
    // operation. The flag, update, remove and insert rows below have no such call and are named by
    // the pool's own.
    for (const char* op : {"set exposure", "set gain", "set width", "set height"})
        QTest::newRow(op) << op << "ISetParam";
    QTest::newRow("get gain") << "get gain"
                              << "IGetParam";
    QTest::newRow("flag") << "flag"
                          << "ISetCameraFlag";
    QTest::newRow("param") << "param"
                           << "ISetParam";
    QTest::newRow("update") << "update"
                            << "IUpdateCameraConfig";
    QTest::newRow("remove") << "remove"
                            << "IRemoveCamera";
    QTest::newRow("insert") << "insert"
                            << "IInsertCamera";
}

// The command thread is inside an open that does not return. An operation of
// the host's thread on that camera does not wait for it: refused, named in a
// warning, the record as it was; a second one is refused as well. Once the
// open returns, the camera takes the operation again.
void tst_CCameraPool::busyCameraRefusesHostOperation()
{
    QFETCH(QString, op);
    QFETCH(QString, refused);
    const QString key = QStringLiteral("slow");
    // None of these equals what the operations bring, which is 7, a gain of 9, the name "changed"
    // and a flag of true, so a refused operation that wrote to the record after all would be seen.
    configure(key, TestType, [](CameraRecord& r) {
        r.gain = 3;
        r.exposure = 4;
        r.width = 5;
        r.height = 6;
        r.userFlag = false;
        r.showname = QStringLiteral("as configured");
    });
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);
    // Declared after the pool and so destroyed before it, which ends the command thread's use of
    // the pool even when a check fails.
    HeldOpen command(pool, key);
    // The camera is surely busy once its open has been counted; before that the operation below
    // might still get through.
    QTRY_COMPARE_WITH_TIMEOUT(m_cam->counts(key).open, 1, 10000);
    CameraRecord before;
    QVERIFY(config()->getCamera(key, before));

    const auto run = [&] {
        int value = 7;
        // Not run through poolOps(), whose entry passes false: that is the configured value here,
        // and a write of it would not show.
        if (op == "flag")
            return pool.ISetCameraFlag(key, true);
        if (op == "update" || op == "insert") {
            // Starts from a copy of the stored record, so the key and the type stay valid and the
            // differences are the name and the gain.
            CameraRecord changed = before;
            changed.showname = QStringLiteral("changed");
            changed.gain = 9;
            return op == "update" ? pool.IUpdateCameraConfig(key, changed) : pool.IInsertCamera(key, changed);
        }
        if (op == "remove")
            return pool.IRemoveCamera(key);
        return poolOps().value(op).run(pool, key, &value);
    };
    MessageCapture capture;
    // The seconds vary and are left open; the anchors hold the rest of the line, with the camera,
    // the call it is busy in and the refused operation, to the exact words.
    const QRegularExpression busy(QStringLiteral("^camera slow is busy in IOpen since \\d+ s; %1 refused - CCameraPool$")
                                      .arg(refused));
    // Goes through all messages captured so far, hence 1 after the first refusal and 2 after the
    // second.
    const auto warnings = [&] {
        int matching = 0;
        for (const MessageCapture::Message& message : capture.messages())
            matching += message.type == QtWarningMsg && busy.match(message.text).hasMatch();
        return matching;
    };
    QVERIFY(!run());
    QCOMPARE(warnings(), 1);
    QVERIFY(!run());
    QCOMPARE(warnings(), 2);

    CameraRecord after;
    QVERIFY(config()->getCamera(key, after));
    QCOMPARE(after.gain, before.gain);
    QCOMPARE(after.exposure, before.exposure);
    QCOMPARE(after.width, before.width);
    QCOMPARE(after.height, before.height);
    QCOMPARE(after.userFlag, before.userFlag);
    QCOMPARE(after.showname, before.showname);
    const TestCamCounts counts = m_cam->counts(key);
    // The sum is 0 when each count is: none of these five calls got through to the camera while it
    // was held.
    QCOMPARE(counts.setParam + counts.getParam + counts.reread + counts.close + counts.deleted, 0);

    // release() also joins the thread, so the open has ended by the time the operation is run
    // again.
    QVERIFY(command.release());
    QVERIFY(run());
    pool.IDestroyCameras();
}

// A destruction (a stop) that cannot have a camera busy in another thread's
// call gives it up after its bound, says so, and leaves it alive on its
// record. The record is not reused until the call returns; then that thread
// stops, closes and destroys the camera, and the key has a camera again at
// the next creation.
void tst_CCameraPool::destroyGivesUpOnBusyCamera()
{
    const QString key = QStringLiteral("slow");
    configure(key);
    configure(QStringLiteral("other"));
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 2);
    HeldOpen command(pool, key);
    QTRY_COMPARE_WITH_TIMEOUT(m_cam->counts(key).open, 1, 10000);

    MessageCapture capture;
    // Returns although "slow" cannot be had, and destroys "other" as usual: one busy camera does
    // not hold up the rest.
    pool.IDestroyCameras();
    const QRegularExpression gaveUp(QStringLiteral(
        "^Stop gives up on camera slow, busy in IOpen since \\d+ s: it is stopped, closed and destroyed when that "
        "call returns - CCameraPool$"));
    int gaveUpLines = 0;
    for (const MessageCapture::Message& message : capture.messages())
        gaveUpLines += message.type == QtCriticalMsg && gaveUp.match(message.text).hasMatch();
    QCOMPARE(gaveUpLines, 1);
    // Cleared so that the warnings counted further down start from none.
    capture.clear();
    QCOMPARE(m_cam->counts(QStringLiteral("other")).deleted, 1);
    QCOMPARE(m_cam->counts(key).deleted, 0);
    QCOMPARE(m_cam->liveCameras(), 1);

    // its record stays as the busy camera has it
    QCOMPARE(pool.ICreateCameras(), 1);
    QVERIFY(!pool.IRemoveCamera(key));
    QVERIFY(!pool.IAddCamera(key, TestType));
    CameraRecord rec;
    QVERIFY(config()->getCamera(key, rec));
    QVERIFY(!pool.IUpdateCameraConfig(key, rec));
    // Four calls ran into the busy camera: ICreateCameras(), which gave a camera to "other" alone,
    // the removal, the add and the update. Each one left its warning.
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("camera slow is busy in IOpen since ")), 4);
    QCOMPARE(m_cam->counts(key).created, 1);

    // The held open itself ends well, although the pool has given its camera up in the meantime.
    QVERIFY(command.release());
    QTRY_COMPARE_WITH_TIMEOUT(m_cam->counts(key).deleted, 1, 10000);
    // Keeps the lines that end in " slow"; those of "other", which was deleted and created again
    // meanwhile, would be mixed in.
    const QStringList events = m_cam->events().filter(QRegularExpression(QStringLiteral(" slow$")));
    QCOMPARE(events, (QStringList{"create slow", "open slow", "stop slow", "close slow", "delete slow"}));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(key), int(CameraState::Uninitialized), 10000);
    // Two again: "other", made further up, and "slow", whose record is free for a new camera.
    QCOMPARE(pool.ICreateCameras(), 2);
    pool.IDestroyCameras();
}

void tst_CCameraPool::lostCameras_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("stopped");  // by the host, before the loss
    QTest::addColumn<bool>("told");     // through cameraLost; else the camera records itself Closed
    QTest::addColumn<QString>("reason"); // empty: not taken lost
    QTest::newRow("told while capturing") << true << false << true << "the cable was pulled";
    // The pool notices this loss by comparison: the record says Closed while the pool still has
    // the camera down as capturing.
    QTest::newRow("recorded Closed while capturing") << true << false << false << "its plug-in recorded it Closed";
    // The rows with an empty reason have in common that A is not capturing, because it was not
    // started or was stopped by the host.
    QTest::newRow("told while opened") << false << false << true << "";
    QTest::newRow("recorded Closed while opened") << false << false << false << "";
    QTest::newRow("told after a stop") << true << true << true << "";
}

// A camera lost while the pool has it capturing is taken once, recorded
// Closed, its reason kept; one that is not capturing is the host's business.
void tst_CCameraPool::lostCameras()
{
    QFETCH(bool, started);
    QFETCH(bool, stopped);
    QFETCH(bool, told);
    QFETCH(QString, reason);
    CameraRecord* record = configure("A");
    configure("B");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 2);
    QVERIFY(pool.IOpenCamera("A", false));
    QVERIFY(pool.IOpenCamera("B", false));
    QVERIFY(pool.IStartCamera("B"));
    if (started)
        QVERIFY(pool.IStartCamera("A"));
    if (stopped)
        QVERIFY(pool.IStopCamera("A"));
    // Opened in the row told while opened, Paused in the one told after a stop. A report that is
    // not taken as a loss must leave it so.
    const int stateBefore = stateOf("A");
    // Nothing is lost yet; in the last row this also shows that a stop by the host does not count
    // as a loss.
    QVERIFY(pool.takeLostCameras().isEmpty());

    if (told) {
        // Checks that the pool offers cameraLost at all, before the loss is reported to it.
        const PoolAdditions* additions = PoolAdditions::of(&pool);
        QVERIFY(additions && additions->has(&PoolAdditions::cameraLost));
        pool.reportLoss(record, "the cable was pulled");
    } else {
        // Goes straight to the record, past the pool's operations, which would also note that the
        // capture has ended. The store is atomic for readers on other threads, and relaxed because
        // no other data is handed over with it.
        __atomic_store_n(&record->state, int32_t(CameraState::Closed), __ATOMIC_RELAXED);
    }
    const QList<CCameraPool::LostCamera> lost = pool.takeLostCameras();
    if (reason.isEmpty()) {
        QVERIFY(lost.isEmpty());
        // A report leaves the old state in place, while a record that was set to Closed stays as
        // it was set.
        QCOMPARE(stateOf("A"), told ? stateBefore : int(CameraState::Closed));
    } else {
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost[0].key, QStringLiteral("A"));
        QCOMPARE(lost[0].reason, reason);
        QCOMPARE(stateOf("A"), int(CameraState::Closed));
    }
    // once only, and the other camera untouched
    QVERIFY(pool.takeLostCameras().isEmpty());
    QCOMPARE(stateOf("B"), int(CameraState::Running));
    pool.IDestroyCameras();
}

// A lost camera is reopened with the steps of a queued open and start; a
// failure leaves it lost for the next try, a step of the host's ends it.
void tst_CCameraPool::reopenLostCamera()
{
    CameraRecord* record = configure("A");
    CCameraPool pool;
    QCOMPARE(pool.ICreateCameras(), 1);
    QCOMPARE(pool.reopenLostCamera("A"), CCameraPool::Reopen::Over); // not lost
    QVERIFY(pool.IOpenCamera("A", false));
    QVERIFY(pool.IStartCamera("A"));
    pool.reportLoss(record, "gone");
    // Taking the loss hands it to the caller once, but the camera stays lost inside the pool,
    // which is what lets the reopen below be tried several times.
    QCOMPARE(pool.takeLostCameras().size(), 1);

    m_cam->setOutcome(TestCamOp::Open, TestCamOutcome::Fail, "A");
    // First try: the close is made and the open refused, so the state is Closed.
    QCOMPARE(pool.reopenLostCamera("A"), CCameraPool::Reopen::Failed);
    QCOMPARE(stateOf("A"), int(CameraState::Closed));
    // Set up for the second try, which gets past the open and fails at the start. The state is
    // Opened then, and the camera still counts as lost.
    m_cam->setOutcome(TestCamOp::StartCapture, TestCamOutcome::Fail, "A");
    m_cam->setOutcome(TestCamOp::Open, TestCamOutcome::Normal, "A");
    QCOMPARE(pool.reopenLostCamera("A"), CCameraPool::Reopen::Failed);
    QCOMPARE(stateOf("A"), int(CameraState::Opened));
    m_cam->setOutcome(TestCamOp::StartCapture, TestCamOutcome::Normal, "A");
    const int before = m_cam->events().size();
    QCOMPARE(pool.reopenLostCamera("A"), CCameraPool::Reopen::Running);
    // The third try begins with a close again, although the second had left the camera opened:
    // each try makes the whole sequence.
    QCOMPARE(m_cam->events().mid(before), (QStringList{"close A", "open A", "start A"}));
    QCOMPARE(stateOf("A"), int(CameraState::Running));
    QCOMPARE(pool.reopenLostCamera("A"), CCameraPool::Reopen::Over); // back: nothing to do
    QVERIFY(pool.takeLostCameras().isEmpty());

    // lost again, then stopped by the host: no longer the library's to reopen
    pool.reportLoss(record, "gone again");
    QCOMPARE(pool.takeLostCameras().size(), 1);
    QVERIFY(pool.IStopCamera("A"));
    QCOMPARE(pool.reopenLostCamera("A"), CCameraPool::Reopen::Over);
    // The state is the one the host's stop recorded; the reopen that answered Over has not touched
    // it.
    QCOMPARE(stateOf("A"), int(CameraState::Paused));
    pool.IDestroyCameras();
}

// Runs the tests under a QCoreApplication, which is enough for the posted events and the waits
// here and needs no display.
QTEST_GUILESS_MAIN(tst_CCameraPool)
#include "tst_ccamerapool.moc"
