// The two exports of the ONNX algorithm plug-in.
#include "COnnxAlgorithm.h"
#include "OnnxModel.h"

#include <opencv2/core.hpp>

#include <mutex>

// Called in each image worker thread at its first image: each worker builds
// its own network from the model read once for all of them.
ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    try {
        // The library already runs one worker per core, each with its own
        // network: OpenCV's own thread pool on top would only make the
        // workers compete for the same cores.
        static std::once_flag serialOpenCv;
        std::call_once(serialOpenCv, [] { cv::setNumThreads(1); });
        const OnnxModel::Reading reading = OnnxModel::read(QStringLiteral("./config/onnx.json"));
        if (!reading.bytes)
            return nullptr;
        return new COnnxAlgorithm(reading.settings, *reading.bytes);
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
