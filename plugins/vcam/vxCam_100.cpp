// vxCam_100: the virtual camera, for the camera types 100 to 109. A worked
// example of a camera plug-in: built from ICameraPlugin.h alone, it pushes a
// synthetic web with defects, or a folder of images, as a real camera would.
#include "CVirtualCamera.h"
#include "VirtualCameraQuery.h"

#include <type_traits>

// record and pool stay the library's; the camera is the caller's until Camera_Delete.
ZT_PLUGIN_EXPORT ICamera* Camera_Create(CameraRecord* record, IPoolCallback* pool)
{
    if (!record || !pool)
        return nullptr;
    try {
        return new CVirtualCamera(record, pool);
    } catch (...) {
        try {
            vcamWarning(record->key, QStringLiteral("no memory for the camera"));
        } catch (...) {
            // no memory left to tell it with
        }
        return nullptr;
    }
}

// The destructor stops the camera's thread and lets nothing escape.
ZT_PLUGIN_EXPORT void Camera_Delete(ICamera* camera)
{
    delete camera;
}

ZT_PLUGIN_EXPORT bool VirtualCamera_Query(ICamera* camera, VirtualCameraCounters* out)
{
    const CVirtualCamera* virtualCamera = dynamic_cast<const CVirtualCamera*>(camera);
    if (!virtualCamera || !out)
        return false;
    *out = virtualCamera->counters();
    return true;
}
static_assert(std::is_same<decltype(&VirtualCamera_Query), VirtualCameraQueryFunc>::value,
              "VirtualCamera_Query is what VirtualCameraQuery.h declares");
