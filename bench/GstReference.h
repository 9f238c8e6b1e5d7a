// The reference bench_pipeline measures the library against: GStreamer's
// appsrc ! queue ! appsink, the producer copying each image (whole, or band
// by band) into a buffer from a GstBufferPool, the sink's callback dropping
// the sample as a null algorithm would.
#ifndef GSTREFERENCE_H
#define GSTREFERENCE_H

#include "BenchUsage.h"

#include <cstdint>
#include <string>
#include <vector>

class GstReference
{
public:
    // Calls gst_init once per process; false with the reason in error() when
    // the elements are missing.
    GstReference();

    bool usable() const { return m_usable; }
    const std::string& error() const { return m_error; }

    // One geometry through a fresh pipeline whose pool holds inFlight
    // buffers, so that acquiring blocks while inFlight images are on their
    // way, the pace the library's run keeps too. A quarter of the images run
    // first, unmeasured. False with the reason in error() when the run
    // failed or not every image reached the sink.
    bool measure(const BenchGeometry& g, const std::vector<uint8_t>& band, int inFlight,
                 BenchUsage& used);

private:
    bool m_usable = false;
    std::string m_error;
};

#endif // GSTREFERENCE_H
