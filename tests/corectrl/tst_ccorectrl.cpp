// The controller: its lifecycle and worker threads, the 43 operations, the
// queued camera commands and their outcomes, and the image workers' step.
// Cameras are the test camera vxCam_250, the algorithm is algo_publish.
//
// The camera configuration and the callback registry are process-wide: every
// test reloads ./config/camera.json into the configuration and registers the
// callbacks it listens to.
#include "CoreCtrlTest.h"
#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"
#include "TestAlgorithmControl.h"
#include "TestCamControl.h"

#include "core/CCoreCtrl.h"
#include "core/ztCallBackFunc.h"
#include "image/ztImageBufferPool.h"
#include "processing/ztThread.h"
#include "util/ztPlatform.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

const QString kGhost = QStringLiteral("ghost"); // configured nowhere

// One call of the camera state callback. The calling thread is noted so that tests can check that
// outcomes arrive in the host's thread.
struct StateCall
{
    QString key;
    // The state the command aimed at, even when it failed: opening an unknown key gives Opened
    // with ok false.
    int state;
    bool ok;
    QThread* thread;
};

// A static list that a callback without captures can reach. It has no lock and relies on the
// callback running in the thread that reads it, which some tests check through the thread field.
QList<StateCall>& stateCalls()
{
    static QList<StateCall> calls;
    return calls;
}

// The registration outlasts the test that made it, so later outcomes land in the same list; init()
// empties it before the next test.
void recordStates()
{
    ztCallBackFunc::instance()->setCameraStateFunc([](const QString& key, int state, bool ok) {
        stateCalls().append(StateCall{key, state, ok, QThread::currentThread()});
    });
}

// An operation of the host's, called from another thread: whether it gave
// the call's failure result.
struct HostOnlyCall
{
    const char* name;
    std::function<bool(ICoreCtrl& core)> failed;
};

const QList<HostOnlyCall>& hostOnlyCalls()
{
    using C = ICoreCtrl&;
    static int value = 5;
    static const QList<HostOnlyCall> calls{
        {"IGetCameraKeys", [](C c) { return c.IGetCameraKeys().isEmpty(); }},
        {"IGetDeviceList", [](C c) { return c.IGetDeviceList(250).isEmpty(); }},
        {"ISetPoolMode", [](C c) { return c.ISetPoolMode(1), true; }},
        {"IGetCameraNames", [](C c) { return c.IGetCameraNames().isEmpty(); }},
        {"IGetCameraConfig",
         [](C c) {
             CameraRecord record;
             return !c.IGetCameraConfig(kCam1, record) && record.key.isEmpty();
         }},
        {"IUpdateCameraConfig",
         [](C c) {
             CameraRecord record;
             record.key = kCam1;
             record.type = 250;
             record.showname = QStringLiteral("changed");
             return !c.IUpdateCameraConfig(kCam1, record);
         }},
        {"ISetCameraParam",
         [](C c) {
             CameraParam param;
             param.code = CameraParam::ParamGain;
             return !c.ISetCameraParam(kCam1, &param);
         }},
        {"IPoolNoOp", [](C c) { return c.IPoolNoOp(), true; }},
        {"IAddCamera", [](C c) { return !c.IAddCamera(QStringLiteral("cam3"), 250); }},
        {"IRemoveCamera", [](C c) { return !c.IRemoveCamera(kCam1); }},
        {"IInsertCamera",
         [](C c) {
             CameraRecord record;
             record.key = kCam1;
             record.type = 250;
             return !c.IInsertCamera(kCam1, record);
         }},
        {"ISetCameraFlag", [](C c) { return !c.ISetCameraFlag(kCam1, true); }},
        {"IGetCameraWidth", [](C c) { return !c.IGetCameraWidth(kCam1, &value); }},
        {"ISetCameraWidth", [](C c) { return !c.ISetCameraWidth(kCam1, &value); }},
        {"IGetCameraHeight", [](C c) { return !c.IGetCameraHeight(kCam1, &value); }},
        {"ISetCameraHeight", [](C c) { return !c.ISetCameraHeight(kCam1, &value); }},
        {"IGetCameraGain", [](C c) { return !c.IGetCameraGain(kCam1, &value); }},
        {"ISetCameraGain", [](C c) { return !c.ISetCameraGain(kCam1, &value); }},
        {"IGetCameraExposure", [](C c) { return !c.IGetCameraExposure(kCam1, &value); }},
        {"ISetCameraExposure", [](C c) { return !c.ISetCameraExposure(kCam1, &value); }},
        {"IReloadConfig", [](C c) { return c.IReloadConfig(), true; }},
        {"ISaveConfig", [](C c) { return c.ISaveConfig(), true; }},
        {"ISetImageVariantFunc", [](C c) { return !c.ISetImageVariantFunc([](int) { return QVariant(); }); }},
        {"ISetShowImageFunc", [](C c) { return !c.ISetShowImageFunc([](const QString&, QImage) {}); }},
        {"ISetAlgorithmResultFunc",
         [](C c) { return !c.ISetAlgorithmResultFunc([](const QString&, const QVariantMap&) {}); }},
        {"ISetCameraStateFunc", [](C c) { return !c.ISetCameraStateFunc([](const QString&, int, bool) {}); }},
        {"IStart", [](C c) { return c.IStart() == 0; }},
        {"IStop", [](C c) { return c.IStop(), true; }},
        {"IStartImageThreads", [](C c) { return c.IStartImageThreads(), true; }},
        {"IStopImageThreads", [](C c) { return c.IStopImageThreads(), true; }},
        {"Lib_CoreCtrl_Free", [](C c) { return Lib_CoreCtrl_Free(&c), true; }},
        {"Lib_CoreCtrl_TriggerNow", [](C c) { return !Lib_CoreCtrl_TriggerNow(&c, kCam1, nullptr); }},
    };
    return calls;
}

// Runs other in a thread of its own and host in this one, both let go at
// the same moment, and returns when both have ended.
void runTogether(const std::function<void()>& other, const std::function<void()>& host)
{
    std::atomic<bool> go{false};
    std::thread thread([&] {
        while (!go)
            std::this_thread::yield();
        other();
    });
    go = true;
    host();
    thread.join();
}

// The warning of commands refused at the command queue's bound, the latest
// one for cam2.
QString queueFullLine(int refused, const char* latest)
{
    return QStringLiteral("Command queue full, 64 commands waiting: %1 refused since the last report, the latest: "
                          "%2 of camera cam2 - CCoreCtrl")
        .arg(refused)
        .arg(QLatin1String(latest));
}

QString refusedLine(const char* call)
{
    return QStringLiteral("%1 called from a thread other than the host's; refused - CCoreCtrl")
        .arg(QLatin1String(call));
}

// Asks the algorithm library for its running count of create calls. The result is -1 if the
// function cannot be resolved, which keeps a missing library apart from a count of 0.
int createCalls()
{
    QLibrary library(QStringLiteral("vxAlgorithm"));
    const auto control = reinterpret_cast<TestAlgorithmControlFunc>(library.resolve(TestAlgorithmControlName));
    return control ? control(QVariantMap()).value(QStringLiteral("createCalls")).toInt() : -1;
}

} // namespace

class tst_CCoreCtrl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyConfigurationHasNoKeys();
    void commandWithoutCallbackIsCarriedOut();
    void registrationRefusesEmpty_data();
    void registrationRefusesEmpty();

    void freeNull();
    void workerCount_data();
    void workerCount();
    void startTwiceAppends();
    void stopWithoutStart();
    void stopThenStartRecreates();
    void stopStartImageThreadsKeepsObjects();

    void slotsWithoutEffect_data();
    void slotsWithoutEffect();
    void openUnknownKeyReportsFailure();
    void triggerReachesFirstKeyOnly();
    void emptyTriggerQueuesNothing();
    void triggerNowSendsInTheCall();
    void triggerNowNeverWaitsForABusyCamera();
    void saveConfigWritesCamerasOnly();
    void reloadConfigAppliesAtNextStart();

    void commandsRunOnePerTick();
    void destructionDropsQueuedCommands();
    void commandQueueIsBounded();

    void callFromAnotherThreadIsRefused_data();
    void callFromAnotherThreadIsRefused();
    void startAndStopFromTwoThreads();
    void removeAndInsertFromTwoThreads();

    void processOneImageOnEmptyQueue();
    void processOneImageTakesEachImageOnce();
    void idleWorkerWakesOnQueuedImage();
    void keptImageMemoryFreedAtStop();

private:
    using HeldRelease = std::unique_ptr<TestCamControl, void (*)(TestCamControl*)>;
    std::unique_ptr<CCoreCtrl> makeController();
    // Holds the command thread inside a queued trigger of cam1; the
    // returned guard lets it go also when a check fails. Empty when the
    // trigger did not come.
    HeldRelease holdInTrigger(CCoreCtrl& core);
    // Waits until every command queued so far has run: a command for a key
    // without a camera is queued behind them and its outcome awaited.
    bool drainCommands(CCoreCtrl& core);

    // One directory for the whole run, made in initTestCase(). It must outlive the controllers,
    // since they and the tests use ./config paths relative to it.
    std::unique_ptr<TempWorkDir> m_dir;
    // Fetched once and not deleted here. Its counters add up across controllers until init()
    // resets them.
    TestCamControl* m_cam = nullptr;
};

tst_CCoreCtrl::HeldRelease tst_CCoreCtrl::holdInTrigger(CCoreCtrl& core)
{
    m_cam->setOutcome(TestCamOp::Trigger, TestCamOutcome::Hold);
    HeldRelease release(m_cam, [](TestCamControl* cam) { cam->releaseHeld(); });
    core.ITriggerCamerasAsync({kCam1});
    QElapsedTimer waited;
    waited.start();
    while (m_cam->counts(kCam1).trigger < 1 && waited.elapsed() < 10000)
        QTest::qWait(5);
    if (m_cam->counts(kCam1).trigger < 1)
        release.reset();
    return release;
}

// Runs once before the tests. If a check fails here, QtTest skips the test functions, so a library
// that cannot be found gives one clear message instead of many failures.
void tst_CCoreCtrl::initTestCase()
{
    m_dir.reset(new TempWorkDir);
    QVERIFY(m_dir->isValid());
    m_cam = testCamControl();
    QVERIFY2(m_cam, "vxCam_250 not on the library path");
    QVERIFY2(createCalls() >= 0, "algo_publish not on the library path");
}

// Runs before each test and puts back the two workers and two cameras that many tests count on,
// whatever the previous test wrote. The files must be in place before makeController() reloads
// them.
void tst_CCoreCtrl::init()
{
    m_cam->reset();
    QVERIFY(m_dir->writeFile(QStringLiteral("config/corectrl.json"), coreSettings(2)));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/camera.json"), kCameraJson));
    stateCalls().clear();
    deliveredResults().clear();
}

std::unique_ptr<CCoreCtrl> tst_CCoreCtrl::makeController()
{
    std::unique_ptr<CCoreCtrl> core(new CCoreCtrl);
    // Needed because constructing a second controller does not read the camera file again; without
    // the reload it would work with the cameras the previous test left.
    core->IReloadConfig();
    return core;
}

// Replaces the registered state callback by the recorder and leaves it in place. The marker is
// looked for by key because outcomes of earlier commands may come first. An outcome for this key
// that is already in the list would end the wait at once, so call it only while there is none.
// Waiting runs the event loop, which the deliveries need; after 10 s the result is false.
bool tst_CCoreCtrl::drainCommands(CCoreCtrl& core)
{
    recordStates();
    core.IOpenCameraAsync(kGhost);
    return QTest::qWaitFor(
        [] {
            return std::any_of(stateCalls().cbegin(), stateCalls().cend(),
                               [](const StateCall& c) { return c.key == kGhost; });
        },
        10000);
}

void tst_CCoreCtrl::emptyConfigurationHasNoKeys()
{
    QVERIFY(m_dir->writeFile(QStringLiteral("config/camera.json"), "{}"));
    std::unique_ptr<CCoreCtrl> core(new CCoreCtrl);
    // only the first controller of the process reads the file; run alone, or
    // after others, the configuration is emptied by hand
    for (const QString& key : core->IGetCameraKeys())
        QVERIFY(core->IRemoveCamera(key));
    QCOMPARE(core->IGetCameraKeys(), QStringList());
    QVERIFY(core->IGetCameraNames().isEmpty());
    // Workers are started even with no camera configured: the count comes from the settings alone.
    QCOMPARE(core->IStart(), 2);
    QCOMPARE(m_cam->totalCreated(), 0);
}

void tst_CCoreCtrl::commandWithoutCallbackIsCarriedOut()
{
    // This works only while no callback is registered, which is why the test is declared ahead of
    // those that register one.
    if (ztCallBackFunc::instance()->cameraStateFunc())
        QSKIP("a CameraStateFunc is registered already; it cannot be removed");
    std::unique_ptr<CCoreCtrl> core = makeController();
    core->IStart();
    // IStart() has opened the camera already, so the command is measured against this count, not
    // against 0.
    const int opened = m_cam->counts(kCam1).open;

    // A trigger reports nothing, and it runs a tick after the command before
    // it: once it has reached the camera, that command's delivery is posted.
    QVERIFY(core->IOpenCameraAsync(kCam1));
    core->ITriggerCamerasAsync(QStringList{kCam1});
    QTRY_COMPARE_WITH_TIMEOUT(m_cam->counts(kCam1).trigger, 1, 10000);
    QCOMPARE(m_cam->counts(kCam1).open, opened + 1);
    // delivered to nobody
    QVERIFY(waitForDeliveries());

    // carried out while the host's thread stays away from its event loop;
    // registered before the delivery runs, the callback hears of it
    QVERIFY(core->IStopCameraAsync(kCam1));
    core->ITriggerCamerasAsync(QStringList{kCam1});
    QElapsedTimer timer;
    timer.start();
    // Sleeps instead of using QTRY, which would run the event loop and deliver the outcome before
    // the callback is registered.
    while (m_cam->counts(kCam1).trigger < 2 && timer.elapsed() < 10000)
        QThread::msleep(5);
    QCOMPARE(m_cam->counts(kCam1).stopCapture, 1);
    // The delivery looks the callback up when it runs, not when the command finished, so
    // registering now is early enough.
    recordStates();
    QVERIFY(waitForDeliveries());
    // Just the stop is heard of. The outcome of the earlier open was delivered while nobody
    // listened and is not kept for later.
    QCOMPARE(stateCalls().size(), 1);
    QCOMPARE(stateCalls().at(0).key, kCam1);
    QCOMPARE(stateCalls().at(0).state, int(CameraState::Paused));
    QVERIFY(stateCalls().at(0).ok);
}

void tst_CCoreCtrl::registrationRefusesEmpty_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("ImageVariantFunc") << 0;
    QTest::newRow("ShowImageFunc") << 1;
    QTest::newRow("AlgorithmResultFunc") << 2;
    QTest::newRow("CameraStateFunc") << 3;
}

// Each registers a callback that bumps a counter of its own kind, then an
// empty one, and calls what the registry holds afterwards. A callback stays
// registered after its row: a delivery of an earlier controller (a trigger's
// lost image reported late, say) may still reach it during a later row,
// which must not count it as its own.
void tst_CCoreCtrl::registrationRefusesEmpty()
{
    QFETCH(int, kind);
    // what earlier controllers posted reaches the callbacks they knew
    QVERIFY(waitForDeliveries());
    std::unique_ptr<CCoreCtrl> core = makeController();
    ztCallBackFunc* registry = ztCallBackFunc::instance();
    static int calls[4];
    calls[kind] = 0;
    switch (kind) {
    case 0:
        QVERIFY(core->ISetImageVariantFunc([](int) { return QVariant(++calls[0]); }));
        QVERIFY(!core->ISetImageVariantFunc(ImageVariantFunc()));
        registry->imageVariantFunc()(0);
        break;
    case 1:
        QVERIFY(core->ISetShowImageFunc([](const QString&, QImage) { ++calls[1]; }));
        QVERIFY(!core->ISetShowImageFunc(ShowImageFunc()));
        registry->showImageFunc()(kCam1, QImage());
        break;
    case 2:
        QVERIFY(core->ISetAlgorithmResultFunc([](const QString&, const QVariantMap&) { ++calls[2]; }));
        QVERIFY(!core->ISetAlgorithmResultFunc(AlgorithmResultFunc()));
        registry->algorithmResultFunc()(kCam1, QVariantMap());
        break;
    case 3:
        QVERIFY(core->ISetCameraStateFunc([](const QString&, int, bool) { ++calls[3]; }));
        QVERIFY(!core->ISetCameraStateFunc(CameraStateFunc()));
        QVERIFY(core->IOpenCameraAsync(kGhost));
        break;
    }
    QTRY_COMPARE_WITH_TIMEOUT(calls[kind], 1, 10000);
}

void tst_CCoreCtrl::freeNull()
{
    Lib_CoreCtrl_Free(nullptr);
    QCOMPARE(m_cam->totalCreated(), 0);
}

// A missing, zero or negative setting means one worker per logical processor, so 8 processors give
// 8 workers; a positive one is taken as given.
void tst_CCoreCtrl::workerCount_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("workers");
    QTest::newRow("absent") << QByteArray() << logicalProcessorCount();
    QTest::newRow("zero") << coreSettings(0) << logicalProcessorCount();
    QTest::newRow("negative") << coreSettings(-2) << logicalProcessorCount();
    QTest::newRow("three") << coreSettings(3) << 3;
}

void tst_CCoreCtrl::workerCount()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, workers);
    // The null settings of the "absent" row remove the file that init() wrote. This comes before
    // makeController(), which reads it.
    if (settings.isNull())
        QVERIFY(QFile::remove(QStringLiteral("config/corectrl.json")));
    else
        QVERIFY(m_dir->writeFile(QStringLiteral("config/corectrl.json"), settings));

    std::unique_ptr<CCoreCtrl> core = makeController();
    QVERIFY(core->imageThreads().isEmpty());
    QCOMPARE(core->IStart(), workers);
    QCOMPARE(core->imageThreads().size(), workers);
    for (ztThread* worker : core->imageThreads()) {
        QVERIFY(worker->isRunning());
        // QThread reports the priority only while the thread runs; for one that is not running it
        // returns InheritPriority.
        QCOMPARE(worker->priority(), QThread::TimeCriticalPriority);
    }
    core->IStop();
    QVERIFY(core->imageThreads().isEmpty());
}

void tst_CCoreCtrl::startTwiceAppends()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    QCOMPARE(core->IStart(), 2);
    const QList<ztThread*> first = core->imageThreads();
    // The result is the number of workers this call added, 2, not the total of 4.
    QCOMPARE(core->IStart(), 2);
    const QList<ztThread*> all = core->imageThreads();
    QCOMPARE(all.size(), 4);
    QCOMPARE(all.mid(0, 2), first);
    // Four different pointers: the second start made new workers and did not list the first two
    // again.
    QCOMPARE(QSet<ztThread*>(all.cbegin(), all.cend()).size(), 4);
    for (ztThread* worker : all)
        QVERIFY(worker->isRunning());

    // the camera steps ran twice on the cameras made the first time
    const TestCamCounts counts = m_cam->counts(kCam1);
    // The second start reuses the camera objects but closes, opens, prepares and starts them
    // again, so those counts are 2 while created stays 1.
    QCOMPARE(counts.created, 1);
    QCOMPARE(counts.close, 2);
    QCOMPARE(counts.open, 2);
    QCOMPARE(counts.prepare, 2);
    QCOMPARE(counts.startCapture, 2);
    QCOMPARE(m_cam->liveCameras(), 2);
}

void tst_CCoreCtrl::stopWithoutStart()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    core->IStop();
    QVERIFY(core->imageThreads().isEmpty());
    // Stopping a controller that was not started makes no call to the cameras at all.
    QCOMPARE(m_cam->events(), QStringList());
}

void tst_CCoreCtrl::stopThenStartRecreates()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    QCOMPARE(core->IStart(), 2);
    QCOMPARE(m_cam->liveCameras(), 2);
    core->IStop();
    QVERIFY(core->imageThreads().isEmpty());
    // IStop() deletes the camera objects, unlike IStopImageThreads(), which leaves cameras and
    // workers in existence.
    QCOMPARE(m_cam->liveCameras(), 0);
    QCOMPARE(m_cam->counts(kCam1).deleted, 1);
    CameraRecord record;
    QVERIFY(core->IGetCameraConfig(kCam1, record));
    // The configuration entry outlives its camera; only its state goes back.
    QCOMPARE(record.state, int(CameraState::Uninitialized));

    QCOMPARE(core->IStart(), 2);
    QCOMPARE(core->imageThreads().size(), 2);
    // The counter runs over both starts: one camera object from each.
    QCOMPARE(m_cam->counts(kCam1).created, 2);
    QCOMPARE(m_cam->counts(kCam2).created, 2);
    QCOMPARE(m_cam->liveCameras(), 2);
    QVERIFY(core->IGetCameraConfig(kCam1, record));
    QCOMPARE(record.state, int(CameraState::Running));
}

void tst_CCoreCtrl::stopStartImageThreadsKeepsObjects()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    recordAlgorithmResults();
    QCOMPARE(core->IStart(), 2);
    const QList<ztThread*> workers = core->imageThreads();

    core->IStopImageThreads();
    // The same thread objects stay in the list, finished but ready to be started again, whereas
    // IStop() empties it.
    QCOMPARE(core->imageThreads(), workers);
    for (ztThread* worker : workers)
        QVERIFY(worker->isFinished());

    // waits in the queue while no worker runs
    QCOMPARE(m_cam->pushFrame(kCam1, smallFrame(3)), 0);
    // Gives a result that should not exist the chance to arrive; without the wait, the zero below
    // would prove nothing.
    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), 0);

    core->IStartImageThreads();
    QCOMPARE(core->imageThreads(), workers);
    for (ztThread* worker : workers) {
        QVERIFY(worker->isRunning());
        QCOMPARE(worker->priority(), QThread::TimeCriticalPriority);
    }
    // The frame pushed during the pause is not lost: the restarted workers take it from the queue.
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), 1, 10000);
    QCOMPARE(deliveredResults().at(0).key, kCam1);

    // running workers are left running
    core->IStartImageThreads();
    QCOMPARE(core->imageThreads(), workers);
    for (ztThread* worker : workers)
        QVERIFY(worker->isRunning());
}

void tst_CCoreCtrl::slotsWithoutEffect_data()
{
    QTest::addColumn<bool>("started");
    QTest::newRow("constructed") << false;
    QTest::newRow("running") << true;
}

void tst_CCoreCtrl::slotsWithoutEffect()
{
    QFETCH(bool, started);
    std::unique_ptr<CCoreCtrl> core = makeController();
    if (started)
        core->IStart();
    // The calls go through the interface, as a host would make them.
    ICoreCtrl* host = core.get();
    // The running row already has events from IStart(), so the check is that none are added, not
    // that there are none.
    const QStringList events = m_cam->events();
    CameraRecord before;
    QVERIFY(host->IGetCameraConfig(kCam1, before));

    QVERIFY(!host->IReserved3());
    QVERIFY(!host->IReserved5());
    // The one reserved slot here that answers 1; the others checked return false.
    QCOMPARE(host->IReserved6(), 1);
    QVERIFY(!host->IReserved29());
    QVERIFY(!host->IReserved30());
    QVERIFY(!host->IReserved31());
    QVERIFY(!host->IReserved32());
    host->ISetPoolMode(1);
    host->IPoolNoOp();

    QCOMPARE(m_cam->events(), events);
    CameraRecord after;
    QVERIFY(host->IGetCameraConfig(kCam1, after));
    QCOMPARE(after.state, before.state);
    QCOMPARE(host->IGetCameraKeys(), (QStringList{kCam1, kCam2}));
    QCOMPARE(core->imageThreads().size(), started ? 2 : 0);
}

void tst_CCoreCtrl::openUnknownKeyReportsFailure()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    recordStates();
    QElapsedTimer timer;
    timer.start();
    // True means the command was queued, not that it worked. The failure comes later through the
    // callback.
    QVERIFY(core->IOpenCameraAsync(kGhost));
    QTRY_COMPARE_WITH_TIMEOUT(stateCalls().size(), 1, 10000);
    // a tick is 50 ms; the bound allows for a busy machine
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(stateCalls().at(0).key, kGhost);
    QCOMPARE(stateCalls().at(0).state, int(CameraState::Opened));
    QVERIFY(!stateCalls().at(0).ok);
    // The outcome is delivered in the thread that runs this test, not in the one that carried out
    // the command.
    QCOMPARE(stateCalls().at(0).thread, QThread::currentThread());
    QCOMPARE(m_cam->events(), QStringList());
}

void tst_CCoreCtrl::triggerReachesFirstKeyOnly()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    core->IStart();
    core->ITriggerCamerasAsync(QStringList{kCam1, kCam2});
    // The marker runs behind the trigger, so once it is reported a trigger for the second key
    // would have been counted as well.
    QVERIFY(drainCommands(*core));
    QCOMPARE(m_cam->counts(kCam1).trigger, 1);
    QCOMPARE(m_cam->counts(kCam2).trigger, 0);
    // The single entry is the marker's own outcome from drainCommands().
    QCOMPARE(stateCalls().size(), 1); // the trigger reports nothing
}

void tst_CCoreCtrl::emptyTriggerQueuesNothing()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    core->IStart();
    QElapsedTimer timer;
    timer.start();
    // a hundred queued commands would take a hundred ticks, 5 s, before the marker
    for (int i = 0; i < 100; ++i)
        core->ITriggerCamerasAsync(QStringList());
    // The marker waits behind whatever the loop queued, so the elapsed time shows how many
    // commands there were. The limit of 2.5 s is half of what a hundred ticks would take.
    QVERIFY(drainCommands(*core));
    QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(m_cam->counts(kCam1).trigger, 0);
    QCOMPARE(m_cam->counts(kCam2).trigger, 0);
}

// The immediate trigger reaches the camera before the call returns, with
// no command tick in between; what it cannot send it says.
void tst_CCoreCtrl::triggerNowSendsInTheCall()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    QCOMPARE(core->IStart(), 2);
    QString reason;
    QVERIFY(Lib_CoreCtrl_TriggerNow(core.get(), kCam1, &reason));
    QCOMPARE(m_cam->counts(kCam1).trigger, 1);
    QCOMPARE(m_cam->counts(kCam2).trigger, 0);
    QVERIFY(!Lib_CoreCtrl_TriggerNow(core.get(), kGhost, &reason));
    QCOMPARE(reason, QStringLiteral("no camera ghost"));
    QVERIFY(!Lib_CoreCtrl_TriggerNow(nullptr, kCam1, &reason));
    QCOMPARE(reason, QStringLiteral("no controller"));
    QVERIFY(!Lib_CoreCtrl_TriggerNow(nullptr, kCam1, nullptr));
}

// A camera held inside the command thread's call: the immediate trigger
// does not wait for it (no busy warning, which a wait that ran out would
// log), says why, and the ledger accounts for the trigger as lost.
void tst_CCoreCtrl::triggerNowNeverWaitsForABusyCamera()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    QCOMPARE(core->IStart(), 2);
    const HeldRelease release = holdInTrigger(*core);
    QVERIFY(release);

    MessageCapture capture;
    QString reason;
    QVERIFY(!Lib_CoreCtrl_TriggerNow(core.get(), kCam1, &reason));
    QCOMPARE(reason, QStringLiteral("not sent: the camera was busy"));
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("is busy in")), 0);
    const auto lostNotSent = [] {
        for (const DeliveredResult& delivered : deliveredResults()) {
            const QVariantMap lost = delivered.result.value(QStringLiteral("lost")).toMap();
            if (delivered.key == kCam1 && lost.value(QStringLiteral("reason")) == QStringLiteral("not sent: the camera was busy"))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lostNotSent(), 10000);
    m_cam->releaseHeld();
    QCOMPARE(m_cam->counts(kCam1).trigger, 1);
}

void tst_CCoreCtrl::saveConfigWritesCamerasOnly()
{
    // The uneven spacing and the extra key make a rewrite visible: parsing and writing the file
    // again would hardly give the same bytes.
    const QByteArray settings = "{ \"core_setting\" : { \"image_threads\" : 2 },\n  \"note\": \"kept as written\" }\n";
    QVERIFY(m_dir->writeFile(QStringLiteral("config/corectrl.json"), settings));
    QByteArray cameras = kCameraJson;
    // Position 1 is just after the opening brace, so the key lands at the top level, beside
    // "devices".
    cameras.insert(1, " \"extra\": 1, ");
    QVERIFY(m_dir->writeFile(QStringLiteral("config/camera.json"), cameras));
    std::unique_ptr<CCoreCtrl> core = makeController();

    core->ISaveConfig();
    QCOMPARE(m_dir->readFile(QStringLiteral("config/corectrl.json")), settings);
    const QJsonObject saved = QJsonDocument::fromJson(m_dir->readFile(QStringLiteral("config/camera.json"))).object();
    // The camera file is written anew from the configuration, so a key the configuration does not
    // hold disappears.
    QVERIFY(!saved.contains(QStringLiteral("extra")));
    const QJsonObject devices = saved.value(QStringLiteral("devices")).toObject();
    QCOMPARE(devices.keys(), (QStringList{kCam1, kCam2}));
    QCOMPARE(devices.value(kCam2).toObject().value(QStringLiteral("showname")).toString(), QStringLiteral("Two"));
}

void tst_CCoreCtrl::reloadConfigAppliesAtNextStart()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    QCOMPARE(core->IStart(), 2);

    QVERIFY(m_dir->writeFile(QStringLiteral("config/corectrl.json"), coreSettings(3)));
    QByteArray cameras = kCameraJson;
    // cam3 is put in front of cam2 in the text, yet the keys are expected as cam1, cam2, cam3:
    // sorted, not in file order.
    cameras.replace("\"cam2\":", R"("cam3": {"id": 3, "type": 250, "height": 0}, "cam2":)");
    QVERIFY(m_dir->writeFile(QStringLiteral("config/camera.json"), cameras));
    core->IReloadConfig();
    QCOMPARE(core->IGetCameraKeys(), (QStringList{kCam1, kCam2, QStringLiteral("cam3")}));
    // The reload changes the configuration only. Two workers go on although the file now says 3,
    // and cam3 has no camera object yet.
    QCOMPARE(core->imageThreads().size(), 2);
    QCOMPARE(m_cam->counts(QStringLiteral("cam3")).created, 0);

    // Without the stop, the next start would add its three workers to the two that are running.
    core->IStop();
    QCOMPARE(core->IStart(), 3);
    QCOMPARE(m_cam->counts(QStringLiteral("cam3")).created, 1);
    // The configuration is shared by the whole process, so the extra camera is taken out again
    // here.
    QVERIFY(core->IRemoveCamera(QStringLiteral("cam3")));
}

void tst_CCoreCtrl::commandsRunOnePerTick()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    core->IStart();
    recordStates();
    // Started before the first command is queued, so it covers at least the two pauses between
    // three commands, 100 ms in all; the limit of 95 leaves 5 ms for timer inaccuracy.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(core->IStopCameraAsync(kCam1));
    // The unknown key sits in the middle to show that a failed command keeps its place in the
    // order and does not hold up the one behind it.
    QVERIFY(core->IStartCameraAsync(kGhost));
    QVERIFY(core->ICloseCameraAsync(kCam2));
    QTRY_COMPARE_WITH_TIMEOUT(stateCalls().size(), 3, 10000);
    // one per tick: the third ran at least two 50 ms pauses after the first
    QVERIFY2(timer.elapsed() >= 95, qPrintable(QString::number(timer.elapsed())));

    QCOMPARE(stateCalls().at(0).key, kCam1);
    QCOMPARE(stateCalls().at(0).state, int(CameraState::Paused));
    QVERIFY(stateCalls().at(0).ok);
    QCOMPARE(stateCalls().at(1).key, kGhost);
    QCOMPARE(stateCalls().at(1).state, int(CameraState::Running));
    QVERIFY(!stateCalls().at(1).ok);
    QCOMPARE(stateCalls().at(2).key, kCam2);
    QCOMPARE(stateCalls().at(2).state, int(CameraState::Closed));
    QVERIFY(stateCalls().at(2).ok);
    for (const StateCall& call : stateCalls())
        QCOMPARE(call.thread, QThread::currentThread());
    QCOMPARE(m_cam->counts(kCam1).stopCapture, 1);
    QCOMPARE(m_cam->counts(kCam2).close, 2); // IStart's close, then the command's
}

void tst_CCoreCtrl::destructionDropsQueuedCommands()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    core->IStart();
    recordStates();
    const int opened = m_cam->counts(kCam1).open;
    // At one command per 50 ms tick, ten of them need about half a second, so most are still
    // waiting when the controller is destroyed right after the loop.
    for (int i = 0; i < 10; ++i)
        QVERIFY(core->IOpenCameraAsync(kCam1));
    core.reset();
    // Read only after the destruction, when no further command can run and the number is final.
    const int carriedOut = m_cam->counts(kCam1).open - opened;
    QVERIFY2(carriedOut < 10, qPrintable(QString::number(carriedOut)));
    QVERIFY(waitForDeliveries());
    // Each command that did run still has its outcome delivered, though the controller is gone by
    // then; the dropped ones report nothing.
    QCOMPARE(stateCalls().size(), carriedOut);
}

// While the command thread is held inside a trigger, 64 commands wait and
// the next ones are refused: false, and a warning at once, the rest of the
// burst counted a second later. A stop drops the camera's queued triggers,
// so it waits behind none of them.
void tst_CCoreCtrl::commandQueueIsBounded()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    QCOMPARE(core->IStart(), 2);
    recordStates();
    const HeldRelease release = holdInTrigger(*core);
    QVERIFY(release);

    MessageCapture capture;
    for (int i = 0; i < 63; ++i)
        core->ITriggerCamerasAsync({kCam1});
    QVERIFY(core->IStartCameraAsync(kCam2));
    QVERIFY(!core->IStopCameraAsync(kCam2));
    core->ITriggerCamerasAsync({kCam2});
    QVERIFY(!core->IOpenCameraAsync(kCam2));
    QCOMPARE(capture.count(QtWarningMsg, queueFullLine(1, "stop")), 1);

    QVERIFY(core->IStopCameraAsync(kCam1));
    QCOMPARE(capture.count(QtWarningMsg,
                           QStringLiteral("63 queued triggers of camera cam1 dropped: a stop came after them - CCoreCtrl")),
             1);
    m_cam->releaseHeld();
    QTRY_COMPARE_WITH_TIMEOUT(stateCalls().size(), 2, 10000);
    QCOMPARE(stateCalls().at(0).key, kCam2);
    QCOMPARE(stateCalls().at(0).state, int(CameraState::Running));
    QCOMPARE(stateCalls().at(1).key, kCam1);
    QCOMPARE(stateCalls().at(1).state, int(CameraState::Paused));
    QVERIFY(stateCalls().at(1).ok);
    // the rest of the burst, said by the command thread once the second is over
    QTRY_COMPARE_WITH_TIMEOUT(capture.count(QtWarningMsg, queueFullLine(2, "open")), 1, 10000);
    QCOMPARE(m_cam->counts(kCam1).trigger, 1);
    QCOMPARE(m_cam->counts(kCam2).trigger, 0);
}

void tst_CCoreCtrl::callFromAnotherThreadIsRefused_data()
{
    QTest::addColumn<int>("call");
    for (int i = 0; i < hostOnlyCalls().size(); ++i)
        QTest::newRow(hostOnlyCalls().at(i).name) << i;
}

// Each operation of the host's thread, called from another while the
// controller runs: a critical line names it, the caller gets its failure
// result, and nothing of the controller or its cameras changed.
void tst_CCoreCtrl::callFromAnotherThreadIsRefused()
{
    QFETCH(int, call);
    const HostOnlyCall& hostOnly = hostOnlyCalls().at(call);
    std::unique_ptr<CCoreCtrl> core = makeController();
    QCOMPARE(core->IStart(), 2);
    const QList<ztThread*> workers = core->imageThreads();
    const QStringList events = m_cam->events();
    CameraRecord before;
    QVERIFY(core->IGetCameraConfig(kCam1, before));

    MessageCapture capture;
    bool failed = false;
    std::thread other([&] { failed = hostOnly.failed(*core); });
    other.join();

    QVERIFY(failed);
    QCOMPARE(capture.count(QtCriticalMsg, refusedLine(hostOnly.name)), 1);
    QCOMPARE(m_cam->events(), events);
    QCOMPARE(core->imageThreads(), workers);
    for (ztThread* worker : workers)
        QVERIFY(worker->isRunning());
    QCOMPARE(core->IGetCameraKeys(), (QStringList{kCam1, kCam2}));
    CameraRecord after;
    QVERIFY(core->IGetCameraConfig(kCam1, after));
    QCOMPARE(after.showname, before.showname);
    QCOMPARE(after.state, int(CameraState::Running));
}

// Another thread starts and stops the controller while the host's thread
// does: its calls are refused, so the workers and cameras stay the host's
// alone (without that, a sanitizer build stops on the workers' list).
void tst_CCoreCtrl::startAndStopFromTwoThreads()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    const int cycles = 100;
    MessageCapture capture;
    runTogether(
        [&] {
            for (int i = 0; i < cycles; ++i) {
                core->IStop();
                core->IStart();
            }
        },
        [&] {
            for (int i = 0; i < cycles; ++i) {
                QCOMPARE(core->IStart(), 2);
                core->IStop();
            }
        });

    QCOMPARE(capture.count(QtCriticalMsg, refusedLine("IStart")), cycles);
    QCOMPARE(capture.count(QtCriticalMsg, refusedLine("IStop")), cycles);
    QVERIFY(core->imageThreads().isEmpty());
    QCOMPARE(m_cam->liveCameras(), 0);
    QCOMPARE(m_cam->counts(kCam1).created, cycles);
    QCOMPARE(m_cam->counts(kCam1).deleted, cycles);
}

// The same for the replacement of one camera: another thread's removal
// would free the record under the host's retiring camera.
void tst_CCoreCtrl::removeAndInsertFromTwoThreads()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    QCOMPARE(core->IStart(), 2);
    CameraRecord record;
    QVERIFY(core->IGetCameraConfig(kCam1, record));
    const int cycles = 100;
    MessageCapture capture;
    runTogether(
        [&] {
            for (int i = 0; i < cycles; ++i) {
                core->IRemoveCamera(kCam1);
                core->IInsertCamera(kCam1, record);
            }
        },
        [&] {
            for (int i = 0; i < cycles; ++i) {
                QVERIFY(core->IRemoveCamera(kCam1));
                QVERIFY(core->IInsertCamera(kCam1, record));
            }
        });

    QCOMPARE(capture.count(QtCriticalMsg, refusedLine("IRemoveCamera")), cycles);
    QCOMPARE(capture.count(QtCriticalMsg, refusedLine("IInsertCamera")), cycles);
    QCOMPARE(m_cam->counts(kCam1).created, cycles + 1);
    QCOMPARE(m_cam->counts(kCam1).deleted, cycles);
    CameraRecord after;
    QVERIFY(core->IGetCameraConfig(kCam1, after));
    QCOMPARE(after.state, int(CameraState::Running));
    core->IStop();
    QCOMPARE(m_cam->liveCameras(), 0);
}

void tst_CCoreCtrl::processOneImageOnEmptyQueue()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    // init() does not reset the algorithm library's counter, so the test compares with the value
    // before the call.
    const int creates = createCalls();
    QVERIFY(!core->processOneImage());
    // With an empty queue the step returns false before it creates an algorithm.
    QCOMPARE(createCalls(), creates);
}

void tst_CCoreCtrl::processOneImageTakesEachImageOnce()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    recordAlgorithmResults();
    core->IStart();
    // Only the workers stop; the cameras go on accepting frames. The queue is then left to this
    // thread, so the number of successful steps is exact.
    core->IStopImageThreads();
    const int images = 5;
    // Seeds 10 to 14 give each frame different content, so its checksum can identify it.
    for (int i = 0; i < images; ++i)
        QCOMPARE(m_cam->pushFrame(kCam1, smallFrame(10 + i)), 0);
    for (int i = 0; i < images; ++i)
        QVERIFY(core->processOneImage());
    // Five images were queued and five taken, so a sixth step must find nothing.
    QVERIFY(!core->processOneImage());

    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), images);
    QSet<quint32> checksums;
    for (const DeliveredResult& delivered : deliveredResults()) {
        QCOMPARE(delivered.key, kCam1);
        QCOMPARE(delivered.result.value(QStringLiteral("imageWidth")).toInt(), 32);
        QCOMPARE(delivered.result.value(QStringLiteral("imageHeight")).toInt(), 8);
        checksums.insert(delivered.result.value(QStringLiteral("checksum")).toUInt());
    }
    // Five different checksums among five results: no image was processed twice in place of
    // another.
    QCOMPARE(checksums.size(), images);
}

// An idle worker starts on a queued image at once, not at the end of its
// 25 ms pause.
void tst_CCoreCtrl::idleWorkerWakesOnQueuedImage()
{
    // With a single worker no other thread can pick up the image, so the time measured is that
    // worker's own waking.
    QVERIFY(m_dir->writeFile(QStringLiteral("config/corectrl.json"), coreSettings(1)));
    std::unique_ptr<CCoreCtrl> core = makeController();
    core->IStart();

    using Clock = std::chrono::steady_clock;
    // Both are static so that the callback, which has no captures, can reach them. They are set
    // before the first frame is pushed.
    static QEventLoop* loop;
    static Clock::time_point arrived;
    QEventLoop eventLoop;
    loop = &eventLoop;
    core->ISetAlgorithmResultFunc([](const QString&, const QVariantMap&) {
        arrived = Clock::now();
        loop->quit();
    });

    std::vector<double> latenciesMs;
    for (int i = 0; i < 30; ++i) {
        // let the worker fall idle again
        QTest::qWait(3);
        const Clock::time_point pushed = Clock::now();
        QCOMPARE(m_cam->pushFrame(kCam1, smallFrame(i)), 0);
        // Ends the wait if no result comes. The arrival time is then still the one from the round
        // before, earlier than the push, and the check after the loop fails.
        QTimer::singleShot(10000, &eventLoop, &QEventLoop::quit);
        eventLoop.exec();
        QVERIFY(arrived > pushed);
        // Covers the whole way from the push over the worker to the delivery in this thread, not
        // the waking alone.
        latenciesMs.push_back(std::chrono::duration<double, std::milli>(arrived - pushed).count());
    }
    // Sorted for the median, here the element at index 15 of 30. A few rounds delayed by a busy
    // machine do not move it much, as they would an average.
    std::sort(latenciesMs.begin(), latenciesMs.end());
    // waiting out the pause alone would give a median of about 12.5 ms; the
    // bound leaves room for a loaded sanitizer build
    const double median = latenciesMs[latenciesMs.size() / 2];
    QVERIFY2(median < 8.0, qPrintable(QString::number(median)));
}

// Image memory kept for the next images goes back to the system at IStop,
// not a second or two later.
void tst_CCoreCtrl::keptImageMemoryFreedAtStop()
{
    std::unique_ptr<CCoreCtrl> core = makeController();
    recordAlgorithmResults();
    core->IStart();
    core->IStopImageThreads();
    for (int i = 0; i < 5; ++i)
        QCOMPARE(m_cam->pushFrame(kCam1, smallFrame(i)), 0);
    for (int i = 0; i < 5; ++i)
        QVERIFY(core->processOneImage());
    QVERIFY(waitForDeliveries());
    QVERIFY(ztImageBufferPool::instance()->counters().kept > 0);

    core->IStop();
    QCOMPARE(ztImageBufferPool::instance()->counters().kept, uint64_t(0));
    QCOMPARE(ztImageBufferPool::instance()->counters().keptBytes, uint64_t(0));
}

// Provides main() with a QCoreApplication and no GUI; its event dispatching is what the deliveries
// and timers above depend on.
QTEST_GUILESS_MAIN(tst_CCoreCtrl)
#include "tst_ccorectrl.moc"
