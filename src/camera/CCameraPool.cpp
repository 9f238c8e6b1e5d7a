#include "camera/CCameraPool.h"

#include "camera/ztCameraConfig.h"
#include "core/ztCallBackFunc.h"
#include "image/ztCameraImage.h"
#include "util/ztGuarded.h"

#include <QDebug>

#include <memory>
#include <new>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The state is written from the host's thread and the command thread at once,
// both legitimately, so the pool's writes are atomic stores.
void setState(ICamera* camera, int32_t state)
{
    __atomic_store_n(&camera->record->state, state, __ATOMIC_RELAXED);
}

// Every call the pool makes into a camera. One that throws has failed (0,
// false, nothing listed) if it has a result; one without a result counts as
// made, since the camera may well have done its work before it threw.
template <typename R, typename... Params, typename... Args>
R callCamera(ICamera* camera, R (ICamera::*op)(Params...), const char* name, Args... args)
{
    return ztGuarded(
        name, [camera] { return QStringLiteral("camera %1 - CCameraPool").arg(camera->record->key); },
        [&] { return (camera->*op)(args...); });
}

} // namespace

CCameraPool::CCameraPool()
    : m_libCamera("")
{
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
    waitAllCamerasGone();
    {
        Lock lock(m_queueMutex);
        qDeleteAll(m_queue);
        m_queue.clear();
        m_queued.store(0, std::memory_order_relaxed);
    }
    {
        Lock lock(m_partialMutex);
        qDeleteAll(m_partial);
        m_partial.clear();
    }
}

int CCameraPool::IPushCameraData(CameraFrame* frame)
{
    // Nothing here is held while pixels are copied or the host is called:
    // each lock covers one look-up or one change of its container.
    const int queued = m_queued.load(std::memory_order_relaxed);
    if (queued >= QueueLimit) {
        qWarning("Cache OverFlow, Camera Image Count:%d", queued);
        if (frame && frame->frameNo != 0)
            --frame->frameNo;
        m_framesRefused.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (!frame || !frame->record)
        return 0;

    // No exception may reach the camera's thread: out of memory, or the
    // host's ImageVariantFunc throwing. The image the frame was added to is
    // lost with it; a display already posted for it stays posted.
    try {
        assemble(frame);
    } catch (...) {
        qCritical() << "Critical error." << "CCameraPool::IPushCameraData";
        m_imagesDropped.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

void CCameraPool::assemble(CameraFrame* frame)
{
    const CameraRecord* record = frame->record;
    // The image is taken out of its entry while this thread works on it, so
    // that nothing else owns it if anything below throws; the entry itself
    // stays, and the next image of the camera allocates no map node.
    std::unique_ptr<ztCameraImage> image;
    {
        Lock lock(m_partialMutex);
        const auto entry = m_partial.find(record);
        if (entry != m_partial.end()) {
            image.reset(entry.value());
            entry.value() = nullptr;
        }
    }
    if (!image) {
        // once per image: the buffer travels on through the queue to a worker
        image.reset(new (std::nothrow) ztCameraImage);
        if (!image)
            return;
    }

    const char* fault = nullptr;
    const int appended = image->appendFrame(frame, &fault);
    if (appended == 0) {
        m_framesAccepted.fetch_add(1, std::memory_order_relaxed);
        Lock lock(m_partialMutex);
        m_partial[record] = image.get();
        image.release();
        return;
    }
    if (appended < 0) {
        m_framesMalformed.fetch_add(1, std::memory_order_relaxed);
        if (fault)
            qWarning("Frame refused, camera %s: %s", qUtf8Printable(record->key), fault);
        return;
    }
    m_framesAccepted.fetch_add(1, std::memory_order_relaxed);
    m_imagesCompleted.fetch_add(1, std::memory_order_relaxed);

    // One event per image. It holds its own copies of the key and the
    // display, because by then a worker may have destroyed this image.
    ztCallBackFunc::instance()->postShowImage(QString::fromUtf8(image->cameraKey),
                                              image->displayImage());

    const ImageVariantFunc variantFunc = ztCallBackFunc::instance()->imageVariantFunc();
    if (variantFunc)
        image->variant = variantFunc(record->id);

    {
        Lock lock(m_queueMutex);
        m_queue.append(image.get());
        image.release();
        m_queued.store(m_queue.size(), std::memory_order_relaxed);
    }
    if (m_imageQueuedHook)
        m_imageQueuedHook();
}

int CCameraPool::IDiscardCameraData(CameraFrame* frame)
{
    const int queued = m_queued.load(std::memory_order_relaxed);
    if (queued >= QueueLimit)
        qWarning("Cache OverFlow, Camera Image Count:%d", queued);
    if (frame && frame->record && frame->frameNo != 0)
        --frame->frameNo;
    return 0;
}

QStringList CCameraPool::IGetDeviceList(int cameraType)
{
    {
        Lock lock(m_camerasMutex);
        for (const CameraRef& camera : qAsConst(m_cameras)) {
            if (camera->record->type == cameraType)
                return callCamera(camera.get(), &ICamera::IListDevices, "IListDevices");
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
    const bool updated = ztCameraConfig::instance()->updateCamera(key, rec);
    if (updated) {
        if (const CameraRef camera = findCamera(key))
            callCamera(camera.get(), &ICamera::ISetParam, "ISetParam", nullptr);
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
        const CameraRef camera = createCamera(config->cameraRecord(key));
        if (!camera)
            continue;
        setState(camera.get(), CameraState::Initialized);
        Lock lock(m_camerasMutex);
        m_cameras.insert(key, camera);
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
        for (CameraRef& camera : m_cameras) {
            callCamera(camera.get(), &ICamera::IStopCapture, "IStopCapture");
            callCamera(camera.get(), &ICamera::IClose, "IClose");
            setState(camera.get(), CameraState::Uninitialized);
            records.append(camera->record);
            // the table's reference is the last one unless another thread is
            // inside a call of the camera; that thread then destroys it
            camera.reset();
        }
        m_cameras.clear();
    }
    for (const CameraRecord* record : qAsConst(records))
        waitCameraGone(record);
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
    const CameraRef camera = createCamera(config->cameraRecord(key));
    if (!camera) {
        if (hadRecord)
            config->updateCamera(key, earlier);
        else
            config->removeCamera(key);
        return false;
    }
    setState(camera.get(), CameraState::Initialized);
    Lock lock(m_camerasMutex);
    m_cameras.insert(key, camera);
    return true;
}

bool CCameraPool::IOpenCamera(const QString& key, bool reopen)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    if (reopen) {
        callCamera(camera.get(), &ICamera::IClose, "IClose");
        setState(camera.get(), CameraState::Closed);
    }
    if (callCamera(camera.get(), &ICamera::IOpen, "IOpen") != 1)
        return false;
    setState(camera.get(), CameraState::Opened);
    return true;
}

bool CCameraPool::ICloseCamera(const QString& key)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    callCamera(camera.get(), &ICamera::IClose, "IClose");
    setState(camera.get(), CameraState::Closed);
    return true;
}

bool CCameraPool::IStartCamera(const QString& key)
{
    const CameraRef camera = findCamera(key);
    if (!camera || callCamera(camera.get(), &ICamera::IStartCapture, "IStartCapture") != 1)
        return false;
    setState(camera.get(), CameraState::Running);
    return true;
}

bool CCameraPool::IStopCamera(const QString& key)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    callCamera(camera.get(), &ICamera::IStopCapture, "IStopCapture");
    setState(camera.get(), CameraState::Paused);
    return true;
}

bool CCameraPool::IRemoveCamera(const QString& key)
{
    if (CameraRef camera = takeCamera(key)) {
        callCamera(camera.get(), &ICamera::IStopCapture, "IStopCapture");
        callCamera(camera.get(), &ICamera::IClose, "IClose");
        setState(camera.get(), CameraState::Uninitialized);
        releaseCamera(std::move(camera));
    }
    ztCameraConfig::instance()->removeCamera(key);
    return true;
}

bool CCameraPool::IInsertCamera(const QString& key, const CameraRecord& rec)
{
    if (CameraRef old = takeCamera(key)) {
        callCamera(old.get(), &ICamera::IClose, "IClose");
        setState(old.get(), CameraState::Closed);
        // the old camera is gone, and its library's count down, before the
        // record it lived on takes the new values
        releaseCamera(std::move(old));
    }
    ztCameraConfig* config = ztCameraConfig::instance();
    config->setCamera(key, rec);
    const CameraRef camera = createCamera(config->cameraRecord(key));
    if (!camera)
        return false;
    setState(camera.get(), CameraState::Initialized);
    {
        Lock lock(m_camerasMutex);
        m_cameras.insert(key, camera);
    }
    if (!IOpenCamera(key, true))
        return false;
    return IStartCamera(key);
}

bool CCameraPool::ISetCameraFlag(const QString& key, bool on)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    camera->record->userFlag = on;
    return true;
}

bool CCameraPool::IOpenAutoCameras(bool closeFirst)
{
    if (closeFirst)
        ICloseAllCameras();
    Lock lock(m_camerasMutex);
    for (const CameraRef& camera : qAsConst(m_cameras)) {
        if (camera->record->auto_open && callCamera(camera.get(), &ICamera::IOpen, "IOpen") == 1)
            setState(camera.get(), CameraState::Opened);
    }
    return true;
}

bool CCameraPool::IPrepareCameras()
{
    Lock lock(m_camerasMutex);
    for (const CameraRef& camera : qAsConst(m_cameras))
        callCamera(camera.get(), &ICamera::IPrepare, "IPrepare");
    return true;
}

void CCameraPool::ICloseAllCameras()
{
    Lock lock(m_camerasMutex);
    for (const CameraRef& camera : qAsConst(m_cameras)) {
        callCamera(camera.get(), &ICamera::IClose, "IClose");
        setState(camera.get(), CameraState::Closed);
    }
}

void CCameraPool::IStartAllCameras()
{
    Lock lock(m_camerasMutex);
    for (const CameraRef& camera : qAsConst(m_cameras)) {
        if (callCamera(camera.get(), &ICamera::IStartCapture, "IStartCapture") == 1)
            setState(camera.get(), CameraState::Running);
    }
}

void CCameraPool::IStopCameras(const QString& key)
{
    if (key.isEmpty()) {
        Lock lock(m_camerasMutex);
        for (const CameraRef& camera : qAsConst(m_cameras)) {
            callCamera(camera.get(), &ICamera::IStopCapture, "IStopCapture");
            setState(camera.get(), CameraState::Paused);
        }
        return;
    }
    if (const CameraRef camera = findCamera(key)) {
        callCamera(camera.get(), &ICamera::IStopCapture, "IStopCapture");
        setState(camera.get(), CameraState::Paused);
    }
}

void CCameraPool::ISetPoolMode(int)
{
}

void CCameraPool::ITriggerCameras(const QStringList& keys)
{
    for (const QString& key : keys) {
        if (const CameraRef camera = findCamera(key))
            callCamera(camera.get(), &ICamera::ITrigger, "ITrigger");
    }
}

ztCameraImage* CCameraPool::IPopCameraImage()
{
    Lock lock(m_queueMutex);
    if (m_queue.isEmpty())
        return nullptr;
    ztCameraImage* image = m_queue.takeFirst();
    m_queued.store(m_queue.size(), std::memory_order_relaxed);
    return image;
}

void CCameraPool::IFreeCameraImage(ztCameraImage* image)
{
    delete image;
}

bool CCameraPool::ISetCameraParam(const QString& key, CameraParam* param)
{
    if (key.isNull()) {
        Lock lock(m_camerasMutex);
        for (const CameraRef& camera : qAsConst(m_cameras))
            callCamera(camera.get(), &ICamera::ISetParam, "ISetParam", param);
        return true;
    }
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    callCamera(camera.get(), &ICamera::ISetParam, "ISetParam", param);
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

void CCameraPool::setImageQueuedHook(std::function<void()> hook)
{
    m_imageQueuedHook = std::move(hook);
}

CCameraPool::IntakeCounters CCameraPool::intakeCounters() const
{
    IntakeCounters counters;
    counters.framesAccepted = m_framesAccepted.load(std::memory_order_relaxed);
    counters.imagesCompleted = m_imagesCompleted.load(std::memory_order_relaxed);
    counters.framesRefused = m_framesRefused.load(std::memory_order_relaxed);
    counters.framesMalformed = m_framesMalformed.load(std::memory_order_relaxed);
    counters.imagesDropped = m_imagesDropped.load(std::memory_order_relaxed);
    return counters;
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

CCameraPool::CameraRef CCameraPool::createCamera(CameraRecord* record)
{
    ICamera* camera = m_libCamera.CreateCamera(record, this);
    if (!camera)
        return CameraRef();
    {
        std::lock_guard<std::mutex> lock(m_liveMutex);
        m_liveRecords.append(record);
    }
    // whichever thread lets go of the camera last destroys it, through the
    // plug-in that made it
    return CameraRef(camera, [this, record](ICamera* dying) {
        m_libCamera.DeleteCamera(dying);
        // Written again here: a thread that was still inside one of the
        // camera's calls when it was removed may have recorded that call's
        // outcome since.
        __atomic_store_n(&record->state, int32_t(CameraState::Uninitialized), __ATOMIC_RELAXED);
        // A camera made later under the same key starts from its first line:
        // the rest of an image this one left half-assembled would otherwise
        // be spliced onto that camera's frames.
        discardAssembly(record);
        cameraDeleted(record);
    });
}

void CCameraPool::discardAssembly(const CameraRecord* record)
{
    Lock lock(m_partialMutex);
    delete m_partial.take(record);
}

void CCameraPool::releaseCamera(CameraRef camera)
{
    const CameraRecord* record = camera->record;
    camera.reset();
    waitCameraGone(record);
}

void CCameraPool::cameraDeleted(const CameraRecord* record)
{
    std::lock_guard<std::mutex> lock(m_liveMutex);
    m_liveRecords.removeOne(record);
    // notified under the lock: a waiter in the destructor may destroy the
    // condition as soon as it sees the list empty
    m_cameraDeleted.notify_all();
}

void CCameraPool::waitCameraGone(const CameraRecord* record)
{
    std::unique_lock<std::mutex> lock(m_liveMutex);
    m_cameraDeleted.wait(lock, [&] { return !m_liveRecords.contains(record); });
}

void CCameraPool::waitAllCamerasGone()
{
    std::unique_lock<std::mutex> lock(m_liveMutex);
    m_cameraDeleted.wait(lock, [&] { return m_liveRecords.isEmpty(); });
}

bool CCameraPool::getParam(const QString& key, int code, int* value)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    CameraParam param;
    param.code = code;
    const bool ok = callCamera(camera.get(), &ICamera::IGetParam, "IGetParam", &param);
    *value = param.value;
    return ok;
}

bool CCameraPool::setParam(const QString& key, int code, int32_t CameraRecord::*field,
                           const int* value, bool recordFirst)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    CameraParam param;
    param.code = code;
    param.value = *value;
    ztCameraConfig* config = ztCameraConfig::instance();
    const auto writeRecord = [&] {
        if (CameraRecord* record = config->cameraRecord(key))
            record->*field = *value;
    };
    if (recordFirst) {
        writeRecord();
        return callCamera(camera.get(), &ICamera::ISetParam, "ISetParam", &param);
    }
    callCamera(camera.get(), &ICamera::ISetParam, "ISetParam", &param);
    writeRecord();
    return true;
}

