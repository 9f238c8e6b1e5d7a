#include "camera/CCameraPool.h"

#include "camera/ztCameraConfig.h"
#include "image/ztImageBufferPool.h"
#include "util/ztGuarded.h"
#include "util/ztLogging.h"

#include <chrono>

// What the pool asks of a camera, apart from its parameters. The pool checks
// no state before a step; it only records what the step achieved.
enum class CameraStep {
    Create, // the camera object was made
    Open,
    Close,
    Start,
    Stop,
    Prepare,
    Trigger,
    Destroy, // the camera object is going or gone
    Lost,    // its device went away while it was capturing; no call
};

namespace {

// Who a camera is, for ztGuarded: its key in the pool's table. Not its
// record's key, which the host's thread may be rewriting while the command
// thread calls the camera.
auto inCamera(const QString& key)
{
    return [&key] {
        return ztLogOrigin("CCameraPool").after(QStringLiteral("camera %1").arg(key));
    };
}

// The one warning of a pool operation that failed on a camera. It comes
// after whatever the plug-in, or the loader, said of the failure, so that a
// host that keeps the last words about a camera keeps the reason as well.
void warnFailed(const char* operation, const QString& key)
{
    qCWarning(lcCamera).noquote().nospace()
        << operation << " failed in camera " << key << ztLogOrigin("CCameraPool");
}

constexpr int32_t NoState = -1;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a camera is busy with, for the warnings of those that wait for it.
QString busyText(const char* operation, int64_t sinceMs)
{
    return QStringLiteral("busy in %1 since %2 s")
        .arg(QLatin1String(operation ? operation : "a call"))
        .arg(sinceMs > 0 ? (steadyMs() - sinceMs) / 1000 : 0);
}

// The warning of an operation refused because the camera is busy.
void warnBusy(const QString& key, const QString& busy, const char* operation)
{
    qCWarning(lcCamera).noquote().nospace()
        << "camera " << key << " is " << busy << "; " << operation << " refused" << ztLogOrigin("CCameraPool");
}

struct StepRule
{
    CameraStep step;
    const char* operation;        // the camera call, as a throw of it is logged; null: none
    int (*call)(ICamera* camera); // makes it; what it answers
    bool needsOne;                // the step succeeds only when the call answers 1
    int32_t reached;              // the state recorded when it succeeds, or NoState
};

// In the order of CameraStep. A call without a result answers 1: it counts as
// made even when it threw, since the camera may well have done its work
// before that. A call with a result that throws has failed.
constexpr StepRule StepRules[] = {
    {CameraStep::Create, nullptr, nullptr, false, CameraState::Initialized},
    {CameraStep::Open, "IOpen", [](ICamera* c) { return c->IOpen(); }, true, CameraState::Opened},
    {CameraStep::Close, "IClose", [](ICamera* c) { return c->IClose(), 1; }, false,
     CameraState::Closed},
    {CameraStep::Start, "IStartCapture", [](ICamera* c) { return c->IStartCapture(); }, true,
     CameraState::Running},
    {CameraStep::Stop, "IStopCapture", [](ICamera* c) { return c->IStopCapture(), 1; }, false,
     CameraState::Paused},
    {CameraStep::Prepare, "IPrepare", [](ICamera* c) { return c->IPrepare(), 1; }, false, NoState},
    {CameraStep::Trigger, "ITrigger", [](ICamera* c) { return c->ITrigger(), 1; }, false, NoState},
    {CameraStep::Destroy, nullptr, nullptr, false, CameraState::Uninitialized},
    {CameraStep::Lost, nullptr, nullptr, false, CameraState::Closed},
};

constexpr bool rulesInStepOrder()
{
    int i = 0;
    for (const StepRule& rule : StepRules) {
        if (rule.step != CameraStep(i++))
            return false;
    }
    return i == int(CameraStep::Lost) + 1;
}
static_assert(rulesInStepOrder(), "one rule per step, in the order of CameraStep");

} // namespace

// Holds a camera's call lock for its scope, if it can have it: in the host's
// thread within the wait's bound, elsewhere as soon as the camera is free.
// Not held also for a camera that has made its last steps. With no camera
// it holds nothing and counts as held.
class CCameraPool::CallGuard
{
public:
    CallGuard(CCameraPool& pool, ICamera* camera, const QString& key, const char* operation,
              Wait wait = Wait::Operation)
        : m_calls(camera ? &pool.calls(camera->record) : nullptr)
    {
        if (!m_calls) {
            m_held = true;
            return;
        }
        if (!lock(pool.inHostThread(), key, operation, wait))
            return;
        if (m_calls->retired) {
            unlock();
            return;
        }
        m_held = true;
    }
    ~CallGuard()
    {
        if (m_calls && m_held)
            unlock();
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

    bool held() const { return m_held; }
    // What the camera was busy with when the guard could not have it.
    const QString& busy() const { return m_busy; }

private:
    // bounded: the host's thread, whose wait has a bound.
    bool lock(bool bounded, const QString& key, const char* operation, Wait wait)
    {
        CameraCalls& c = *m_calls;
        ztMutexLocker lock(c.mutex);
        const std::thread::id self = std::this_thread::get_id();
        const auto free = [&]() ZT_REQUIRES(c.mutex) { return c.depth == 0 || c.owner == self; };
        bool got = free();
        if (!got && wait == Wait::Try)
            return false;
        if (!got && !bounded) {
            c.released.wait(lock, free);
            got = true;
        }
        if (!got) {
            // A hold the host has waited for in vain refuses its next
            // operations at once; a teardown waits what is left of its bound
            // since that wait began.
            const uint64_t busyHold = c.holds;
            const bool waitedOut = busyHold == c.waitedOut;
            const int64_t start = waitedOut ? c.waitedSinceMs : steadyMs();
            if (wait == Wait::Teardown)
                got = c.released.wait_until(
                    lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(start + TeardownWaitMs)),
                    free);
            else if (!waitedOut)
                got = c.released.wait_for(lock, std::chrono::milliseconds(HostWaitMs), free);
            if (!got) {
                c.waitedOut = busyHold;
                c.waitedSinceMs = start;
                m_busy = busyText(c.operation, c.sinceMs);
                lock.unlock();
                if (wait == Wait::Operation)
                    warnBusy(key, m_busy, operation);
                return false;
            }
        }
        if (c.depth++ == 0) {
            c.owner = self;
            c.operation = operation;
            c.sinceMs = steadyMs();
            ++c.holds;
        }
        return true;
    }

    void unlock()
    {
        CameraCalls& c = *m_calls;
        ztMutexLocker lock(c.mutex);
        if (--c.depth > 0)
            return;
        c.owner = std::thread::id();
        c.operation = nullptr;
        c.released.notify_all();
    }

    CameraCalls* const m_calls;
    bool m_held = false;
    QString m_busy;
};

CCameraPool::CameraCalls& CCameraPool::calls(const CameraRecord* record)
{
    ztMutexLocker lock(m_callsMutex);
    // made with the camera (createCamera); this is for no other one
    std::unique_ptr<CameraCalls>& entry = m_calls[record];
    if (!entry)
        entry = std::make_unique<CameraCalls>(QString());
    return *entry;
}

bool CCameraPool::inHostThread() const
{
    return std::this_thread::get_id() == m_hostThread;
}

bool CCameraPool::givenUp(const QString& key, const char* operation)
{
    const CameraRecord* record = ztCameraConfig::instance()->cameraRecord(key);
    if (!record || findCamera(key))
        return false;
    ztMutexLocker lock(m_callsMutex);
    const auto entry = m_calls.find(record);
    if (entry == m_calls.end())
        return false;
    CameraCalls& c = *entry->second;
    QString busy;
    {
        ztMutexLocker callsLock(c.mutex);
        busy = busyText(c.operation, c.sinceMs);
    }
    warnBusy(key, busy, operation);
    return true;
}

void CCameraPool::cameraDying(ICamera* camera)
{
    CameraCalls& c = calls(camera->record);
    if (!c.abandoned || c.retired)
        return;
    runStep(camera, c.key, CameraStep::Stop);
    runStep(camera, c.key, CameraStep::Close);
    c.retired = true;
}

// The state is written from the host's thread and the command thread at once,
// both legitimately, so the write is an atomic store.
bool CCameraPool::runStep(ICamera* camera, const QString& key, CameraStep step,
                          CameraRecord* record, Wait wait)
{
    const StepRule& rule = StepRules[int(step)];
    bool succeeded = true;
    // the device counted nothing while it was stopped; a camera may push
    // from inside IStartCapture
    if (step == CameraStep::Start)
        m_ledger.restart(key.toUtf8());
    if (rule.call) {
        CallGuard guard(*this, camera, key, rule.operation, wait);
        if (!guard.held())
            return false;
        const int answer =
            ztGuarded(lcCamera, rule.operation, inCamera(key), [&] { return rule.call(camera); });
        succeeded = !rule.needsOne || answer == 1;
    }
    if (!succeeded)
        warnFailed(rule.operation, key);
    if (succeeded && rule.reached != NoState) {
        __atomic_store_n(&(record ? record : camera->record)->state, rule.reached,
                         __ATOMIC_RELAXED);
        if (camera)
            recordCapture(calls(camera->record), step);
    }
    return succeeded;
}

void CCameraPool::recordCapture(CameraCalls& c, CameraStep step)
{
    // Any step that records a state ends what a loss began: the camera is
    // the host's again, or the reopen's own steps follow.
    c.capturing = step == CameraStep::Start;
    c.lost = step == CameraStep::Lost;
    // a loss told before a fresh open is over
    if (step == CameraStep::Open)
        c.lossReported = false;
}

template <typename R, typename... Params, typename... Args>
R CCameraPool::callCamera(ICamera* camera, const QString& key, R (ICamera::*op)(Params...),
                          const char* operation, Args... args)
{
    CallGuard guard(*this, camera, key, operation);
    if (!guard.held())
        return R();
    return ztGuarded(lcCamera, operation, inCamera(key), [&] { return (camera->*op)(args...); });
}

CCameraPool::CCameraPool()
    : m_hostThread(std::this_thread::get_id())
    , m_libCamera("")
    , m_lifetime(
          m_libCamera, [this](CameraRecord* record) { cameraGone(record); },
          [this](ICamera* camera) { cameraDying(camera); })
{
    attachImageMemory();
}

CCameraPool::~CCameraPool()
{
    bool camerasLeft;
    {
        Lock lock(m_camerasMutex);
        camerasLeft = !m_cameras.isEmpty();
    }
    // a camera left running would push into a pool that no longer exists
    if (camerasLeft)
        IDestroyCameras();
    m_lifetime.waitAllGone();
    discardIntake();
    ztImageBufferPool::instance()->detachIntake();
}

QStringList CCameraPool::IGetDeviceList(int cameraType)
{
    {
        Lock lock(m_camerasMutex);
        for (auto camera = m_cameras.cbegin(); camera != m_cameras.cend(); ++camera) {
            if (camera.value()->record->type == cameraType)
                return callCamera(camera.value().get(), camera.key(), &ICamera::IListDevices,
                                  "IListDevices");
        }
    }
    CameraRecord record;
    record.type = cameraType;
    return m_libCamera.ListDevices(&record, this);
}

QStringList CCameraPool::IGetCameraKeys()
{
    return ztCameraConfig::instance()->keys();
}

bool CCameraPool::IGetCameraConfig(const QString& key, CameraRecord& out)
{
    return ztCameraConfig::instance()->getCamera(key, out);
}

bool CCameraPool::IUpdateCameraConfig(const QString& key, const CameraRecord& rec)
{
    if (givenUp(key, "IUpdateCameraConfig"))
        return false;
    const CameraRef camera = findCamera(key);
    CallGuard guard(*this, camera.get(), key, "IUpdateCameraConfig");
    if (!guard.held())
        return false;
    const bool updated = ztCameraConfig::instance()->updateCamera(key, rec);
    if (updated && camera) {
        keepIntakeSettings(camera->record);
        callCamera(camera.get(), key, &ICamera::ISetParam, "ISetParam", nullptr);
    }
    return updated;
}

int CCameraPool::ICreateCameras()
{
    ztCameraConfig* config = ztCameraConfig::instance();
    const QStringList keys = config->keys();
    for (const QString& key : keys) {
        {
            Lock lock(m_camerasMutex);
            if (m_cameras.contains(key))
                continue;
        }
        if (givenUp(key, "ICreateCameras"))
            continue;
        createCamera(key, config->cameraRecord(key));
    }
    Lock lock(m_camerasMutex);
    return m_cameras.size();
}

void CCameraPool::IDestroyCameras()
{
    IStopCameras(QString());
    ICloseAllCameras();
    QList<const CameraRecord*> records;
    {
        Lock lock(m_camerasMutex);
        for (auto entry = m_cameras.begin(); entry != m_cameras.end(); ++entry) {
            CameraRef& camera = entry.value();
            {
                CallGuard guard(*this, camera.get(), entry.key(), "IDestroyCameras", Wait::Teardown);
                if (guard.held()) {
                    retireCamera(camera.get(), entry.key());
                    records.append(camera->record);
                } else {
                    calls(camera->record).abandoned = true;
                    qCCritical(lcCamera).noquote().nospace()
                        << "Stop gives up on camera " << entry.key() << ", " << guard.busy()
                        << ": it is stopped, closed and destroyed when that call returns"
                        << ztLogOrigin("CCameraPool");
                }
            }
            // the table's reference is the last one unless another thread is
            // inside a call of the camera, or about to be; that thread then
            // destroys it
            camera.reset();
        }
        m_cameras.clear();
    }
    for (const CameraRecord* record : qAsConst(records))
        m_lifetime.waitGone(record);
}

bool CCameraPool::IAddCamera(const QString& key, int cameraType)
{
    {
        Lock lock(m_camerasMutex);
        if (m_cameras.contains(key))
            return false;
    }
    if (givenUp(key, "IAddCamera"))
        return false;
    ztCameraConfig* config = ztCameraConfig::instance();
    CameraRecord earlier;
    const bool hadRecord = config->getCamera(key, earlier);

    CameraRecord record;
    record.type = cameraType;
    record.key = key;
    config->setCamera(key, record);
    if (createCamera(key, config->cameraRecord(key)))
        return true;
    if (hadRecord)
        config->updateCamera(key, earlier);
    else
        config->removeCamera(key);
    return false;
}

bool CCameraPool::IOpenCamera(const QString& key, bool reopen)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    // a reopen is one call for the camera's other callers
    CallGuard guard(*this, camera.get(), key, "IOpen");
    if (!guard.held())
        return false;
    if (reopen)
        runStep(camera.get(), key, CameraStep::Close);
    return runStep(camera.get(), key, CameraStep::Open);
}

bool CCameraPool::ICloseCamera(const QString& key)
{
    return stepCamera(key, CameraStep::Close);
}

bool CCameraPool::IStartCamera(const QString& key)
{
    return stepCamera(key, CameraStep::Start);
}

bool CCameraPool::IStopCamera(const QString& key)
{
    return stepCamera(key, CameraStep::Stop);
}

bool CCameraPool::IRemoveCamera(const QString& key)
{
    if (givenUp(key, "IRemoveCamera"))
        return false;
    if (CameraRef camera = findCamera(key)) {
        if (!takeOutForLastSteps(camera.get(), key, "IRemoveCamera", [&] { retireCamera(camera.get(), key); }))
            return false;
        m_lifetime.release(std::move(camera));
    }
    ztCameraConfig::instance()->removeCamera(key);
    return true;
}

bool CCameraPool::IInsertCamera(const QString& key, const CameraRecord& rec)
{
    if (givenUp(key, "IInsertCamera"))
        return false;
    if (CameraRef old = findCamera(key)) {
        const auto close = [&] {
            runStep(old.get(), key, CameraStep::Close);
            calls(old->record).retired = true;
        };
        if (!takeOutForLastSteps(old.get(), key, "IInsertCamera", close))
            return false;
        // the old camera is gone, and its library's count down, before the
        // record it lived on takes the new values
        m_lifetime.release(std::move(old));
    }
    ztCameraConfig* config = ztCameraConfig::instance();
    config->setCamera(key, rec);
    if (!createCamera(key, config->cameraRecord(key)))
        return false;
    if (!IOpenCamera(key, true))
        return false;
    return IStartCamera(key);
}

bool CCameraPool::ISetCameraFlag(const QString& key, bool on)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    CallGuard guard(*this, camera.get(), key, "ISetCameraFlag");
    if (!guard.held())
        return false;
    camera->record->userFlag = on;
    return true;
}

bool CCameraPool::IOpenAutoCameras(bool closeFirst)
{
    if (closeFirst)
        ICloseAllCameras();
    Lock lock(m_camerasMutex);
    for (auto camera = m_cameras.cbegin(); camera != m_cameras.cend(); ++camera) {
        if (camera.value()->record->auto_open)
            runStep(camera.value().get(), camera.key(), CameraStep::Open);
    }
    return true;
}

bool CCameraPool::IPrepareCameras()
{
    stepAllCameras(CameraStep::Prepare);
    return true;
}

void CCameraPool::ICloseAllCameras()
{
    stepAllCameras(CameraStep::Close);
}

void CCameraPool::IStartAllCameras()
{
    stepAllCameras(CameraStep::Start);
}

void CCameraPool::IStopCameras(const QString& key)
{
    if (key.isEmpty())
        stepAllCameras(CameraStep::Stop);
    else
        stepCamera(key, CameraStep::Stop);
}

void CCameraPool::ISetPoolMode(int)
{
}

void CCameraPool::ITriggerCameras(const QStringList& keys)
{
    for (const QString& key : keys)
        triggerCamera(key, TriggerWait::AsOperation, nullptr);
}

bool CCameraPool::triggerCamera(const QString& key, TriggerWait wait, QString* reason)
{
    const CameraRef camera = findCamera(key);
    if (!camera) {
        if (reason)
            *reason = QStringLiteral("no camera %1").arg(key);
        return false;
    }
    const QByteArray ledgerKey = key.toUtf8();
    m_ledger.triggerSent(ledgerKey);
    const Wait lockWait = wait == TriggerWait::Never ? Wait::Try : Wait::Operation;
    if (runStep(camera.get(), key, CameraStep::Trigger, nullptr, lockWait))
        return true;
    const QString busy = QStringLiteral("not sent: the camera was busy");
    m_ledger.triggerNotSent(ledgerKey, busy);
    if (reason)
        *reason = busy;
    return false;
}

bool CCameraPool::ISetCameraParam(const QString& key, CameraParam* param)
{
    if (key.isNull()) {
        Lock lock(m_camerasMutex);
        for (auto camera = m_cameras.cbegin(); camera != m_cameras.cend(); ++camera)
            callCamera(camera.value().get(), camera.key(), &ICamera::ISetParam, "ISetParam", param);
        return true;
    }
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    CallGuard guard(*this, camera.get(), key, "ISetParam");
    if (!guard.held())
        return false;
    callCamera(camera.get(), key, &ICamera::ISetParam, "ISetParam", param);
    return true;
}

void CCameraPool::IPoolNoOp()
{
}

QMap<QString, QString> CCameraPool::IGetCameraNames()
{
    return ztCameraConfig::instance()->cameraNames();
}

bool CCameraPool::IGetCameraWidth(const QString& key, int* value)
{
    return getParam(key, CameraParam::ParamWidth, value);
}

bool CCameraPool::ISetCameraWidth(const QString& key, const int* value)
{
    return setParam(key, CameraParam::ParamWidth, &CameraRecord::width, value, true);
}

bool CCameraPool::IGetCameraHeight(const QString& key, int* value)
{
    return getParam(key, CameraParam::ParamHeight, value);
}

bool CCameraPool::ISetCameraHeight(const QString& key, const int* value)
{
    return setParam(key, CameraParam::ParamHeight, &CameraRecord::height, value, true);
}

bool CCameraPool::IGetCameraGain(const QString& key, int* value)
{
    return getParam(key, CameraParam::ParamGain, value);
}

bool CCameraPool::ISetCameraGain(const QString& key, const int* value)
{
    return setParam(key, CameraParam::ParamGain, &CameraRecord::gain, value, false);
}

bool CCameraPool::IGetCameraExposure(const QString& key, int* value)
{
    return getParam(key, CameraParam::ParamExposure, value);
}

bool CCameraPool::ISetCameraExposure(const QString& key, const int* value)
{
    return setParam(key, CameraParam::ParamExposure, &CameraRecord::exposure, value, false);
}

QList<CCameraPool::LostCamera> CCameraPool::takeLostCameras()
{
    QList<LostCamera> lost;
    Lock lock(m_camerasMutex);
    for (auto entry = m_cameras.cbegin(); entry != m_cameras.cend(); ++entry) {
        ICamera* camera = entry.value().get();
        CameraCalls& c = calls(camera->record);
        const auto isLost = [&] {
            return c.capturing
                && (c.lossReported
                    || __atomic_load_n(&camera->record->state, __ATOMIC_RELAXED) != CameraState::Running);
        };
        // a look without the lock first: this runs every tick
        if (!isLost())
            continue;
        // Under the lock no step is half made: a stop has cleared
        // capturing before its state is read here.
        CallGuard guard(*this, camera, entry.key(), "the loss check", Wait::Try);
        if (!guard.held() || !isLost())
            continue;
        LostCamera gone;
        gone.key = entry.key();
        {
            ztMutexLocker callsLock(c.mutex);
            gone.reason = c.lossReported && !c.lossReason.isEmpty() ? c.lossReason
                                                                    : QStringLiteral("its plug-in recorded it Closed");
            c.lossReason.clear();
            c.lossReported = false;
        }
        runStep(camera, entry.key(), CameraStep::Lost);
        intakeLost(camera->record, &gone);
        lost.append(gone);
    }
    return lost;
}

CCameraPool::Reopen CCameraPool::reopenLostCamera(const QString& key)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return Reopen::Over;
    // one call for the camera's other callers, as a queued reopen is
    CallGuard guard(*this, camera.get(), key, "IOpen");
    CameraCalls& c = calls(camera->record);
    if (!guard.held() || !c.lost)
        return Reopen::Over;
    runStep(camera.get(), key, CameraStep::Close);
    if (runStep(camera.get(), key, CameraStep::Open) && runStep(camera.get(), key, CameraStep::Start))
        return Reopen::Running;
    // still the loss's, until another step says otherwise
    recordCapture(c, CameraStep::Lost);
    return Reopen::Failed;
}

void CCameraPool::cameraLost(IPoolCallback* pool, ICamera* camera, const char* why)
{
    // Be pessimistic: a camera may hand in another pool, or none.
    auto* self = dynamic_cast<CCameraPool*>(pool);
    if (!self || !camera)
        return;
    self->reportLoss(camera->record, why);
}

void CCameraPool::reportLoss(const CameraRecord* record, const char* why)
{
    ztMutexLocker lock(m_callsMutex);
    const auto entry = m_calls.find(record);
    if (entry == m_calls.end())
        return;
    CameraCalls& c = *entry->second;
    {
        ztMutexLocker callsLock(c.mutex);
        try {
            c.lossReason = why && *why ? QString::fromUtf8(why) : QStringLiteral("its device went away");
        } catch (...) {
            // no memory for the reason: the loss is told without it
        }
    }
    c.lossReported = true;
}

CCameraPool::CameraRef CCameraPool::findCamera(const QString& key)
{
    Lock lock(m_camerasMutex);
    return m_cameras.value(key);
}

bool CCameraPool::takeOutForLastSteps(ICamera* camera, const QString& key, const char* operation,
                                      const std::function<void()>& lastSteps)
{
    CallGuard guard(*this, camera, key, operation, Wait::Teardown);
    if (!guard.held()) {
        warnBusy(key, guard.busy(), operation);
        return false;
    }
    takeCamera(key);
    lastSteps();
    return true;
}

CCameraPool::CameraRef CCameraPool::takeCamera(const QString& key)
{
    Lock lock(m_camerasMutex);
    return m_cameras.take(key);
}

bool CCameraPool::createCamera(const QString& key, CameraRecord* record)
{
    // before the camera exists, which may push at once
    keepIntakeSettings(record);
    const CameraRef camera = m_lifetime.create(record, this);
    if (!camera) {
        warnFailed("Camera_Create", key);
        discardAssembly(record);
        return false;
    }
    {
        // named by its key in the table: the record's may be rewritten
        ztMutexLocker lock(m_callsMutex);
        m_calls[record] = std::make_unique<CameraCalls>(key);
    }
    runStep(camera.get(), key, CameraStep::Create);
    Lock lock(m_camerasMutex);
    m_cameras.insert(key, camera);
    return true;
}

void CCameraPool::retireCamera(ICamera* camera, const QString& key)
{
    runStep(camera, key, CameraStep::Stop);
    runStep(camera, key, CameraStep::Close);
    runStep(camera, key, CameraStep::Destroy);
    calls(camera->record).retired = true;
}

bool CCameraPool::stepCamera(const QString& key, CameraStep step)
{
    const CameraRef camera = findCamera(key);
    return camera && runStep(camera.get(), key, step);
}

void CCameraPool::stepAllCameras(CameraStep step)
{
    Lock lock(m_camerasMutex);
    for (auto camera = m_cameras.cbegin(); camera != m_cameras.cend(); ++camera)
        runStep(camera.value().get(), camera.key(), step);
}

void CCameraPool::cameraGone(CameraRecord* record)
{
    // Recorded again here: a thread that was still inside one of the
    // camera's calls when it was removed may have recorded that call's
    // outcome since.
    runStep(nullptr, QString(), CameraStep::Destroy, record);
    // no thread holds a reference any more, so none holds or waits for the lock
    {
        ztMutexLocker lock(m_callsMutex);
        m_calls.erase(record);
    }
    // A camera made later under the same key starts from its first line:
    // the rest of an image this one left half-assembled would otherwise be
    // spliced onto that camera's frames.
    discardAssembly(record);
}

bool CCameraPool::getParam(const QString& key, int code, int* value)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    CallGuard guard(*this, camera.get(), key, "IGetParam");
    if (!guard.held())
        return false;
    CameraParam param;
    param.code = code;
    const bool ok = callCamera(camera.get(), key, &ICamera::IGetParam, "IGetParam", &param);
    *value = param.value;
    if (!ok)
        warnFailed("IGetParam", key);
    return ok;
}

bool CCameraPool::setParam(const QString& key, int code, int32_t CameraRecord::*field,
                           const int* value, bool recordFirst)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    // the record's writes and the camera's answer make one step for the
    // camera's other calls
    CallGuard guard(*this, camera.get(), key, "ISetParam");
    if (!guard.held())
        return false;
    CameraParam param;
    param.code = code;
    param.value = *value;
    CameraRecord* record = ztCameraConfig::instance()->cameraRecord(key);
    const int32_t previous = record ? record->*field : 0;
    const auto writeRecord = [&](int32_t v) {
        if (!record)
            return;
        record->*field = v;
        keepIntakeSettings(record);
    };
    // A value the camera refuses is not kept: the record would hand it to the
    // next open and to the saved configuration. Width and height are written
    // before the camera is asked, since a plug-in may read them from its
    // record in ISetParam.
    if (recordFirst) {
        writeRecord(*value);
        const bool set = callCamera(camera.get(), key, &ICamera::ISetParam, "ISetParam", &param);
        if (!set) {
            warnFailed("ISetParam", key);
            writeRecord(previous);
        }
        return set;
    }
    const bool set = callCamera(camera.get(), key, &ICamera::ISetParam, "ISetParam", &param);
    if (set)
        writeRecord(*value);
    else
        warnFailed("ISetParam", key);
    return set;
}
