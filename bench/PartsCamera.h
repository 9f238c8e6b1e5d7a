// What bench_parts shares with its camera plug-in: the cameras it made,
// each pushed by the benchmark as one photo-eye triggers them all.
#ifndef PARTSCAMERA_H
#define PARTSCAMERA_H

#include "ICameraPlugin.h"

// The camera made on the record of that id (1 to PartsCameraMax): its pool
// and record; null before it exists and after it is deleted.
typedef IPoolCallback* (*PartsCameraPoolFunc)(int id, CameraRecord** record);
constexpr char PartsCameraPoolName[] = "PartsCamera_Pool";

// The type of bench_parts' camera: its library is vxCam_910.
constexpr int PartsCameraType = 910;
constexpr int PartsCameraMax = 8;

#endif // PARTSCAMERA_H
