// vxCam_120 (GigE Vision, types 120 to 129) and vxCam_130 (USB3 Vision, types
// 130 to 139): industrial cameras through Aravis. Built from ICameraPlugin.h
// and Aravis alone; the two plug-ins are this source built twice.
#include "AravisCameraQuery.h"
#include "AravisSettings.h"
#include "CAravisCamera.h"

#include <type_traits>

// record and pool stay the library's; the camera is the caller's until Camera_Delete.
ZT_PLUGIN_EXPORT ICamera* Camera_Create(CameraRecord* record, IPoolCallback* pool)
{
    if (!record || !pool)
        return nullptr;
    try {
        return new CAravisCamera(record, pool);
    } catch (...) {
        try {
            aravisWarning(record->key, QStringLiteral("no memory for the camera"));
        } catch (...) {
            // no memory left to tell it with
        }
        return nullptr;
    }
}

// The destructor stops and closes the device and lets nothing escape.
ZT_PLUGIN_EXPORT void Camera_Delete(ICamera* camera)
{
    delete camera;
}

ZT_PLUGIN_EXPORT bool AravisCamera_Query(ICamera* camera, AravisCameraCounters* out)
{
    const CAravisCamera* aravisCamera = dynamic_cast<const CAravisCamera*>(camera);
    if (!aravisCamera || !out)
        return false;
    *out = aravisCamera->counters();
    return true;
}
static_assert(std::is_same<decltype(&AravisCamera_Query), AravisCameraQueryFunc>::value,
              "AravisCamera_Query is what AravisCameraQuery.h declares");
