// The two exports of the sample algorithm plug-in.
#include "CDefectDetector.h"
#include "DefectSettings.h"

#include <opencv2/core.hpp>

#include <mutex>

namespace {

// Each object reads its settings file itself, so every worker has its own copy.
IAlgorithm* createDetector(const QString& settingsFile)
{
    try {
        // The library already runs one worker per core, each with its own
        // algorithm object: OpenCV's own thread pool on top would only make
        // the workers compete for the same cores.
        static std::once_flag serialOpenCv;
        std::call_once(serialOpenCv, [] { cv::setNumThreads(1); });
        return new CDefectDetector(DefectSettings::load(settingsFile));
    } catch (...) {
        // the library tries again at the thread's next image
        return nullptr;
    }
}

} // namespace

// Called in each image worker thread at its first image, so every worker
// reads the settings file once, into an object of its own.
ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    return createDetector(QStringLiteral("./config/algorithm.json"));
}

// As Algorithm_Create, for a camera (or a recipe) that names its own
// settings file.
ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_CreateWith(const AlgorithmSettings* settings)
{
    return createDetector(QString::fromUtf8(settings->settingsFile));
}

// Called from the host's thread after every worker has stopped, or from the
// object's own worker between two images when a recipe replaces it.
ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    delete algorithm;
}
