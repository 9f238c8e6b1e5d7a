#include "camera/CCameraPool.h"

#include "camera/ztCameraConfig.h"
#include "image/ztImageBufferPool.h"
#include "util/ztGuarded.h"
#include "util/ztLogging.h"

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
};

constexpr bool rulesInStepOrder()
{
    int i = 0;
    for (const StepRule& rule : StepRules) {
        if (rule.step != CameraStep(i++))
            return false;
    }
    return i == int(CameraStep::Destroy) + 1;
}
static_assert(rulesInStepOrder(), "one rule per step, in the order of CameraStep");

} // namespace

std::recursive_mutex& CCameraPool::callMutex(const CameraRecord* record)
{
    std::lock_guard<std::mutex> lock(m_callMutexesMutex);
    return m_callMutexes[record];
}

// The state is written from the host's thread and the command thread at once,
// both legitimately, so the write is an atomic store.
bool CCameraPool::runStep(ICamera* camera, const QString& key, CameraStep step,
                          CameraRecord* record)
{
    const StepRule& rule = StepRules[int(step)];
    bool succeeded = true;
    if (rule.call) {
        Lock calls(callMutex(camera->record));
        const int answer =
            ztGuarded(lcCamera, rule.operation, inCamera(key), [&] { return rule.call(camera); });
        succeeded = !rule.needsOne || answer == 1;
    }
    if (!succeeded)
        warnFailed(rule.operation, key);
    if (succeeded && rule.reached != NoState)
        __atomic_store_n(&(record ? record : camera->record)->state, rule.reached,
                         __ATOMIC_RELAXED);
    return succeeded;
}

template <typename R, typename... Params, typename... Args>
R CCameraPool::callCamera(ICamera* camera, const QString& key, R (ICamera::*op)(Params...),
                          const char* operation, Args... args)
{
    Lock calls(callMutex(camera->record));
    return ztGuarded(lcCamera, operation, inCamera(key), [&] { return (camera->*op)(args...); });
}

CCameraPool::CCameraPool()
    : m_libCamera("")
    , m_lifetime(m_libCamera, [this](CameraRecord* record) { cameraGone(record); })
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
    const CameraRef camera = findCamera(key);
    std::unique_lock<std::recursive_mutex> calls;
    if (camera)
        calls = std::unique_lock<std::recursive_mutex>(callMutex(camera->record));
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
            retireCamera(camera.get(), entry.key());
            records.append(camera->record);
            // the table's reference is the last one unless another thread is
            // inside a call of the camera; that thread then destroys it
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
    if (CameraRef camera = takeCamera(key)) {
        retireCamera(camera.get(), key);
        m_lifetime.release(std::move(camera));
    }
    ztCameraConfig::instance()->removeCamera(key);
    return true;
}

bool CCameraPool::IInsertCamera(const QString& key, const CameraRecord& rec)
{
    if (CameraRef old = takeCamera(key)) {
        runStep(old.get(), key, CameraStep::Close);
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
    Lock calls(callMutex(camera->record));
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
        stepCamera(key, CameraStep::Trigger);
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

CCameraPool::CameraRef CCameraPool::findCamera(const QString& key)
{
    Lock lock(m_camerasMutex);
    return m_cameras.value(key);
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
        std::lock_guard<std::mutex> lock(m_callMutexesMutex);
        m_callMutexes.erase(record);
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
    Lock calls(callMutex(camera->record));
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
