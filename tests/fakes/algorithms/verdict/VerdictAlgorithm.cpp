// An algorithm that says "OK" of every image and nothing more, so that the
// library's "frame" entry is each result's own.
#include "IAlgorithmPlugin.h"

namespace {

class VerdictAlgorithm : public IAlgorithm
{
public:
    int IProcessImage(IImageObject* image) override
    {
        image->IPushResult(QVariantMap{{QStringLiteral("verdict"), QStringLiteral("OK")}});
        return 0;
    }
};

} // namespace

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    return new VerdictAlgorithm;
}

ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    delete algorithm;
}
