// An algorithm that holds every image for as long as the test says, then
// publishes it.
#include "TestAlgorithm.h"

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    TestAlgorithm::countCreateCall();
    return TestAlgorithm::created(new TestAlgorithm::HangingAlgorithm);
}

ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    TestAlgorithm::deleteCounted(algorithm);
}
