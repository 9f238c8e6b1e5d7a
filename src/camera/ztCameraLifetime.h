#ifndef ZTCAMERALIFETIME_H
#define ZTCAMERALIFETIME_H

#include "ICameraPlugin.h"
#include "ztMutex.h"

#include <QList>

#include <functional>
#include <memory>

class CLibCamera;

// The lifetime of the pool's camera objects. A camera is held by shared
// references: the pool's table holds one, and every call into the camera is
// made through a reference of its own, so a camera is never destroyed while
// another thread is inside one of its calls. Whichever thread drops the last
// reference destroys the camera, through the plug-in that made it; a thread
// that let go of a camera can wait until that has happened. Thread-safe.
class ztCameraLifetime
{
public:
    using CameraRef = std::shared_ptr<ICamera>;

    // loader stays the caller's and must outlive every camera made here.
    // dying, then gone, run in the thread that dropped a camera's last
    // reference: dying with the camera, before the plug-in destroys it; gone
    // after that and before a waiter for it wakes, with the record the
    // camera was made on.
    ztCameraLifetime(CLibCamera& loader, std::function<void(CameraRecord*)> gone,
                     std::function<void(ICamera*)> dying = {});
    ztCameraLifetime(const ztCameraLifetime&) = delete;
    ztCameraLifetime& operator=(const ztCameraLifetime&) = delete;

    // A new camera on record (which must outlive it), owned by the returned
    // reference; null when the loader made none.
    CameraRef create(CameraRecord* record, IPoolCallback* pool);
    // Drops camera and waits until it has been destroyed, by this thread or by
    // the last other thread still inside one of its calls.
    void release(CameraRef camera);
    // Block until no camera made on record, or no camera at all, is alive.
    void waitGone(const CameraRecord* record);
    void waitAllGone();

private:
    void destroyed(CameraRecord* record) ZT_EXCLUDES(m_liveMutex);

    CLibCamera& m_loader;
    std::function<void(CameraRecord*)> m_gone;
    std::function<void(ICamera*)> m_dying;
    // the mutex protects m_liveRecords; the condition is signalled whenever a
    // camera is destroyed
    ztMutex m_liveMutex;
    ztConditionVariable m_cameraDestroyed;
    // Records of the cameras that still exist, one entry per camera, so that
    // a record is not removed under a camera that another thread still uses.
    QList<const CameraRecord*> m_liveRecords ZT_GUARDED_BY(m_liveMutex);
};

#endif // ZTCAMERALIFETIME_H
