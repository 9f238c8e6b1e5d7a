// A plug-in that forgot Algorithm_Delete; the host must refuse it.
#include "TestAlgorithm.h"

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    TestAlgorithm::countCreateCall();
    return TestAlgorithm::created(new TestAlgorithm::PublishingAlgorithm);
}
