// An algorithm slower than any deadline a test gives the PLC: each image
// takes SlowMs, then "OK" with the host's tag handed back, so that the late
// result is still paired with its image.
#include "IAlgorithmPlugin.h"

#include <chrono>
#include <thread>

namespace {

const int SlowMs = 400;

class SlowAlgorithm : public IAlgorithm
{
public:
    int IProcessImage(IImageObject* image) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(SlowMs));
        QVariantMap result{{QStringLiteral("verdict"), QStringLiteral("OK")}, {QStringLiteral("defect_count"), 0}};
        if (const QVariant* tag = image->IGetVariant())
            result.insert(QStringLiteral("image_tag"), *tag);
        image->IPushResult(result);
        return 0;
    }
};

} // namespace

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    return new SlowAlgorithm;
}

ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    delete algorithm;
}
