// vxCam_260: a camera plug-in that exports Camera_Create but no
// Camera_Delete, so the loader must refuse it.
#include "ICameraPlugin.h"

ZT_PLUGIN_EXPORT ICamera* Camera_Create(CameraRecord*, IPoolCallback*)
{
    return nullptr;
}
