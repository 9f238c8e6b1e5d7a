// The exports of the Python algorithm plug-in, vxAlgorithm_python.
#include "CPythonAlgorithm.h"

#include <memory>

namespace {

// The module a settings file names is imported by the first object made
// for that file's content.
IAlgorithm* createRunner(const QString& settingsFile)
{
    try {
        auto algorithm = std::make_unique<CPythonAlgorithm>();
        if (!algorithm->setUp(settingsFile))
            return nullptr;
        return algorithm.release();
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
    return createRunner(QStringLiteral("./config/python.json"));
}

// As Algorithm_Create, for a camera (or a recipe) that names its settings file.
ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_CreateWith(const AlgorithmSettings* settings)
{
    return createRunner(QString::fromUtf8(settings->settingsFile));
}

// Called from the host's thread after every worker has stopped, or from the
// object's own worker between two images when a recipe replaces it: the
// object takes the GIL for its Python objects in either.
ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    delete algorithm;
}
