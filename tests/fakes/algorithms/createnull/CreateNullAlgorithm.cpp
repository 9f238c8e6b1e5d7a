// An Algorithm_Create that returns null while the createNull setting holds.
#include "TestAlgorithm.h"

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    TestAlgorithm::countCreateCall();
    if (TestAlgorithm::createNull())
        return nullptr;
    return TestAlgorithm::created(new TestAlgorithm::PublishingAlgorithm);
}

ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    TestAlgorithm::deleteCounted(algorithm);
}
