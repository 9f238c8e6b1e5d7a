// An algorithm whose IProcessImage throws, as the throwMode setting says.
#include "TestAlgorithm.h"

#include <stdexcept>

namespace {

class ThrowingAlgorithm : public TestAlgorithm::PublishingAlgorithm
{
public:
    int IProcessImage(IImageObject* image) override
    {
        // Read once, so a change made while an image is in progress counts from the next image on.
        const QString mode = TestAlgorithm::throwMode();
        // An int is no std::exception, so a handler for that type alone would miss it.
        if (mode == QLatin1String("int"))
            throw 42;
        if (mode == QLatin1String("std"))
            throw std::runtime_error("test algorithm failure");
        const int result = PublishingAlgorithm::IProcessImage(image);
        // The result has already been pushed by now, so only the return value is lost.
        if (mode == QLatin1String("afterPublish"))
            throw std::runtime_error("test algorithm failure after publishing");
        return result;
    }
};

} // namespace

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    TestAlgorithm::countCreateCall();
    return TestAlgorithm::created(new ThrowingAlgorithm);
}

ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    TestAlgorithm::deleteCounted(algorithm);
}
