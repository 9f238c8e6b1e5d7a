// The exports of the ONNX algorithm plug-in, vxAlgorithm_onnx.
#include "COnnxAlgorithm.h"
#include "OnnxModel.h"

#include <opencv2/core.hpp>

#include <mutex>

namespace {

// Each worker builds its own network from the model read once for all of them.
IAlgorithm* createRunner(const QString& settingsFile)
{
    try {
        // The library already runs one worker per core, each with its own
        // network: OpenCV's own thread pool on top would only make the
        // workers compete for the same cores.
        static std::once_flag serialOpenCv;
        std::call_once(serialOpenCv, [] { cv::setNumThreads(1); });
        const OnnxModel::Reading reading = OnnxModel::read(settingsFile);
        if (!reading.bytes)
            return nullptr;
        return new COnnxAlgorithm(reading.settings, *reading.bytes);
    } catch (...) {
        // the library tries again at the thread's next image
        return nullptr;
    }
}

} // namespace

// Called in each image worker thread at its first image of a camera that
// runs this algorithm without a settings file of its own.
ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    return createRunner(QStringLiteral("./config/onnx.json"));
}

// As Algorithm_Create, for a camera (or a recipe) that names its settings file.
ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_CreateWith(const AlgorithmSettings* settings)
{
    return createRunner(QString::fromUtf8(settings->settingsFile));
}

// Called from the host's thread after every worker has stopped, or from the
// object's own worker between two images when a recipe replaces it.
ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    delete algorithm;
}
