// The Aravis camera plug-ins' third export, for tests, benchmarks and
// diagnostics: what one of their cameras has delivered so far. Resolve it by
// name from the plug-in that made the camera:
//
//   auto query = reinterpret_cast<AravisCameraQueryFunc>(
//       QLibrary("vxCam_120").resolve(AravisCameraQueryName));
#ifndef ARAVISCAMERAQUERY_H
#define ARAVISCAMERAQUERY_H

#include "ICameraPlugin.h"

#include <cstdint>

// A value: one thread at a time.
struct AravisCameraCounters
{
    int64_t framesPushed = 0;  // completed buffers the library took
    int64_t framesRefused = 0; // completed buffers it refused (frameNo read back lower)
    int64_t incomplete = 0;    // buffers with missing packets, wrong packet ids or fewer bytes than their image
    int64_t timedOut = 0;      // buffers whose packets stopped coming
    int64_t failed = 0;        // any other failed or unusable buffer
    int64_t framesMissing = 0; // frame ids the device went past whose frames never came as a buffer
    int64_t underruns = 0;     // Aravis's count of packets that found no free buffer (images held every one)
    int64_t framesInPlace = 0; // of the pushed, those received straight into the library's image memory
    int32_t nextFrameNo = 0;   // the frameNo the next completed buffer would carry
    bool controlLost = false;  // the device stopped answering since it was opened
};

extern "C" {
// Fills *out for a camera that this plug-in's Camera_Create returned; false,
// *out untouched, for null or another plug-in's camera. Safe from any thread
// while the camera lives; camera and out stay the caller's.
typedef bool (*AravisCameraQueryFunc)(ICamera* camera, AravisCameraCounters* out);
}

constexpr const char* AravisCameraQueryName = "AravisCamera_Query";

#endif // ARAVISCAMERAQUERY_H
