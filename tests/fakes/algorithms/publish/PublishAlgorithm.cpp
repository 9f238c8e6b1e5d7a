// The well-behaved algorithm: publishes what it sees of every image.
#include "TestAlgorithm.h"

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    TestAlgorithm::countCreateCall();
    return TestAlgorithm::created(new TestAlgorithm::PublishingAlgorithm);
}

ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    TestAlgorithm::deleteCounted(algorithm);
}
