// vxCam_290: a camera plug-in that exports Camera_Delete but no
// Camera_Create, so the loader must refuse it, naming the missing export.
#include "ICameraPlugin.h"

ZT_PLUGIN_EXPORT void Camera_Delete(ICamera*)
{
}
