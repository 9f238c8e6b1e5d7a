// The exports bench_pipeline uses to steer its own two plug-ins beside the
// ones the library calls: a probe for the null algorithm, and the pool the
// bench camera was handed, so that the benchmark pushes as that camera.
#ifndef BENCHPLUGINS_H
#define BENCHPLUGINS_H

#include "IAlgorithmPlugin.h"
#include "ICameraPlugin.h"

#include <QByteArray>

// Called by the null algorithm for every image, in the worker's thread.
typedef void (*BenchProbe)(IImageObject* image);
typedef void (*BenchSetProbeFunc)(BenchProbe probe);
constexpr char BenchSetProbeName[] = "NullAlgorithm_SetProbe";

// The pool and record of the bench camera created last; null before.
typedef IPoolCallback* (*BenchCameraPoolFunc)(CameraRecord** record);
constexpr char BenchCameraPoolName[] = "BenchCamera_Pool";

// The pool and record of the bench camera made on the record of that id (1
// to BenchCameraIds), for a benchmark that pushes as several cameras; null
// before it exists and after it is deleted.
typedef IPoolCallback* (*BenchCameraPoolOfFunc)(int id, CameraRecord** record);
constexpr char BenchCameraPoolOfName[] = "BenchCamera_PoolOf";
constexpr int BenchCameraIds = 8;

// The bench camera's type: its library is vxCam_900.
constexpr int BenchCameraType = 900;

// The library looks for a plug-in on LD_LIBRARY_PATH, read when it looks:
// a benchmark puts the folders of the plug-ins it built there first.
inline void benchPluginDirsFirst(const char* dirs)
{
    const QByteArray path = qgetenv("LD_LIBRARY_PATH");
    qputenv("LD_LIBRARY_PATH", QByteArray(dirs) + (path.isEmpty() ? QByteArray() : ":" + path));
}

#endif // BENCHPLUGINS_H
