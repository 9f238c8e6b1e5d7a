// The two exports of the Python algorithm plug-in.
#include "CPythonAlgorithm.h"

#include <memory>

// Called in each image worker thread at its first image. The settings file
// is read, and the module imported, by the first call of the process.
ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    try {
        auto algorithm = std::make_unique<CPythonAlgorithm>();
        if (!algorithm->setUp(QStringLiteral("./config/python.json")))
            return nullptr;
        return algorithm.release();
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
