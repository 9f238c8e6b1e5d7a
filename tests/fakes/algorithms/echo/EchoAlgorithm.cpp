// An algorithm that takes its settings file from the station
// (Algorithm_CreateWith) and tells, with every image, what it read there.
#include "TestAlgorithm.h"

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    TestAlgorithm::countCreateCall();
    return TestAlgorithm::created(new TestAlgorithm::EchoAlgorithm(QString(), QString(), QString()));
}

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_CreateWith(const AlgorithmSettings* settings)
{
    TestAlgorithm::countCreateCall();
    return TestAlgorithm::created(new TestAlgorithm::EchoAlgorithm(QString::fromUtf8(settings->settingsFile),
                                                                   QString::fromUtf8(settings->recipe),
                                                                   QString::fromUtf8(settings->recipeHash)));
}

ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    TestAlgorithm::deleteCounted(algorithm);
}
