// An algorithm that does nothing with the image; it only lets the benchmark
// look at when it was called.
#include "BenchPlugins.h"

#include <atomic>

namespace {

std::atomic<BenchProbe> g_probe{nullptr};

class NullAlgorithm : public IAlgorithm
{
public:
    int IProcessImage(IImageObject* image) override
    {
        if (BenchProbe probe = g_probe.load(std::memory_order_acquire))
            probe(image);
        return 0;
    }
};

} // namespace

ZT_PLUGIN_EXPORT IAlgorithm* Algorithm_Create()
{
    return new NullAlgorithm;
}

ZT_PLUGIN_EXPORT void Algorithm_Delete(IAlgorithm* algorithm)
{
    delete algorithm;
}

ZT_PLUGIN_EXPORT void NullAlgorithm_SetProbe(BenchProbe probe)
{
    g_probe.store(probe, std::memory_order_release);
}
