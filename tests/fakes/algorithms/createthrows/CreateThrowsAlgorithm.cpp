// An Algorithm_Create that throws while the createThrows setting holds.
#include "TestAlgorithm.h"

#include <stdexcept>

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    TestAlgorithm::countCreateCall();
    if (TestAlgorithm::createThrows())
        throw std::runtime_error("test algorithm cannot be created");
    return TestAlgorithm::created(new TestAlgorithm::PublishingAlgorithm);
}

ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    TestAlgorithm::deleteCounted(algorithm);
}
