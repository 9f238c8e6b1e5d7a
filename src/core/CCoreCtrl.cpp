#include "core/CCoreCtrl.h"

#include "camera/CCameraPool.h"
#include "camera/ztCameraConfig.h"
#include "core/QFunctionTransfer.h"
#include "core/ztCameraReconnect.h"
#include "core/ztCallBackFunc.h"
#include "core/ztCoreConfig.h"
#include "image/CImageObject.h"
#include "image/ztImageBufferPool.h"
#include "processing/CImgProc.h"
#include "processing/CThread.h"
#include "processing/ztRecipe.h"
#include "processing/ztThread.h"
#include "util/ztLogging.h"
#include "util/ztPlatform.h"

#include <QThread>
#include <QThreadPool>

#include <chrono>

namespace {
const int kCommandIntervalMs = 50;
// Commands that may wait for the command thread at once, triggers included:
// 3.2 s of ticks. More are refused, so that a burst (a line that triggers
// faster than one command a tick) holds back a later command that long at most.
const int kCommandQueueLimit = 64;
// Refused commands are reported at most this often, with their count.
const std::chrono::seconds kRefusalReportInterval(1);

const char* commandName(int type)
{
    static const char* const names[] = {"open", "close", "start", "stop", "trigger"};
    return type >= CmdOpen && type <= CmdTrigger ? names[type] : "command";
}
// How long a stop waits for an image that is with the algorithm before it
// says so, and how often it says so again while it keeps waiting.
const unsigned long kSlowStopReportMs = 3000;
}

CCoreCtrl::CCoreCtrl()
{
    ztCoreConfig::instance()->load();
    ztCameraConfig::instance();
    // the first controller fixes the host's thread: deliveries run where the
    // delivery object was made
    m_hostThread = QFunctionTransfer::instance()->thread();

    m_pool = new CCameraPool;
    m_pool->triggerLedger().setTimeoutMs(ztCoreConfig::instance()->triggerTimeoutMs);
    ztWakeSignal* imageQueued = &m_imageQueued;
    m_pool->setImageQueuedHook([imageQueued]() { imageQueued->notify(); });

    m_imgProc = new CImgProc;
    m_imgProc->loadAlgorithm(ztCameraConfig::instance()->keys());
    // no camera exists yet: the start recipe's settings go into the records
    // the cameras are made on
    const ztRecipe& startRecipe = m_imgProc->startRecipe();
    for (auto it = startRecipe.cameras.cbegin(); it != startRecipe.cameras.cend(); ++it) {
        CameraRecord* record = ztCameraConfig::instance()->cameraRecord(it.key());
        if (record && it->setsExposure)
            record->exposure = it->exposure;
        if (record && it->setsGain)
            record->gain = it->gain;
    }

    m_reconnect = new ztCameraReconnect(m_pool);
    applyReconnectSettings();

    m_cmdThread = new CThread(nullptr);
    m_cmdThread->m_interval = kCommandIntervalMs;
    m_cmdThread->m_func = [this] {
        cmdTick();
        // software triggers whose images are overdue
        m_pool->triggerLedger().tick();
        m_reconnect->tick();
        // image memory nobody took for a while goes back to the system also
        // when no image comes any more
        ztImageBufferPool::instance()->releaseIdle();
        // a host that stopped running, or a camera that stopped, sends no
        // delivery that would say so
        ztCallBackFunc::instance()->reportBacklog();
    };
    m_cmdThread->startLoop();
}

CCoreCtrl::~CCoreCtrl()
{
    if (m_cmdThread) {
        // CThread runs no event loop, so quit() alone ends nothing: deleting
        // it stops the loop and waits for a tick in progress; commands still
        // queued are dropped
        m_cmdThread->quit();
        delete m_cmdThread;
        m_cmdThread = nullptr;
    }

    // a controller destroyed without IStop() is torn down all the same
    stopCamerasAndWorkers();
    // its tick has ended with the command thread
    delete m_reconnect;
    m_reconnect = nullptr;

    if (m_imgProc) {
        m_imgProc->unloadAlgorithm();
        delete m_imgProc;
        m_imgProc = nullptr;
    }
    if (m_pool) {
        // nothing is left by now (stopCamerasAndWorkers() above); asked again
        // at no cost, so that the pool's deletion needs nothing of what came
        // before it
        m_pool->ICloseAllCameras();
        m_pool->IDestroyCameras();
        delete m_pool;
        m_pool = nullptr;
    }
}

bool CCoreCtrl::inHostThread(const char* call) const
{
    if (QThread::currentThread() == m_hostThread)
        return true;
    qCCritical(lcCore).noquote().nospace()
        << call << " called from a thread other than the host's; refused"
        << ztLogOrigin("CCoreCtrl");
    return false;
}

QStringList CCoreCtrl::IGetCameraKeys()
{
    if (!inHostThread("IGetCameraKeys"))
        return {};
    return m_pool->IGetCameraKeys();
}

QStringList CCoreCtrl::IGetDeviceList(int cameraType)
{
    if (!inHostThread("IGetDeviceList"))
        return {};
    return m_pool->IGetDeviceList(cameraType);
}

void CCoreCtrl::ISetPoolMode(int mode)
{
    if (!inHostThread("ISetPoolMode"))
        return;
    m_pool->ISetPoolMode(mode);
}

int CCoreCtrl::IReserved6()
{
    return 1;
}

void CCoreCtrl::ITriggerCamerasAsync(const QStringList& keys)
{
    if (keys.isEmpty())
        return;
    queueCommand(keys.first(), CmdTrigger);
}

QMap<QString, QString> CCoreCtrl::IGetCameraNames()
{
    if (!inHostThread("IGetCameraNames"))
        return {};
    return m_pool->IGetCameraNames();
}

bool CCoreCtrl::IGetCameraConfig(const QString& key, CameraRecord& out)
{
    if (!inHostThread("IGetCameraConfig"))
        return false;
    return m_pool->IGetCameraConfig(key, out);
}

bool CCoreCtrl::IUpdateCameraConfig(const QString& key, const CameraRecord& rec)
{
    if (!inHostThread("IUpdateCameraConfig"))
        return false;
    return m_pool->IUpdateCameraConfig(key, rec);
}

bool CCoreCtrl::ISetCameraParam(const QString& key, CameraParam* param)
{
    if (!inHostThread("ISetCameraParam"))
        return false;
    return m_pool->ISetCameraParam(key, param);
}

void CCoreCtrl::IPoolNoOp()
{
    if (!inHostThread("IPoolNoOp"))
        return;
    m_pool->IPoolNoOp();
}

bool CCoreCtrl::IAddCamera(const QString& key, int cameraType)
{
    if (!inHostThread("IAddCamera"))
        return false;
    return m_pool->IAddCamera(key, cameraType);
}

bool CCoreCtrl::IOpenCameraAsync(const QString& key)
{
    return queueCommand(key, CmdOpen);
}

bool CCoreCtrl::ICloseCameraAsync(const QString& key)
{
    return queueCommand(key, CmdClose);
}

bool CCoreCtrl::IStartCameraAsync(const QString& key)
{
    return queueCommand(key, CmdStart);
}

bool CCoreCtrl::IStopCameraAsync(const QString& key)
{
    return queueCommand(key, CmdStop);
}

bool CCoreCtrl::IRemoveCamera(const QString& key)
{
    if (!inHostThread("IRemoveCamera"))
        return false;
    return m_pool->IRemoveCamera(key);
}

bool CCoreCtrl::IInsertCamera(const QString& key, const CameraRecord& rec)
{
    if (!inHostThread("IInsertCamera"))
        return false;
    return m_pool->IInsertCamera(key, rec);
}

bool CCoreCtrl::ISetCameraFlag(const QString& key, bool on)
{
    if (!inHostThread("ISetCameraFlag"))
        return false;
    return m_pool->ISetCameraFlag(key, on);
}

bool CCoreCtrl::IGetCameraWidth(const QString& key, int* value)
{
    if (!inHostThread("IGetCameraWidth"))
        return false;
    return m_pool->IGetCameraWidth(key, value);
}

bool CCoreCtrl::ISetCameraWidth(const QString& key, const int* value)
{
    if (!inHostThread("ISetCameraWidth"))
        return false;
    return m_pool->ISetCameraWidth(key, value);
}

bool CCoreCtrl::IGetCameraHeight(const QString& key, int* value)
{
    if (!inHostThread("IGetCameraHeight"))
        return false;
    return m_pool->IGetCameraHeight(key, value);
}

bool CCoreCtrl::ISetCameraHeight(const QString& key, const int* value)
{
    if (!inHostThread("ISetCameraHeight"))
        return false;
    return m_pool->ISetCameraHeight(key, value);
}

bool CCoreCtrl::IGetCameraGain(const QString& key, int* value)
{
    if (!inHostThread("IGetCameraGain"))
        return false;
    return m_pool->IGetCameraGain(key, value);
}

bool CCoreCtrl::ISetCameraGain(const QString& key, const int* value)
{
    if (!inHostThread("ISetCameraGain"))
        return false;
    return m_pool->ISetCameraGain(key, value);
}

bool CCoreCtrl::IGetCameraExposure(const QString& key, int* value)
{
    if (!inHostThread("IGetCameraExposure"))
        return false;
    return m_pool->IGetCameraExposure(key, value);
}

bool CCoreCtrl::ISetCameraExposure(const QString& key, const int* value)
{
    if (!inHostThread("ISetCameraExposure"))
        return false;
    return m_pool->ISetCameraExposure(key, value);
}

void CCoreCtrl::IReloadConfig()
{
    if (!inHostThread("IReloadConfig"))
        return;
    ztCoreConfig::instance()->load();
    ztCameraConfig::instance()->load();
    if (m_pool)
        m_pool->triggerLedger().setTimeoutMs(ztCoreConfig::instance()->triggerTimeoutMs);
    applyReconnectSettings();
}

void CCoreCtrl::applyReconnectSettings()
{
    const ztCoreConfig* config = ztCoreConfig::instance();
    ztCameraReconnect::Settings settings;
    settings.enabled = config->reconnect;
    settings.delayMs = config->reconnectDelayMs;
    settings.maxDelayMs = config->reconnectMaxDelayMs;
    m_reconnect->setSettings(settings);
}

void CCoreCtrl::ISaveConfig()
{
    if (!inHostThread("ISaveConfig"))
        return;
    ztCoreConfig::instance()->save();
    ztCameraConfig::instance()->save();
}

bool CCoreCtrl::ISetImageVariantFunc(ImageVariantFunc f)
{
    if (!inHostThread("ISetImageVariantFunc"))
        return false;
    return ztCallBackFunc::instance()->setImageVariantFunc(std::move(f));
}

bool CCoreCtrl::ISetShowImageFunc(ShowImageFunc f)
{
    if (!inHostThread("ISetShowImageFunc"))
        return false;
    return ztCallBackFunc::instance()->setShowImageFunc(std::move(f));
}

bool CCoreCtrl::ISetAlgorithmResultFunc(AlgorithmResultFunc f)
{
    if (!inHostThread("ISetAlgorithmResultFunc"))
        return false;
    return ztCallBackFunc::instance()->setAlgorithmResultFunc(std::move(f));
}

bool CCoreCtrl::ISetCameraStateFunc(CameraStateFunc f)
{
    if (!inHostThread("ISetCameraStateFunc"))
        return false;
    return ztCallBackFunc::instance()->setCameraStateFunc(std::move(f));
}

int CCoreCtrl::IStart()
{
    if (!inHostThread("IStart"))
        return 0;
    int count = ztCoreConfig::instance()->imageThreads;
    if (count < 1)
        count = logicalProcessorCount();
    for (int i = 0; i < count; ++i)
        m_workers.append(new ztThread(std::bind(&CCoreCtrl::processOneImage, this), nullptr, &m_imageQueued));
    IStartImageThreads();
    const QString algorithmFailure = m_imgProc->loadFailure();
    if (!algorithmFailure.isEmpty())
        qCWarning(lcAlgorithm).noquote().nospace()
            << "Images will not be inspected, the algorithm is not usable: " << algorithmFailure
            << ztLogOrigin("CCoreCtrl::IStart");

    m_pool->ICreateCameras();
    m_pool->IOpenAutoCameras(true);
    m_pool->IPrepareCameras();
    m_pool->IStartAllCameras();
    return count;
}

void CCoreCtrl::IStop()
{
    if (!inHostThread("IStop"))
        return;
    stopCamerasAndWorkers();
}

void CCoreCtrl::stopCamerasAndWorkers()
{
    // asked first, so that no worker takes an image while the cameras stop
    requestImageThreadsStop();
    m_pool->IStopCameras(QString());
    m_pool->ICloseAllCameras();
    m_pool->IDestroyCameras();
    deleteImageThreads();
    discardQueuedImages();
    // no camera makes images now: what the pool keeps for the next ones
    // would wait for a run that may never come
    ztImageBufferPool::instance()->releaseAllKept();
    // nothing of the library runs in Qt's global pool; what a plug-in started
    // there must not outlive the stop
    QThreadPool::globalInstance()->waitForDone(-1);
}

void CCoreCtrl::IStartImageThreads()
{
    if (!inHostThread("IStartImageThreads"))
        return;
    for (int i = 0; i < m_workers.size(); ++i) {
        m_workers.at(i)->startLoop();
        // setPriority() only acts on a running thread
        m_workers.at(i)->setPriority(QThread::TimeCriticalPriority);
    }
}

void CCoreCtrl::IStopImageThreads()
{
    if (!inHostThread("IStopImageThreads"))
        return;
    requestImageThreadsStop();
    waitImageThreads();
}

void CCoreCtrl::requestImageThreadsStop()
{
    for (ztThread* worker : qAsConst(m_workers))
        worker->requestStop();
    m_imageQueued.wakeAll();
}

void CCoreCtrl::waitImageThreads()
{
    for (ztThread* worker : qAsConst(m_workers)) {
        // The image and the algorithm object are still in use: there is
        // nothing to do but wait, and say what the wait is for.
        while (!worker->waitStopped(kSlowStopReportMs)) {
            for (const AlgorithmCall& call : m_imgProc->callsInProgress(kSlowStopReportMs))
                qCCritical(lcAlgorithm).noquote().nospace()
                    << "Stop waits for the algorithm: an image of camera " << call.cameraKey
                    << " has been with it for " << call.elapsedMs / 1000 << " s"
                    << ztLogOrigin("CCoreCtrl::waitImageThreads");
        }
    }
}

void CCoreCtrl::cmdTick()
{
    // the last refusals of a burst are said also when no command follows
    reportRefusedCommands();
    if (m_cmdQueue.size() < 1 || !m_pool)
        return;
    CameraCmd cmd;
    if (!m_cmdQueue.pop(cmd))
        return;

    int state = CameraState::Uninitialized;
    bool ok = false;
    switch (cmd.type) {
    case CmdOpen:
        ok = m_pool->IOpenCamera(cmd.key, true);
        state = CameraState::Opened;
        break;
    case CmdClose:
        ok = m_pool->ICloseCamera(cmd.key);
        state = CameraState::Closed;
        break;
    case CmdStart:
        ok = m_pool->IStartCamera(cmd.key);
        state = CameraState::Running;
        break;
    case CmdStop:
        ok = m_pool->IStopCamera(cmd.key);
        state = CameraState::Paused;
        break;
    case CmdTrigger:
        m_pool->ITriggerCameras(QStringList(cmd.key));
        return;
    default:
        return;
    }

    ztCallBackFunc::instance()->postCameraState(cmd.key, state, ok);
}

bool CCoreCtrl::selectRecipe(const QString& name, QString* reason)
{
    if (!inHostThread("Lib_CoreCtrl_SelectRecipe")) {
        if (reason)
            *reason = QStringLiteral("called from a thread other than the host's");
        return false;
    }
    QString why;
    ztRecipe recipe;
    if (!m_imgProc->selectRecipe(name, ztCameraConfig::instance()->keys(), &why, &recipe)) {
        const QString inForce = m_imgProc->recipe().name;
        qCWarning(lcAlgorithm).noquote().nospace()
            << "Recipe " << name << " not put in force, " << (inForce.isEmpty() ? QStringLiteral("none") : inForce)
            << " stays: " << why << ztLogOrigin("CCoreCtrl::selectRecipe");
        if (reason)
            *reason = why;
        return false;
    }
    // Between images the algorithm's settings change at once; a camera's
    // take the camera's own time, and an image taken just before may be
    // inspected under the new recipe (its frame information tells the
    // exposure it was taken with).
    QStringList refused;
    for (auto it = recipe.cameras.cbegin(); it != recipe.cameras.cend(); ++it) {
        if (it->setsExposure && !ISetCameraExposure(it.key(), &it->exposure))
            refused.append(QStringLiteral("the exposure of camera %1").arg(it.key()));
        if (it->setsGain && !ISetCameraGain(it.key(), &it->gain))
            refused.append(QStringLiteral("the gain of camera %1").arg(it.key()));
    }
    if (!refused.isEmpty())
        qCWarning(lcAlgorithm).noquote().nospace()
            << "Recipe " << name << " in force, but " << refused.join(QStringLiteral(" and ")) << " could not be set"
            << ztLogOrigin("CCoreCtrl::selectRecipe");
    else
        qCDebug(lcAlgorithm).noquote().nospace() << "Recipe " << (name.isEmpty() ? QStringLiteral("(none)") : name)
                                                 << " in force" << ztLogOrigin("CCoreCtrl::selectRecipe");
    return true;
}

bool CCoreCtrl::recipe(QString* name, QString* hash) const
{
    if (!inHostThread("Lib_CoreCtrl_Recipe"))
        return false;
    const ztRecipe& recipe = m_imgProc->recipe();
    if (name)
        *name = recipe.name;
    if (hash)
        *hash = QString::fromLatin1(recipe.hash);
    return !recipe.name.isEmpty();
}

bool CCoreCtrl::triggerNow(const QString& key, QString* reason)
{
    if (!inHostThread("Lib_CoreCtrl_TriggerNow")) {
        if (reason)
            *reason = QStringLiteral("called from a thread other than the host's");
        return false;
    }
    return m_pool->triggerCamera(key, CCameraPool::TriggerWait::Never, reason);
}

bool CCoreCtrl::processOneImage()
{
    ztCameraImage* img = m_pool->IPopCameraImage();
    if (!img)
        return false;
    // lends the buffer to the algorithm; no pixel is copied
    CImageObject object(this);
    object.setCameraImage(img);
    m_imgProc->IProcessImage(&object);
    object.setCameraImage(nullptr);
    m_pool->IFreeCameraImage(img);
    return true;
}

bool CCoreCtrl::queueCommand(const QString& key, CameraCmdType type)
{
    // After a stop or a close the camera's triggers before it would only
    // delay it, and every command behind it, by a tick each.
    if (type == CmdStop || type == CmdClose) {
        const int dropped = m_cmdQueue.removeIf(
            [&key](const CameraCmd& cmd) { return cmd.type == CmdTrigger && cmd.key == key; });
        if (dropped > 0)
            qCWarning(lcCommand).noquote().nospace()
                << dropped << " queued triggers of camera " << key << " dropped: a " << commandName(type)
                << " came after them" << ztLogOrigin("CCoreCtrl");
    }
    CameraCmd cmd;
    cmd.key = key;
    cmd.type = type;
    if (m_cmdQueue.pushBelow(std::move(cmd), kCommandQueueLimit))
        return true;
    {
        ztMutexLocker lock(m_refusalsMutex);
        ++m_refusals.count;
        m_refusals.latestKey = key;
        m_refusals.latestType = type;
    }
    reportRefusedCommands();
    return false;
}

void CCoreCtrl::reportRefusedCommands()
{
    int count = 0;
    QString key;
    int type = 0;
    {
        ztMutexLocker lock(m_refusalsMutex);
        const auto now = std::chrono::steady_clock::now();
        if (m_refusals.count == 0 || now - m_refusals.reported < kRefusalReportInterval)
            return;
        count = m_refusals.count;
        key = m_refusals.latestKey;
        type = m_refusals.latestType;
        m_refusals.count = 0;
        m_refusals.reported = now;
    }
    qCWarning(lcCommand).noquote().nospace()
        << "Command queue full, " << kCommandQueueLimit << " commands waiting: " << count
        << " refused since the last report, the latest: " << commandName(type) << " of camera " << key
        << ztLogOrigin("CCoreCtrl");
}

void CCoreCtrl::deleteImageThreads()
{
    requestImageThreadsStop();
    waitImageThreads();
    qDeleteAll(m_workers);
    m_workers.clear();
}

void CCoreCtrl::discardQueuedImages()
{
    int discarded = 0;
    while (ztCameraImage* image = m_pool->IPopCameraImage()) {
        m_pool->IFreeCameraImage(image);
        ++discarded;
    }
    if (discarded > 0)
        qCWarning(lcCore, "%d images discarded at stop", discarded);
}
