/*
 * Hands out cameras as shared pointers whose deleter does the teardown, and keeps a list of the
 * records still in use. create() adds an entry, the deleter ends in destroyed(), which takes it
 * off and wakes the waiters, and release() and the wait calls block until the entries they look
 * for are gone.
 */
#include "camera/ztCameraLifetime.h"

#include "camera/CLibCamera.h"

ztCameraLifetime::ztCameraLifetime(CLibCamera& loader, std::function<void(CameraRecord*)> gone,
                                   std::function<void(ICamera*)> dying)
    : m_loader(loader)
    , m_gone(std::move(gone))
    , m_dying(std::move(dying))
{
}

ztCameraLifetime::CameraRef ztCameraLifetime::create(CameraRecord* record, IPoolCallback* pool)
{
    ICamera* camera = m_loader.CreateCamera(record, pool);
    if (!camera)
        return CameraRef();
    {
        ztMutexLocker lock(m_liveMutex);
        m_liveRecords.append(record);
    }
    return CameraRef(camera, [this, record](ICamera* dying) {
        if (m_dying)
            m_dying(dying);
        m_loader.DeleteCamera(dying);
        if (m_gone)
            m_gone(record);
        // Must come last: the waiter it wakes may free the record or this object, so nothing here
        // may touch either afterwards.
        destroyed(record);
    });
}

void ztCameraLifetime::release(CameraRef camera)
{
    // Read before reset(), which may destroy the camera.
    const CameraRecord* record = camera->record;
    camera.reset();
    waitGone(record);
}

void ztCameraLifetime::destroyed(CameraRecord* record)
{
    ztMutexLocker lock(m_liveMutex);
    m_liveRecords.removeOne(record);
    // notified under the lock: a waiter in the pool's destructor may destroy
    // this object as soon as it sees the list empty
    m_cameraDestroyed.notify_all();
}

void ztCameraLifetime::waitGone(const CameraRecord* record)
{
    ztMutexLocker lock(m_liveMutex);
    m_cameraDestroyed.wait(lock, [&]() ZT_REQUIRES(m_liveMutex) { return !m_liveRecords.contains(record); });
}

void ztCameraLifetime::waitAllGone()
{
    ztMutexLocker lock(m_liveMutex);
    m_cameraDestroyed.wait(lock, [&]() ZT_REQUIRES(m_liveMutex) { return m_liveRecords.isEmpty(); });
}
