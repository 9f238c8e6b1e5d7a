// The virtual camera's third export, for tests and diagnostics: what one of
// its cameras has delivered so far. Resolve it by name from vxCam_100:
//
//   auto query = reinterpret_cast<VirtualCameraQueryFunc>(
//       QLibrary("vxCam_100").resolve(VirtualCameraQueryName));
#ifndef VIRTUALCAMERAQUERY_H
#define VIRTUALCAMERAQUERY_H

#include "ICameraPlugin.h"

#include <cstdint>

// A value: one thread at a time.
struct VirtualCameraCounters
{
    int64_t framesAccepted = 0; // pushes the library took
    int64_t framesRefused = 0;  // pushes it refused (frameNo read back lower); each is sent again
    int64_t framesLent = 0;     // of all pushes, those of images drawn into the library's image memory
    int64_t images = 0;         // images whose every frame was accepted
    int64_t nextImageNo = 0;    // the image number of the image in progress or next
    int32_t nextFrameNo = 0;    // the frameNo the next push carries
    int64_t triggersMissed = 0; // hardware triggers the device missed: no image taken
    int64_t framesDropped = 0;  // frames the device took and never sent
    int64_t losses = 0;         // simulated losses of the device so far
    int64_t framesWhileLost = 0; // frame ids the device used up while it was lost
};

extern "C" {
// Fills *out for a camera that this plug-in's Camera_Create returned; false,
// *out untouched, for null or another plug-in's camera. Safe from any thread
// while the camera lives; camera and out stay the caller's.
typedef bool (*VirtualCameraQueryFunc)(ICamera* camera, VirtualCameraCounters* out);
}

constexpr const char* VirtualCameraQueryName = "VirtualCamera_Query";

#endif // VIRTUALCAMERAQUERY_H
