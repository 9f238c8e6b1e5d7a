// vxCam_100: the virtual camera, for the camera types 100 to 109. It pushes a
// synthetic web with defects, or a folder of images, as a real camera would.
// Its exports are written by the macro the shipped camera plug-ins share; an
// outside author writes them by hand from ICameraPlugin.h (examples/minimal).
#include "CVirtualCamera.h"
#include "VirtualCameraQuery.h"

#include "ztCameraPlugin.h"

// The destructor stops the camera's thread and lets nothing escape.
ZT_CAMERA_PLUGIN_DEFINE(CVirtualCamera, vcamWarning, VirtualCamera_Query, VirtualCameraQueryFunc);
