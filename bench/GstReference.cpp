/*
 * Times GStreamer moving grey images from a producer to a sink that drops them. The constructor
 * checks once that the library and its elements are there, and measure() refuses to run otherwise.
 * Each measure() builds its own pipeline and buffer pool: the calling thread fills and pushes
 * buffers, while the sink's callback, on a streaming thread, releases and counts them. The pool
 * ties the two together, since a push has to wait for a released buffer. End of stream closes the
 * run, and the count decides whether it was complete.
 */
#include "GstReference.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace {

struct ObjectUnref
{
    void operator()(gpointer object) const { gst_object_unref(object); }
};
using Element = std::unique_ptr<GstElement, ObjectUnref>;

// The null algorithm of the reference: the sample goes back at once, and
// with it the buffer to the pool.
GstFlowReturn dropSample(GstAppSink* sink, gpointer samples)
{
    // Returns null at end of stream or when the sink is stopped; the error then goes back
    // upstream.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_ERROR;
    gst_sample_unref(sample);
    static_cast<std::atomic<int>*>(samples)->fetch_add(1, std::memory_order_relaxed);
    return GST_FLOW_OK;
}

// The pool's buffers: the image's size, 64-byte aligned like the library's
// image memory, exactly inFlight of them, so acquiring blocks when all are
// on their way.
GstBufferPool* newPool(GstCaps* caps, size_t bytes, int inFlight)
{
    // The pool comes back already active, and the caller owns its one reference. On failure it is
    // released here and null is returned.
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    // Minimum and maximum are equal: all buffers are allocated when the pool is activated, and no
    // more are added.
    gst_buffer_pool_config_set_params(config, caps, guint(bytes), guint(inFlight), guint(inFlight));
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    // GStreamer takes the alignment as a bit mask, so 63 means 64 bytes.
    params.align = 63;
    gst_buffer_pool_config_set_allocator(config, nullptr, &params);
    // Setting the config hands over its ownership, even when it fails, so it is not freed here.
    if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
        gst_object_unref(pool);
        return nullptr;
    }
    return pool;
}

// The parse hands out copies of the error and the debug text; both are freed here after the
// message is copied.
std::string busError(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_free(debug);
    return text;
}

} // namespace

GstReference::GstReference()
{
    GError* error = nullptr;
    // The checking variant reports a failure, where gst_init would end the process.
    if (!gst_init_check(nullptr, nullptr, &error)) {
        m_error = std::string("gst_init failed: ") + (error ? error->message : "unknown error");
        g_clear_error(&error);
        return;
    }
    for (const char* name : {"appsrc", "queue", "appsink"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) {
            m_error = std::string("GStreamer element ") + name + " not found";
            return;
        }
        // The lookup returns a reference of its own, which has to be given back.
        gst_object_unref(factory);
    }
    m_usable = true;
}

bool GstReference::measure(const BenchGeometry& g, const std::vector<uint8_t>& band, int inFlight,
                           BenchUsage& used)
{
    if (!m_usable)
        return false;
    // A new pipeline has a floating reference; sinking it makes it one that Element can release on
    // every return path.
    Element pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    // The bin takes ownership of the three elements, so they are never released one by one.
    gst_bin_add_many(GST_BIN(pipeline.get()), source, queue, sink, nullptr);
    if (!gst_element_link_many(source, queue, sink, nullptr)) {
        m_error = "cannot link appsrc ! queue ! appsink";
        return false;
    }

    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY8", "width",
                                        G_TYPE_INT, g.width, "height", G_TYPE_INT, g.height,
                                        "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    // No byte or time limits anywhere: the pool's inFlight buffers are the
    // one bound, as the library's run has one too.
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", guint64(0), "block",
                 TRUE, nullptr);
    // The arguments are variadic, so each must have the property's exact width: the time limit is
    // 64 bits, the other two are 32.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(0),
                 nullptr);
    // The sink would keep the last sample, and with it one of the pool's
    // buffers.
    g_object_set(sink, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    std::atomic<int> samples{0};
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = dropSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &samples, nullptr);

    GstBufferPool* pool = newPool(caps, g.imageBytes(), inFlight);
    // The source and the pool's config hold their own references by now.
    gst_caps_unref(caps);
    if (!pool) {
        m_error = "cannot configure the buffer pool";
        return false;
    }
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_error = "the pipeline does not start";
        gst_buffer_pool_set_active(pool, FALSE);
        gst_object_unref(pool);
        return false;
    }

    // For 100 images, 25 run first and total is 125; the clock starts just before the 26th buffer
    // is acquired, when the pool has been in use for a while.
    const int warmUp = std::max(1, g.images / 4);
    const int total = warmUp + g.images;
    BenchUsage start;
    bool pushed = true;
    for (int i = 0; i < total && pushed; ++i) {
        if (i == warmUp)
            start = BenchUsage::now();
        GstBuffer* buffer = nullptr;
        // Blocks while all buffers are on their way, which sets the producer's pace.
        if (gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr) != GST_FLOW_OK) {
            m_error = "cannot acquire a buffer";
            pushed = false;
            break;
        }
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            m_error = "cannot map a buffer";
            pushed = false;
            break;
        }
        // Whole frames take one copy; 4096 lines in bands of 64 take 64 copies of 1 MiB.
        for (int b = 0; b < g.bands(); ++b)
            std::memcpy(map.data + size_t(b) * g.bandBytes(), band.data(), g.bandBytes());
        gst_buffer_unmap(buffer, &map);
        // The push takes the buffer over even when it is refused, so there is no unref on failure.
        if (gst_app_src_push_buffer(GST_APP_SRC(source), buffer) != GST_FLOW_OK) {
            m_error = "appsrc refused a buffer";
            pushed = false;
        }
    }
    // Sent after a broken-off loop too, so that the wait below can end.
    gst_app_src_end_of_stream(GST_APP_SRC(source));

    GstBus* bus = gst_element_get_bus(pipeline.get());
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // Taken after the last image has drained through the sink but before the teardown, which is
    // not part of the cost.
    const BenchUsage end = BenchUsage::now();
    bool finished = false;
    if (!message)
        m_error = "no end of stream within 60 s";
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        m_error = busError(message);
    else
        finished = true;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // The pipeline must be in the NULL state before its last reference goes, which happens when
    // Element is destroyed.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);

    used = end - start;
    // The sink counts the warm-up images too, hence total and not g.images.
    if (finished && pushed && samples.load() != total) {
        m_error = std::to_string(samples.load()) + " of " + std::to_string(total) +
            " images reached the sink";
        return false;
    }
    return finished && pushed;
}
