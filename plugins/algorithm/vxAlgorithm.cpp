// The two exports of the sample algorithm plug-in.
#include "CDefectDetector.h"
#include "DefectSettings.h"

#include <opencv2/core.hpp>

#include <mutex>

// Called in each image worker thread at its first image, so every worker
// reads the settings file once, into an object of its own.
ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    try {
        // The library already runs one worker per core, each with its own
        // algorithm object: OpenCV's own thread pool on top would only make
        // the workers compete for the same cores.
        static std::once_flag serialOpenCv;
        std::call_once(serialOpenCv, [] { cv::setNumThreads(1); });
        return new CDefectDetector(DefectSettings::load(QStringLiteral("./config/algorithm.json")));
    } catch (...) {
        // the library tries again at the thread's next image
        return nullptr;
    }
}

// Called from the host's thread after every worker has stopped.
ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    delete algorithm;
}
