#ifndef ZTCAMERAPLUGIN_H
#define ZTCAMERAPLUGIN_H

// What the shipped camera plug-ins share: the one catch of their calls and
// the macro that writes their exports. Header only; it needs nothing of the
// library, so a plug-in that uses it still links nothing of it.

#include "ICameraPlugin.h"

#include <QLatin1String>
#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

// The one catch of the shipped camera plug-ins. No exception may leave a call
// of the library into a plug-in, nor a thread of the plug-in's own: every
// such call runs its body through ztCameraGuarded. Any thread.

// Tells warn "<call> failed: <what>"; a warning that cannot be built (no
// memory left) is given up, never thrown.
template <typename Warn>
void ztCameraTellFailure(const Warn& warn, const char* call, const char* what) noexcept
{
    try {
        warn(QStringLiteral("%1 failed: %2").arg(QLatin1String(call), QString::fromLocal8Bit(what)));
    } catch (...) {
        // no memory left to tell it with
    }
}

// Runs body. What it throws stops here and is told through warn (a callable
// taking the warning's text) as "<call> failed: <what>", "unknown exception"
// for what is no std::exception. True when body returned.
template <typename Warn, typename Body>
bool ztCameraGuarded(const char* call, const Warn& warn, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& e) {
        ztCameraTellFailure(warn, call, e.what());
    } catch (...) {
        ztCameraTellFailure(warn, call, "unknown exception");
    }
    return false;
}

// The exports of a shipped camera plug-in, written once for all of them:
//
//   ZT_CAMERA_PLUGIN_DEFINE(CVirtualCamera, vcamWarning, VirtualCamera_Query, VirtualCameraQueryFunc)
//
// gives Camera_Create, which makes a Camera on the record and the pool (null
// for a null record or pool, and null with the warning "no memory for the
// camera" through warn(key, text) when the making throws), Camera_Delete, and
// the query export Query of the type QueryFunc, which copies
// Camera::counters() of one of the plug-in's cameras into *out (false for
// another object or a null out). Camera's destructor must let nothing escape.
// An outside author writes the two exports by hand from ICameraPlugin.h.

// record and pool stay the library's; the camera is the caller's until Camera_Delete.
template <typename Camera, typename Warn>
ICamera* ztCreateCamera(CameraRecord* record, IPoolCallback* pool, Warn warn) noexcept
{
    if (!record || !pool)
        return nullptr;
    try {
        return new Camera(record, pool);
    } catch (...) {
        try {
            warn(record->key, QStringLiteral("no memory for the camera"));
        } catch (...) {
            // no memory left to tell it with
        }
        return nullptr;
    }
}

template <typename Camera, typename Counters>
bool ztQueryCamera(ICamera* camera, Counters* out)
{
    const Camera* ours = dynamic_cast<const Camera*>(camera);
    if (!ours || !out)
        return false;
    *out = ours->counters();
    return true;
}

#define ZT_CAMERA_PLUGIN_DEFINE(Camera, warn, Query, QueryFunc)                                           \
    ZT_PLUGIN_EXPORT ICamera* Camera_Create(CameraRecord* record, IPoolCallback* pool)                    \
    {                                                                                                      \
        return ztCreateCamera<Camera>(record, pool, warn);                                                 \
    }                                                                                                      \
    ZT_PLUGIN_EXPORT void Camera_Delete(ICamera* camera)                                                   \
    {                                                                                                      \
        delete camera;                                                                                     \
    }                                                                                                      \
    ZT_PLUGIN_EXPORT bool Query(ICamera* camera, decltype(std::declval<const Camera&>().counters())* out) \
    {                                                                                                      \
        return ztQueryCamera<Camera>(camera, out);                                                         \
    }                                                                                                      \
    static_assert(std::is_same<decltype(&Query), QueryFunc>::value, #Query " is what its header declares")

#endif // ZTCAMERAPLUGIN_H
