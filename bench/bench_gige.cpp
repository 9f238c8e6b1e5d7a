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
#include "BenchGigeStart.h"
#include "BenchPlugins.h"
#include "ICoreCtrl.h"

#include <arv.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLibrary>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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

int64_t nowUtcNs()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

QString address(int camera)
{
    return QStringLiteral("127.0.0.%1").arg(camera + 1);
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

// Runs the event loop for ms milliseconds.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts frames over a measured window after a warm-up second.
template <typename Count>
Figures measure(int seconds, Count count)
{
    spin(1000);
    const long long first = count();
    const double cpu = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    spin(seconds * 1000);
    const long long frames = count() - first;
    Figures f;
    f.framesPerSecond = frames / (timer.elapsed() / 1000.0);
    f.cpuUsPerFrame = frames > 0 ? (cpuSeconds() - cpu) * 1e6 / frames : 0;
    return f;
}

// Frames of one camera, lost ones from the gaps in the device's frame ids,
// and the time from each frame's device timestamp to where it is seen. Ids
// are unwrapped to 64 bits (the plug-in's frame information is; the plain
// consumer unwraps the 16-bit GigE Vision ids itself), and may come out of
// order (the plug-in's results, from two workers): the lost frames are the
// ids from the first to the last that never came. Fed from one thread at a
// time; read once the camera is stopped.
struct FrameLedger
{
    std::atomic<long long> frames{0};
    uint64_t firstId = ~uint64_t(0);
    uint64_t lastId = 0;
    std::vector<int64_t> latencyNs; // reserved before the run
    bool keepLatency = false;

    void seen(uint64_t frameId, int64_t deviceNs)
    {
        firstId = std::min(firstId, frameId);
        lastId = std::max(lastId, frameId);
        if (keepLatency && latencyNs.size() < latencyNs.capacity())
            latencyNs.push_back(nowUtcNs() - deviceNs);
        ++frames;
    }
    long long lost() const { return frames > 0 ? (long long)(lastId - firstId + 1) - frames.load() : 0; }
};

// One stream of the plain consumer.
struct PlainStream
{
    ArvCamera* camera = nullptr;
    ArvStream* stream = nullptr;
    FrameLedger ledger;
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
        s->ledger.seen(s->base + id, int64_t(arv_buffer_get_timestamp(buffer)));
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
    bool start(int first, int count, bool keepLatency, size_t latencyCapacity)
    {
        for (int c = first; c < first + count; ++c) {
            m_streams.emplace_back(new PlainStream);
            PlainStream& s = *m_streams.back();
            s.ledger.keepLatency = keepLatency;
            if (keepLatency)
                s.ledger.latencyNs.reserve(latencyCapacity);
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
        ArvDevice* device = AravisTransport::openDevice(address(camera), &why);
        if (!device) {
            std::fprintf(stderr, "bench_gige: cannot open the fake camera at %s: %s\n", qPrintable(address(camera)),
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

// The plug-in's cameras first to first + count - 1 in a controller of a
// working directory of its own; with ledgers, the null algorithm publishes
// an empty result per image and the host's thread feeds each camera's ledger.
class PluginConsumer
{
public:
    bool start(int first, int count, bool results, size_t latencyCapacity)
    {
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("config"))) {
            std::fprintf(stderr, "bench_gige: cannot make the working directory\n");
            return false;
        }
        QByteArray cameras;
        for (int c = first; c < first + count; ++c) {
            const QByteArray n = QByteArray::number(c + 1);
            const QByteArray file = "config/gige" + n + ".json";
            if (!write(file, QByteArray(R"({"device": ")") + address(c).toLatin1() + R"(", "packet_size": )"
                                 + QByteArray::number(kPacketSize) + R"(, "frame_rate": )"
                                 + QByteArray::number(kFrameRate) + R"(, "buffers": )"
                                 + QByteArray::number(kBuffers) + "}")) {
                std::fprintf(stderr, "bench_gige: cannot write %s\n", file.constData());
                return false;
            }
            if (!cameras.isEmpty())
                cameras += ", ";
            cameras += R"("bench)" + n + R"(": {"id": )" + n + R"(, "type": 120, "width": )"
                + QByteArray::number(kWidth) + R"(, "height": )" + QByteArray::number(kHeight)
                + R"(, "format": "GRAY8", "camera_file": ")" + file + R"("})";
            m_ledgers.insert(QStringLiteral("bench") + QString::number(c + 1), std::make_shared<FrameLedger>());
        }
        for (const auto& ledger : qAsConst(m_ledgers)) {
            ledger->keepLatency = results;
            if (results)
                ledger->latencyNs.reserve(latencyCapacity);
        }
        if (!write("config/corectrl.json", R"({"core_setting": {"image_threads": 2}})")
            || !write("config/camera.json", "{\"devices\": {" + cameras + "}}")) {
            std::fprintf(stderr, "bench_gige: cannot write the working directory\n");
            return false;
        }
        const auto setProbe =
            reinterpret_cast<BenchSetProbeFunc>(QLibrary(QStringLiteral("vxAlgorithm")).resolve(BenchSetProbeName));
        if (setProbe)
            setProbe(results ? BenchProbe([](IImageObject* image) { image->IPushResult(QVariantMap()); }) : nullptr);
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        m_core = Lib_CoreCtrl_Init();
        m_core->ISetShowImageFunc([this](const QString&, QImage) { ++m_shown; });
        const auto ledgers = m_ledgers;
        m_core->ISetAlgorithmResultFunc([ledgers](const QString& key, const QVariantMap& result) {
            const auto ledger = ledgers.value(key);
            const QVariantMap device = result.value(QStringLiteral("frame")).toMap().value(QStringLiteral("device")).toMap();
            if (ledger && !device.isEmpty())
                ledger->seen(device.value(QStringLiteral("frame_id")).toULongLong(),
                             device.value(QStringLiteral("timestamp_ns")).toLongLong());
        });
        return m_core->IStart() > 0;
    }
    long long shown() const { return m_shown; }
    long long results() const
    {
        long long n = 0;
        for (const auto& ledger : qAsConst(m_ledgers))
            n += ledger->frames.load();
        return n;
    }
    void stop()
    {
        if (!m_core)
            return;
        m_core->IStop();
        Lib_CoreCtrl_Free(m_core);
        m_core = nullptr;
        QDir::setCurrent(m_previous);
    }
    const QMap<QString, std::shared_ptr<FrameLedger>>& ledgers() const { return m_ledgers; }
    ~PluginConsumer() { stop(); }

private:
    bool write(const QByteArray& name, const QByteArray& content)
    {
        QFile file(m_dir.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    QTemporaryDir m_dir;
    QString m_previous;
    ICoreCtrl* m_core = nullptr;
    long long m_shown = 0;
    QMap<QString, std::shared_ptr<FrameLedger>> m_ledgers;
};

bool runPlain(int seconds, int cameras, Figures* out)
{
    PlainConsumer plain;
    const bool ok = plain.start(0, cameras, false, 0);
    if (ok)
        *out = measure(seconds, [&plain] { return plain.frames(); });
    return ok;
}

bool runPlugin(int seconds, int cameras, Figures* out)
{
    PluginConsumer plugin;
    if (!plugin.start(0, cameras, false, 0))
        return false;
    *out = measure(seconds, [&plugin] { return plugin.shown(); });
    return plugin.shown() > 0;
}

// p50, p99 and max of the latencies, in ms.
void printLatency(const char* who, std::vector<int64_t> ns)
{
    if (ns.empty()) {
        std::printf("%-10s no frames\n", who);
        return;
    }
    std::sort(ns.begin(), ns.end());
    const auto at = [&ns](double q) { return ns[std::min(ns.size() - 1, size_t(q * ns.size()))] / 1e6; };
    std::printf("%-10s device timestamp to %-9s p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  (%zu frames)\n", who,
                std::strcmp(who, "plain") == 0 ? "callback" : "result", at(0.5), at(0.99), ns.back() / 1e6,
                ns.size());
}

int runLoss(int seconds)
{
    std::printf("one run of %d s, both consumers at once, each on a fake camera of its own, "
                "%dx%d Mono8, %g frames/s asked, %d buffers\n",
                seconds, kWidth, kHeight, kFrameRate, kBuffers);
    // room for a minute of latencies at the fake's rate, a sample of a longer run
    const size_t capacity = size_t(60 * kFrameRate);
    PlainConsumer plain;
    PluginConsumer plugin;
    if (!plain.start(0, 1, true, capacity) || !plugin.start(1, 1, true, capacity))
        return 1;
    QElapsedTimer timer;
    timer.start();
    // a line every ten minutes, so that a long run shows how it goes
    for (int done = 0; done < seconds;) {
        const int step = std::min(seconds - done, 600);
        spin(step * 1000);
        done += step;
        if (done < seconds) {
            std::printf("%6d s   plain %lld frames, plug-in %lld\n", done, plain.frames(), plugin.results());
            std::fflush(stdout);
        }
    }
    const double elapsed = timer.elapsed() / 1000.0;
    plain.stop();
    plugin.stop();
    const FrameLedger& p = plain.streams().front()->ledger;
    const FrameLedger& q = *plugin.ledgers().first();
    for (const auto& row : {std::make_pair("plain", &p), std::make_pair("plug-in", &q)}) {
        const long long frames = row.second->frames.load();
        std::printf("%-10s %lld frames (%.1f a second), %lld lost by the frame ids (%.4f %%)\n", row.first, frames,
                    frames / elapsed, row.second->lost(),
                    frames + row.second->lost() > 0 ? 100.0 * row.second->lost() / (frames + row.second->lost()) : 0.0);
    }
    printLatency("plain", p.latencyNs);
    printLatency("plug-in", q.latencyNs);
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

    std::vector<std::unique_ptr<QProcess>> fakes;
    for (int c = 0; c < cameras; ++c) {
        // a fake serves the interface that has its address: the private
        // namespace's loopback gets one more address for each (it has 127.0.0.1)
        if (c > 0 && QProcess::execute(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"),
                                                               address(c) + QStringLiteral("/8"), QStringLiteral("dev"),
                                                               QStringLiteral("lo")}) != 0) {
            std::fprintf(stderr, "bench_gige: cannot give the loopback interface %s\n", qPrintable(address(c)));
            return 1;
        }
        fakes.emplace_back(new QProcess);
        QProcess& fake = *fakes.back();
        fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fake.start(QStringLiteral("arv-fake-gv-camera-0.8"),
                   {QStringLiteral("-i"), address(c), QStringLiteral("-s"), QStringLiteral("GV%1").arg(c + 1, 2, 10, QLatin1Char('0'))});
        if (!fake.waitForStarted()) {
            std::fprintf(stderr, "bench_gige: cannot start arv-fake-gv-camera-0.8 (package aravis-tools)\n");
            return 1;
        }
    }
    QThread::msleep(500);
    const auto stopFakes = [&fakes] {
        for (const auto& fake : fakes) {
            fake->terminate();
            fake->waitForFinished();
        }
    };
    if (loss) {
        const int status = runLoss(seconds);
        stopFakes();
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
    stopFakes();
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
