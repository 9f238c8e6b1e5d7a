// The intake side of CCameraPool: frames from the cameras' threads assembled
// into images, and the queue of completed images the workers take from.
#include "camera/CCameraPool.h"

#include "camera/ztPoolAdditions.h"
#include "core/ztCallBackFunc.h"
#include "image/ztCameraImage.h"
#include "image/ztFrameMetadata.h"
#include "image/ztImageBufferPool.h"
#include "util/ztLogging.h"
#include "util/ztPlatform.h"

#include <QDebug>

#include <chrono>
#include <limits>
#include <memory>
#include <new>

namespace {

// The one sign of a refusal a camera gets. 0 stays 0, and so does the lowest
// number, which has none below it.
void lowerFrameNo(CameraFrame* frame)
{
    if (frame->frameNo != 0 && frame->frameNo != std::numeric_limits<int32_t>::min())
        --frame->frameNo;
}

} // namespace

int CCameraPool::IPushCameraData(CameraFrame* frame)
{
    intake(frame, nullptr);
    return 0;
}

void CCameraPool::pushImageMemory(CameraFrame* frame, QImage&& pixels)
{
    intake(frame, &pixels);
}

void CCameraPool::intake(CameraFrame* frame, QImage* pixels)
{
    // Nothing here is held while pixels are copied or the host is called:
    // each lock covers one look-up or one change of its container.
    if (frame)
        ztFrameMetadata::acknowledge(frame);
    const int queued = m_queued.load(std::memory_order_relaxed);
    if (queued >= QueueLimit) {
        qCWarning(lcIntake, "Cache OverFlow, Camera Image Count:%d", queued);
        if (frame)
            lowerFrameNo(frame);
        m_framesRefused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!frame || !frame->record)
        return;

    // No exception may reach the camera's thread: out of memory, or the
    // host's ImageVariantFunc throwing. The image the frame was added to is
    // lost with it; a display already posted for it stays posted.
    try {
        assemble(frame, pixels);
    } catch (...) {
        qCCritical(lcIntake) << "Critical error." << "CCameraPool::IPushCameraData";
        m_imagesDropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void CCameraPool::assemble(CameraFrame* frame, QImage* pixels)
{
    const CameraRecord* record = frame->record;
    // The image is taken out of its entry while this thread works on it, so
    // that nothing else owns it if anything below throws; the entry itself
    // stays, and the next image of the camera allocates no map node.
    std::unique_ptr<ztCameraImage> image;
    bool settingsKept;
    QByteArray key;
    int32_t height = 0;
    int32_t id = 0;
    // kept here, in the lock taken anyway, for a loss's gap: the images lost
    // and since when; the one clock read of the frame, the ledger's too
    const CameraFrameInfo* info = CameraFrameInfo::of(*frame);
    const bool hasFrameId = info && (info->present & CameraFrameInfo::FrameId);
    const ztTriggerLedger::Clock::time_point arrived = ztTriggerLedger::Clock::now();
    const int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(arrived.time_since_epoch()).count();
    {
        ztMutexLocker lock(m_partialMutex);
        IntakeEntry& entry = m_partial[record];
        entry.lastFrameMs = nowMs;
        if (hasFrameId) {
            entry.hasFrameId = true;
            entry.lastFrameId = info->frameId;
            if (entry.sinceLoss && !entry.hasFirstSinceLoss) {
                entry.hasFirstSinceLoss = true;
                entry.firstSinceLoss = info->frameId;
            }
        }
        image.reset(entry.image);
        entry.image = nullptr;
        settingsKept = entry.settingsKept;
        if (settingsKept) {
            // shares the entry's bytes: no allocation
            key = entry.key;
            height = entry.height;
            id = entry.id;
        }
    }
    if (!settingsKept) {
        key = image ? image->cameraKey : record->key.toUtf8();
        height = record->height;
        id = record->id;
    }
    if (!image) {
        // once per image: the buffer travels on through the queue to a worker
        image.reset(new (std::nothrow) ztCameraImage);
        if (!image)
            return;
    }

    const char* fault = nullptr;
    // Pixels in image memory become the image when they are one whole: no
    // band of a line-scan image, nothing under assembly; else they are
    // copied as any frame's. Null pixels (a frame that does not fit its
    // memory) are refused.
    const bool whole = pixels && (pixels->isNull() || (!image->image && (height <= 0 || height == frame->lines)));
    const int appended = whole ? image->adoptImage(frame, std::move(*pixels), key, &fault)
                               : image->appendFrame(frame, height, key, &fault);
    if (appended >= 0)
        m_ledger.frameArrived(key, info, image->frames.bands == 1, arrived);
    if (appended == 0) {
        m_framesAccepted.fetch_add(1, std::memory_order_relaxed);
        std::unique_ptr<ztCameraImage> refilled;
        {
            ztMutexLocker lock(m_partialMutex);
            IntakeEntry& entry = m_partial[record];
            // Another thread pushed a frame of this camera meanwhile and left
            // an image of its own here: one of the two must go, or it leaks.
            refilled.reset(entry.image);
            entry.image = image.release();
        }
        if (refilled)
            qCWarning(lcIntake,
                      "Frames of camera %s pushed from several threads at once: an image under "
                      "assembly discarded",
                      key.constData());
        return;
    }
    if (appended < 0) {
        m_framesMalformed.fetch_add(1, std::memory_order_relaxed);
        if (fault)
            qCWarning(lcIntake, "Frame refused, camera %s: %s", key.constData(), fault);
        return;
    }
    m_framesAccepted.fetch_add(1, std::memory_order_relaxed);
    m_imagesCompleted.fetch_add(1, std::memory_order_relaxed);
    if (whole)
        m_imagesInPlace.fetch_add(1, std::memory_order_relaxed);

    // One display per image, made only for a host that shows images. It
    // holds its own copies of the key and the display, because by then a
    // worker may have destroyed this image; sharing both, it copies neither.
    ztCallBackFunc* callbacks = ztCallBackFunc::instance();
    if (callbacks->showsImages())
        callbacks->postShowImage(image->cameraKey, image->displayImage());

    const ImageVariantFunc variantFunc = callbacks->imageVariantFunc();
    if (variantFunc)
        image->variant = variantFunc(id);

    {
        ztMutexLocker lock(m_queueMutex);
        m_queue.append(image.get());
        image.release();
        m_queued.store(m_queue.size(), std::memory_order_relaxed);
    }
    if (m_imageQueuedHook)
        m_imageQueuedHook();
}

int CCameraPool::IDiscardCameraData(CameraFrame* frame)
{
    // a camera asking for the library's additions drops no frame
    if (frame && PoolAdditions::answer(frame, ztPoolAdditions::table()))
        return 0;
    const int queued = m_queued.load(std::memory_order_relaxed);
    if (queued >= QueueLimit)
        qCWarning(lcIntake, "Cache OverFlow, Camera Image Count:%d", queued);
    if (frame && frame->record)
        lowerFrameNo(frame);
    return 0;
}

ztCameraImage* CCameraPool::IPopCameraImage()
{
    ztCameraImage* image = nullptr;
    int depth = 0;
    {
        ztMutexLocker lock(m_queueMutex);
        if (m_queue.isEmpty())
            return nullptr;
        image = m_queue.takeFirst();
        depth = m_queue.size();
        m_queued.store(depth, std::memory_order_relaxed);
    }
    // the worker's from here: the stamp needs no lock
    image->frames.taken(depth);
    return image;
}

void CCameraPool::IFreeCameraImage(ztCameraImage* image)
{
    delete image;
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
    counters.imagesInPlace = m_imagesInPlace.load(std::memory_order_relaxed);
    return counters;
}

void CCameraPool::intakeLost(const CameraRecord* record, LostCamera* gone)
{
    ztMutexLocker lock(m_partialMutex);
    IntakeEntry& intake = m_partial[record];
    gone->hasFrameId = intake.hasFrameId;
    gone->lastFrameId = intake.lastFrameId;
    gone->lastFrameMs = intake.lastFrameMs;
    intake.sinceLoss = true;
    intake.hasFirstSinceLoss = false;
    // the rest of its image under assembly never comes: the camera's next
    // frame starts an image of its own
    delete intake.image;
    intake.image = nullptr;
}

bool CCameraPool::firstFrameIdSinceLoss(const QString& key, uint64_t* frameId)
{
    const CameraRef camera = findCamera(key);
    if (!camera)
        return false;
    ztMutexLocker lock(m_partialMutex);
    const auto entry = m_partial.constFind(camera->record);
    if (entry == m_partial.cend() || !entry->hasFirstSinceLoss)
        return false;
    *frameId = entry->firstSinceLoss;
    return true;
}

void CCameraPool::discardAssembly(const CameraRecord* record)
{
    ztMutexLocker lock(m_partialMutex);
    delete m_partial.take(record).image;
}

void CCameraPool::keepIntakeSettings(const CameraRecord* record)
{
    ztMutexLocker lock(m_partialMutex);
    IntakeEntry& entry = m_partial[record];
    entry.settingsKept = true;
    entry.key = record->key.toUtf8();
    entry.height = record->height;
    entry.id = record->id;
}

void CCameraPool::attachImageMemory()
{
    // As many images of one size as may be alive at once, short of what a
    // host keeps: the queue's, one under each worker's algorithm (a worker
    // per processor unless configured otherwise) and the displays on their
    // way to the host.
    const int displaysOnTheirWay = 2;
    ztImageBufferPool::instance()->attachIntake(QueueLimit + logicalProcessorCount() + displaysOnTheirWay);
}

void CCameraPool::discardIntake()
{
    {
        ztMutexLocker lock(m_queueMutex);
        qDeleteAll(m_queue);
        m_queue.clear();
        m_queued.store(0, std::memory_order_relaxed);
    }
    ztMutexLocker lock(m_partialMutex);
    for (const IntakeEntry& entry : qAsConst(m_partial))
        delete entry.image;
    m_partial.clear();
}
