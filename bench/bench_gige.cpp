// The GigE camera plug-in through the library against a plain Aravis stream
// consumer, on the same fake GigE cameras, at the same geometry, packet size
// and frame rate, in one run:
//
//   plain      an ArvStream per camera whose callback counts each completed
//              buffer and gives it back to the stream: the least a consumer
//              can do
//   hand-over  the same stream with the hand-overs of an application that
//              inspects off Aravis's stream thread and shows in its host's
//              thread: the callback queues each buffer for a worker thread
//              of its own (a mutex and a condition variable), which gives it
//              back to the stream and posts a call to the host's thread,
//              where it is counted
//   plug-in    vxCam_120 in a controller (Lib_CoreCtrl_Init), one camera
//              each, the host counting the images ShowImageFunc hands it;
//              the frames are received into the library's image memory, and
//              a do-nothing algorithm runs on each
//
// For each: frames per second, and the CPU time of this process per frame
// and per MB received, in all and in the stream threads, the workers and
// the host's thread (each fake camera runs as a process of its own,
// arv-fake-gv-camera-0.8, on its own loopback address, 127.0.0.1 up). The
// three take turns, several rounds, and the medians are compared: the fakes'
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
#include "BenchThreadCpu.h"

#include <arv.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibrary>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const int kWidth = 1024;
const int kHeight = 768;
const int kPacketSize = 8000;
const double kFrameRate = 1000; // the fake camera's most
const int kBuffers = 16;
const double kFrameMB = kWidth * kHeight / 1e6;
// the name of the hand-over consumer's worker threads
const char kHandOverThread[] = "handover";

// CPU per frame, µs: in all, and in the threads a frame passes through.
struct Figures
{
    double framesPerSecond = 0;
    double cpuUsPerFrame = 0;
    double streamUs = 0; // Aravis's stream threads
    double workerUs = 0; // the library's workers, or the hand-over's
    double hostUs = 0;   // the host's thread
};

// Each figure's median over the rounds, taken apart.
Figures median(std::vector<Figures> runs)
{
    Figures m;
    for (double Figures::*figure : {&Figures::framesPerSecond, &Figures::cpuUsPerFrame, &Figures::streamUs,
                                    &Figures::workerUs, &Figures::hostUs}) {
        const size_t middle = runs.size() / 2;
        std::nth_element(runs.begin(), runs.begin() + middle, runs.end(),
                         [figure](const Figures& a, const Figures& b) { return a.*figure < b.*figure; });
        m.*figure = runs[middle].*figure;
    }
    return m;
}

// Counts frames over a measured window after a warm-up second.
template <typename Count>
Figures measure(int seconds, Count count)
{
    BenchStation::runFor(1000);
    const long long first = count();
    const BenchThreadCpu before = BenchThreadCpu::now();
    QElapsedTimer timer;
    timer.start();
    BenchStation::runFor(seconds * 1000);
    const long long frames = count() - first;
    const BenchThreadCpu cpu = BenchThreadCpu::now() - before;
    Figures f;
    f.framesPerSecond = frames / (timer.elapsed() / 1000.0);
    if (frames > 0) {
        const auto perFrame = [frames](double cpuSeconds) { return cpuSeconds * 1e6 / frames; };
        f.cpuUsPerFrame = perFrame(cpu.all);
        f.streamUs = perFrame(cpu.byName.value("arv_gv_stream"));
        f.workerUs = perFrame(cpu.byName.value("QThread") + cpu.byName.value(kHandOverThread));
        // the program runs itself again through /proc/self/exe: its thread is "exe"
        f.hostUs = perFrame(cpu.byName.value("exe"));
    }
    return f;
}

// The hand-over of one stream: the buffers its callback queued for the
// worker thread, which gives each back to the stream and posts a call to
// the host's thread for it.
struct HandOver
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ArvBuffer*> buffers; // guarded by the mutex
    bool stop = false;              // guarded by the mutex
    std::thread worker;
};

// One stream of the plain consumer.
struct PlainStream
{
    ArvCamera* camera = nullptr;
    ArvStream* stream = nullptr;
    BenchFrameLedger ledger;
    std::unique_ptr<HandOver> handOver; // null: every buffer back at once
    // frames the host's thread was called for; shared with the calls still on their way
    std::shared_ptr<std::atomic<long long>> shown = std::make_shared<std::atomic<long long>>(0);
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
    while (ArvBuffer* done = arv_stream_try_pop_buffer(s->stream)) {
        if (!s->handOver) {
            arv_stream_push_buffer(s->stream, done);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(s->handOver->mutex);
            s->handOver->buffers.push_back(done);
        }
        s->handOver->wake.notify_one();
    }
}

// The hand-over's worker: each buffer back to the stream, and a call to the
// host's thread, which counts the frame there.
void handOverWorker(PlainStream* s)
{
    pthread_setname_np(pthread_self(), kHandOverThread);
    HandOver& h = *s->handOver;
    std::unique_lock<std::mutex> lock(h.mutex);
    for (;;) {
        h.wake.wait(lock, [&h] { return h.stop || !h.buffers.empty(); });
        if (h.stop)
            return;
        ArvBuffer* buffer = h.buffers.front();
        h.buffers.pop_front();
        lock.unlock();
        arv_stream_push_buffer(s->stream, buffer);
        const auto shown = s->shown;
        QMetaObject::invokeMethod(qApp, [shown] { ++*shown; }, Qt::QueuedConnection);
        lock.lock();
    }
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
    // Each stream's ledger keeps up to samples frames; with handOver, each
    // stream's buffers go through a worker thread of its own to the host's
    // thread.
    bool start(int first, int count, size_t samples, bool handOver = false)
    {
        for (int c = first; c < first + count; ++c) {
            m_streams.emplace_back(new PlainStream);
            PlainStream& s = *m_streams.back();
            s.ledger.samples.reserve(samples);
            if (handOver)
                s.handOver.reset(new HandOver);
            if (!open(c, s))
                return false;
            if (handOver)
                s.handOver->worker = std::thread(handOverWorker, &s);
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
    long long shown() const
    {
        long long n = 0;
        for (const auto& s : m_streams)
            n += s->shown->load();
        return n;
    }
    void stop()
    {
        for (const auto& s : m_streams) {
            if (s->camera)
                arv_camera_stop_acquisition(s->camera, nullptr);
            HandOver* h = s->handOver.get();
            if (h && h->worker.joinable()) {
                {
                    std::lock_guard<std::mutex> lock(h->mutex);
                    h->stop = true;
                }
                h->wake.notify_one();
                h->worker.join();
            }
            // ends the stream thread; the buffers in the stream go with it
            if (s->stream)
                g_object_unref(s->stream);
            if (h) {
                for (ArvBuffer* buffer : h->buffers)
                    g_object_unref(buffer);
                h->buffers.clear();
            }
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

bool runHandOver(int seconds, int cameras, Figures* out)
{
    PlainConsumer handOver;
    const bool ok = handOver.start(0, cameras, 0, true);
    if (ok)
        *out = measure(seconds, [&handOver] { return handOver.shown(); });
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
    std::printf("%-6s %-10s %10s %13s %10s   %8s %8s %8s\n", "round", "consumer", "frames/s", "CPU us/frame",
                "CPU us/MB", "stream", "workers", "host");
    const auto print = [](const char* round, const char* who, const Figures& f) {
        std::printf("%-6s %-10s %10.1f %13.1f %10.1f   %8.1f %8.1f %8.1f\n", round, who, f.framesPerSecond,
                    f.cpuUsPerFrame, f.cpuUsPerFrame / kFrameMB, f.streamUs, f.workerUs, f.hostUs);
    };
    std::vector<Figures> plain(rounds);
    std::vector<Figures> handOver(rounds);
    std::vector<Figures> plugin(rounds);
    bool ok = true;
    for (int r = 0; ok && r < rounds; ++r) {
        ok = runPlain(seconds, cameras, &plain[r]) && runHandOver(seconds, cameras, &handOver[r])
            && runPlugin(seconds, cameras, &plugin[r]);
        const QByteArray round = QByteArray::number(r + 1);
        print(round.constData(), "plain", plain[r]);
        print(round.constData(), "hand-over", handOver[r]);
        print(round.constData(), "plug-in", plugin[r]);
        std::fflush(stdout);
    }
    fakes.stop();
    if (!ok)
        return 1;
    const Figures p = median(plain);
    const Figures h = median(handOver);
    const Figures q = median(plugin);
    print("median", "plain", p);
    print("median", "hand-over", h);
    print("median", "plug-in", q);
    for (const auto& row : {std::make_pair("plain", p), std::make_pair("hand-over", h)}) {
        const Figures& base = row.second;
        std::printf("plug-in / %-9s frames/s %.3f, CPU per frame %.2f\n", row.first,
                    base.framesPerSecond > 0 ? q.framesPerSecond / base.framesPerSecond : 0.0,
                    base.cpuUsPerFrame > 0 ? q.cpuUsPerFrame / base.cpuUsPerFrame : 0.0);
    }
    return 0;
}
