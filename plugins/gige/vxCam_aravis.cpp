// vxCam_120 (GigE Vision, types 120 to 129) and vxCam_130 (USB3 Vision, types
// 130 to 139): industrial cameras through Aravis. Built from ICameraPlugin.h,
// Aravis and common/, linked statically; the two plug-ins are this source
// built twice.
#include "AravisCameraQuery.h"
#include "AravisSettings.h"
#include "CAravisCamera.h"

#include "ztCameraPlugin.h"

// The destructor stops and closes the device and lets nothing escape.
ZT_CAMERA_PLUGIN_DEFINE(CAravisCamera, aravisWarning, AravisCamera_Query, AravisCameraQueryFunc);
