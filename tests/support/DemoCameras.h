#ifndef DEMOCAMERAS_H
#define DEMOCAMERAS_H

#include "TempWorkDir.h"
#include "VirtualDefects.h"

#include <QMap>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

// The example working directory examples/demo in a test's own copy, and what
// a test needs to know of its virtual cameras: enough to compute where they
// put their defects (VirtualDefects.h).
class DemoCameras
{
public:
    struct Camera
    {
        int width = 0;
        int height = 0;
        uint32_t seed = 1;      // the camera's defaults, for a camera_file without the key
        double defectRate = 1;
    };

    // The example's config/ in dir, with imageThreads image workers whatever
    // the machine.
    static bool copyInto(const TempWorkDir& dir, int imageThreads);
    // The cameras of dir's config/camera.json, by key.
    static QMap<QString, Camera> read(const TempWorkDir& dir);
    // The defects of image number as the camera painted them, less any that a
    // later one painted over whole.
    static std::vector<VirtualDefect> visibleDefects(const Camera& camera, int64_t number);
    // The square a defect's blob fills.
    static QRect square(const VirtualDefect& defect);
};

#endif // DEMOCAMERAS_H
