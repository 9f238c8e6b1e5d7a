// The GigE camera plug-in through the library against a plain Aravis stream
// consumer, on the same fake GigE cameras, at the same geometry, packet size
// and frame rate, in one run:
//
//   plain    an ArvStream per camera whose callback counts each completed
//            buffer and gives it back to the stream: the least a consumer
//            can do
//   plug-in  vxCam_120 in a controller (Lib_CoreCtrl_Init), one camera each,
//            the host counting the images ShowImageFunc hands it; the
//            frames are received into the library's image memory, and a
//            do-nothing algorithm runs on each
//
// For each: frames per second, and the CPU time of this process per frame
// and per MB received (each fake camera runs as a process of its own,
// arv-fake-gv-camera-0.8, on its own loopback address, 127.0.0.1 up). The
// two take turns, several rounds, and the medians are compared: the fakes'
// own sending rate wanders on a busy machine.
//
// With --loss SECONDS, one long run instead: both consumers at once, each on
// a fake camera of its own at its full rate, the frames lost counted from the
// device's frame ids (the plug-in's from each result's "frame" map: the
// algorithm publishes an empty result per image), and the time from the
// device's timestamp of each frame to its result in the host's thread (the
// plain consumer: to its callback), p50, p99 and max.
//
// Lists and opens GigE devices, so it runs only inside a private network
// namespace:
//
//   scripts/netns.sh build/normal/bench/bench_gige [seconds per run] [rounds] [cameras]
//   scripts/netns.sh build/normal/bench/bench_gige --loss SECONDS

#include "AravisTransport.h"
#include "BenchFakeGige.h"
#include "BenchFrameLedger.h"
#include "BenchGigeStart.h"
#include "BenchPlugins.h"
#include "BenchStation.h"

#include <arv.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibrary>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const int kWidth = 1024;
const int kHeight = 768;
const int kPacketSize = 8000;
const double kFrameRate = 1000; // the fake camera's most
const int kBuffers = 16;
const double kFrameMB = kWidth * kHeight / 1e6;

double cpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures
{
    double framesPerSecond = 0;
    double cpuUsPerFrame = 0;
};

// Each figure's median over the rounds, taken apart.
Figures median(std::vector<Figures> runs)
{
    Figures m;
    const size_t middle = runs.size() / 2;
    std::nth_element(runs.begin(), runs.begin() + middle, runs.end(),
                     [](const Figures& a, const Figures& b) { return a.framesPerSecond < b.framesPerSecond; });
    m.framesPerSecond = runs[middle].framesPerSecond;
    std::nth_element(runs.begin(), runs.begin() + middle, runs.end(),
                     [](const Figures& a, const Figures& b) { return a.cpuUsPerFrame < b.cpuUsPerFrame; });
    m.cpuUsPerFrame = runs[middle].cpuUsPerFrame;
    return m;
}

// Counts frames over a measured window after a warm-up second.
template <typename Count>
Figures measure(int seconds, Count count)
{
    BenchStation::runFor(1000);
    const long long first = count();
    const double cpu = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    BenchStation::runFor(seconds * 1000);
    const long long frames = count() - first;
    Figures f;
    f.framesPerSecond = frames / (timer.elapsed() / 1000.0);
    f.cpuUsPerFrame = frames > 0 ? (cpuSeconds() - cpu) * 1e6 / frames : 0;
    return f;
}

// One stream of the plain consumer.
struct PlainStream
{
    ArvCamera* camera = nullptr;
    ArvStream* stream = nullptr;
    BenchFrameLedger ledger;
    // the 16-bit ids unwrapped: they skip 0 as they wrap
    bool haveId = false;
    uint64_t lastRawId = 0;
    uint64_t base = 0;
};

void plainCallback(void* data, ArvStreamCallbackType type, ArvBuffer* buffer)
{
    auto* s = static_cast<PlainStream*>(data);
    if (type != ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE || !buffer || !s->stream)
        return;
    if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
        const uint64_t id = arv_buffer_get_frame_id(buffer);
        if (s->haveId && id < s->lastRawId)
            s->base += 0xffff;
        s->haveId = true;
        s->lastRawId = id;
        BenchFrameSample sample;
        sample.frameId = s->base + id;
        sample.deviceNs = int64_t(arv_buffer_get_timestamp(buffer));
        sample.seenUtcNs = benchUtcNs();
        s->ledger.seen(sample);
    }
    while (ArvBuffer* done = arv_stream_try_pop_buffer(s->stream))
        arv_stream_push_buffer(s->stream, done);
}

bool check(GError* error, const char* what)
{
    if (!error)
        return true;
    std::fprintf(stderr, "bench_gige: %s: %s\n", what, error->message);
    g_error_free(error);
    return false;
}

// The plain consumer of the cameras first to first + count - 1.
class PlainConsumer
{
public:
    // Each stream's ledger keeps up to samples frames.
    bool start(int first, int count, size_t samples)
    {
        for (int c = first; c < first + count; ++c) {
            m_streams.emplace_back(new PlainStream);
            PlainStream& s = *m_streams.back();
            s.ledger.samples.reserve(samples);
            if (!open(c, s))
                return false;
        }
        return true;
    }
    long long frames() const
    {
        long long n = 0;
        for (const auto& s : m_streams)
            n += s->ledger.frames.load();
        return n;
    }
    void stop()
    {
        for (const auto& s : m_streams) {
            if (s->camera)
                arv_camera_stop_acquisition(s->camera, nullptr);
            if (s->stream)
                g_object_unref(s->stream);
            if (s->camera)
                g_object_unref(s->camera);
            s->stream = nullptr;
            s->camera = nullptr;
        }
    }
    const std::vector<std::unique_ptr<PlainStream>>& streams() const { return m_streams; }
    ~PlainConsumer() { stop(); }

private:
    static bool open(int camera, PlainStream& s)
    {
        QString why;
        ArvDevice* device = AravisTransport::openDevice(BenchFakeGige::address(camera), &why);
        if (!device) {
            std::fprintf(stderr, "bench_gige: cannot open the fake camera at %s: %s\n", qPrintable(BenchFakeGige::address(camera)),
                         qPrintable(why));
            return false;
        }
        GError* error = nullptr;
        s.camera = arv_camera_new_with_device(device, &error);
        g_object_unref(device);
        if (!check(error, "camera"))
            return false;
        arv_camera_set_pixel_format(s.camera, ARV_PIXEL_FORMAT_MONO_8, &error);
        if (!error)
            arv_camera_set_region(s.camera, -1, -1, kWidth, kHeight, &error);
        if (!error)
            arv_camera_set_frame_rate(s.camera, kFrameRate, &error);
        arv_camera_gv_set_packet_size_adjustment(s.camera, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
        if (!error)
            arv_camera_gv_set_packet_size(s.camera, kPacketSize, &error);
        if (!error)
            arv_camera_set_acquisition_mode(s.camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
        const guint payload = error ? 0 : arv_camera_get_payload(s.camera, &error);
        // the callback reads the stream from its user data once it is set
        ArvStream* stream = error ? nullptr : arv_camera_create_stream(s.camera, &plainCallback, &s, &error);
        if (!check(error, "setting up the plain consumer"))
            return false;
        for (int i = 0; i < kBuffers; ++i)
            arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
        s.stream = stream;
        arv_camera_start_acquisition(s.camera, &error);
        return check(error, "starting the plain consumer");
    }

    std::vector<std::unique_ptr<PlainStream>> m_streams;
};

// The plug-in's cameras first to first + count - 1 in a station, named
// bench1, bench2...; with results, the null algorithm publishes an empty
// result per image, which the station's ledgers count.
bool startPlugin(BenchStation& station, int first, int count, bool results, size_t samples)
{
    std::vector<BenchStation::Camera> cameras;
    for (int c = first; c < first + count; ++c) {
        BenchStation::Camera camera;
        camera.key = QStringLiteral("bench%1").arg(c + 1);
        camera.type = 120;
        camera.width = kWidth;
        camera.height = kHeight;
        camera.cameraFile = QStringLiteral(R"({"device": "%1", "packet_size": %2, "frame_rate": %3, "buffers": %4})")
                                .arg(BenchFakeGige::address(c))
                                .arg(kPacketSize)
                                .arg(kFrameRate)
                                .arg(kBuffers)
                                .toUtf8();
        cameras.push_back(camera);
    }
    const auto setProbe =
        reinterpret_cast<BenchSetProbeFunc>(QLibrary(QStringLiteral("vxAlgorithm")).resolve(BenchSetProbeName));
    if (setProbe)
        setProbe(results ? BenchProbe([](IImageObject* image) { image->IPushResult(QVariantMap()); }) : nullptr);
    return station.start(cameras, R"("image_threads": 2)", QByteArray(), samples);
}

bool runPlain(int seconds, int cameras, Figures* out)
{
    PlainConsumer plain;
    const bool ok = plain.start(0, cameras, 0);
    if (ok)
        *out = measure(seconds, [&plain] { return plain.frames(); });
    return ok;
}

bool runPlugin(int seconds, int cameras, Figures* out)
{
    BenchStation plugin;
    if (!startPlugin(plugin, 0, cameras, false, 0))
        return false;
    *out = measure(seconds, [&plugin] { return plugin.shown(); });
    return plugin.shown() > 0;
}

// p50, p99 and max from the device's stamp of each frame to where it was
// seen, in ms; the fake's clock is the host's UTC clock.
void printLatency(const char* who, const BenchFrameLedger& ledger)
{
    std::vector<double> ms;
    ms.reserve(ledger.samples.size());
    for (const BenchFrameSample& s : ledger.samples)
        ms.push_back((s.seenUtcNs - s.deviceNs) / 1e6);
    const BenchPercentiles p = BenchPercentiles::of(ms);
    std::printf("%-10s device timestamp to %-9s p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%zu frames)\n", who,
                std::strcmp(who, "plain") == 0 ? "callback" : "result", p.p50, p.p99, p.max, ms.size());
}

int runLoss(int seconds)
{
    std::printf("one run of %d s, both consumers at once, each on a fake camera of its own, "
                "%dx%d Mono8, %g frames/s asked, %d buffers\n",
                seconds, kWidth, kHeight, kFrameRate, kBuffers);
    // room for a minute of latencies at the fake's rate, a sample of a longer run
    const size_t capacity = size_t(60 * kFrameRate);
    PlainConsumer plain;
    BenchStation plugin;
    if (!plain.start(0, 1, capacity) || !startPlugin(plugin, 1, 1, true, capacity))
        return 1;
    QElapsedTimer timer;
    timer.start();
    // a line every ten minutes, so that a long run shows how it goes
    for (int done = 0; done < seconds;) {
        const int step = std::min(seconds - done, 600);
        BenchStation::runFor(step * 1000);
        done += step;
        if (done < seconds) {
            std::printf("%6d s   plain %lld frames, plug-in %lld\n", done, plain.frames(), plugin.results());
            std::fflush(stdout);
        }
    }
    const double elapsed = timer.elapsed() / 1000.0;
    plain.stop();
    plugin.stop();
    const BenchFrameLedger& p = plain.streams().front()->ledger;
    const BenchFrameLedger& q = *plugin.ledger(QStringLiteral("bench2"));
    for (const auto& row : {std::make_pair("plain", &p), std::make_pair("plug-in", &q)}) {
        const long long frames = row.second->frames.load();
        std::printf("%-10s %lld frames (%.1f a second), %lld lost by the frame ids (%.4f %%)\n", row.first, frames,
                    frames / elapsed, row.second->lost(),
                    frames + row.second->lost() > 0 ? 100.0 * row.second->lost() / (frames + row.second->lost()) : 0.0);
    }
    printLatency("plain", p);
    printLatency("plug-in", q);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // The library loads the plug-in and the do-nothing algorithm by name.
    benchUseLibraryPath("bench_gige", ZT_BENCH_LIBRARY_PATH, argv);
    QCoreApplication app(argc, argv);
    if (!benchInPrivateNetwork("bench_gige"))
        return 1;
    const bool loss = argc > 2 && std::strcmp(argv[1], "--loss") == 0;
    const int seconds = loss ? std::max(1, std::atoi(argv[2])) : argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int rounds = !loss && argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int cameras = loss ? 2 : argc > 3 ? std::max(1, std::min(8, std::atoi(argv[3]))) : 1;

    BenchFakeGige fakes;
    if (!fakes.start(cameras))
        return 1;
    if (loss) {
        const int status = runLoss(seconds);
        fakes.stop();
        return status;
    }

    std::printf("%d fake GigE camera(s), %dx%d Mono8, packet size %d, %g frames/s asked, %d buffers, %d s a run\n",
                cameras, kWidth, kHeight, kPacketSize, kFrameRate, kBuffers, seconds);
    std::printf("%-6s %-10s %12s %16s %14s\n", "round", "consumer", "frames/s", "CPU us/frame", "CPU us/MB");
    std::vector<Figures> plain(rounds);
    std::vector<Figures> plugin(rounds);
    bool ok = true;
    for (int r = 0; ok && r < rounds; ++r) {
        ok = runPlain(seconds, cameras, &plain[r]) && runPlugin(seconds, cameras, &plugin[r]);
        std::printf("%-6d %-10s %12.1f %16.1f %14.1f\n", r + 1, "plain", plain[r].framesPerSecond,
                    plain[r].cpuUsPerFrame, plain[r].cpuUsPerFrame / kFrameMB);
        std::printf("%-6d %-10s %12.1f %16.1f %14.1f\n", r + 1, "plug-in", plugin[r].framesPerSecond,
                    plugin[r].cpuUsPerFrame, plugin[r].cpuUsPerFrame / kFrameMB);
    }
    fakes.stop();
    if (!ok)
        return 1;
    const Figures p = median(plain);
    const Figures q = median(plugin);
    std::printf("%-6s %-10s %12.1f %16.1f %14.1f\n", "median", "plain", p.framesPerSecond, p.cpuUsPerFrame,
                p.cpuUsPerFrame / kFrameMB);
    std::printf("%-6s %-10s %12.1f %16.1f %14.1f\n", "median", "plug-in", q.framesPerSecond, q.cpuUsPerFrame,
                q.cpuUsPerFrame / kFrameMB);
    std::printf("plug-in / plain: frames/s %.3f, CPU per frame %.2f\n",
                p.framesPerSecond > 0 ? q.framesPerSecond / p.framesPerSecond : 0.0,
                p.cpuUsPerFrame > 0 ? q.cpuUsPerFrame / p.cpuUsPerFrame : 0.0);
    return 0;
}
