// Measures the way of an image from the camera's push to the algorithm call,
// with an algorithm that does nothing, at one and at several workers:
//
//   before  workers that only pause 25 ms when the queue is empty
//   after   the controller's workers, woken when the pool queues an image
//
// Both run the controller's own processOneImage; "before" runs it in workers
// built without the wake signal, as they were before the pool could wake them.
//
// latency: images pushed one at a time, 1 to 4 ms apart, so the workers are
//   idle at every push; time from the pool queueing the image (the host's
//   ImageVariantFunc stamps it) to the algorithm call.
// images/s: bursts of 20 images every 0.5 ms (40,000 offered a second) for
//   one second; processed images per second, and the pushes that the full
//   queue refused.
//
// Then, with the controller's workers only, images/s by geometry, side by
// side with GStreamer's appsrc ! queue ! appsink copying each image into a
// buffer pool (GstReference): the camera pushes its next image (whole, or in
// bands) as soon as fewer than 4 of its images are on their way, the pace of
// a camera the pipeline keeps up with, which keeps at most a few 64 MiB
// images alive; GStreamer's producer waits for one of 4 pool buffers alike.
// The two take turns, round by round. Per image: CPU time and page faults
// of the whole process (camera, workers, host's event loop, sleeping in it
// between deliveries); the image memory pool's blocks allocated and reused.
// The ratio is the median of each round's images/s over the GStreamer round
// right after it.
//
//   bench_pipeline [rounds]     (default 3)

#include "BenchPlugins.h"
#include "BenchUsage.h"
#include "GstReference.h"

#include "camera/CCameraPool.h"
#include "core/CCoreCtrl.h"
#include "core/ztCallBackFunc.h"
#include "processing/ztThread.h"
#include "util/ztPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kLatencyImages = 400;
const int kBurst = 20;
const auto kBurstEvery = std::chrono::microseconds(500);
const int kThroughputMs = 1000;
const int kWidth = 64;
const int kHeight = 64;
const int kInFlight = 4;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the probe records; the vector is sized before each phase and read
// once every expected image has been seen.
std::vector<double> g_latencyMs;
std::atomic<bool> g_recordLatency{false};
std::atomic<int> g_calls{0};
std::atomic<int> g_recorded{0};
// Wakes a camera that waits for one of its images to be done with, as
// GStreamer's buffer pool wakes a producer waiting to acquire a buffer, and
// ends the host's event loop at the call it waits for.
std::condition_variable g_done;
// the mutex protects the fields below and orders g_recorded's rises
std::mutex g_doneMutex;
int g_awaited = 0;
QEventLoop* g_hostLoop = nullptr;

void probe(IImageObject* image)
{
    const qint64 queued = image->IGetVariant()->toLongLong();
    const qint64 now = nowNs();
    const int index = g_calls.fetch_add(1);
    if (g_recordLatency.load() && index < int(g_latencyMs.size()))
        g_latencyMs[size_t(index)] = double(now - queued) / 1e6;
    {
        std::lock_guard<std::mutex> lock(g_doneMutex);
        const int recorded = g_recorded.fetch_add(1, std::memory_order_release) + 1;
        if (g_hostLoop && recorded == g_awaited)
            QMetaObject::invokeMethod(g_hostLoop, "quit", Qt::QueuedConnection);
    }
    g_done.notify_one();
}

// The refusals of a full queue warn once each, and a flood of them would
// measure the terminal: only failures are shown.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

struct Figures
{
    double p50 = 0;
    double p99 = 0;
    double imagesPerSecond = 0;
    uint64_t refused = 0;
    uint64_t offered = 0;
};

// The median round's figures, per image of a round of `images`.
struct Median
{
    Median(std::vector<BenchUsage> runs, int images)
    {
        auto middle = [&runs](auto key) {
            std::sort(runs.begin(), runs.end(),
                      [key](const BenchUsage& a, const BenchUsage& b) { return key(a) < key(b); });
            return key(runs[runs.size() / 2]);
        };
        imagesPerSecond = images / middle([](const BenchUsage& u) { return u.wall; });
        faultsPerImage = middle([](const BenchUsage& u) { return double(u.faults); }) / images;
        cpuMsPerImage = middle([](const BenchUsage& u) { return u.cpu; }) * 1e3 / images;
        allocated = middle([](const BenchUsage& u) { return u.allocated; });
        reused = middle([](const BenchUsage& u) { return u.reused; });
    }

    double imagesPerSecond = 0;
    double faultsPerImage = 0;
    double cpuMsPerImage = 0;
    double allocated = 0;
    double reused = 0;
};

// Runs the host's event loop on the side, as a host would, until done,
// looking every 0.2 ms.
void pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && Clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Runs the host's event loop, sleeping in it as a host's does, until the
// algorithm has been called expected times, for at most 10 s.
bool waitForCalls(int expected)
{
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> lock(g_doneMutex);
        if (g_recorded.load(std::memory_order_acquire) >= expected)
            return true;
        g_hostLoop = &loop;
        g_awaited = expected;
    }
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    std::lock_guard<std::mutex> lock(g_doneMutex);
    g_hostLoop = nullptr;
    return g_recorded.load(std::memory_order_acquire) >= expected;
}

void writeCoreSettings(int workers)
{
    QFile settings(QStringLiteral("config/corectrl.json"));
    if (settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        settings.write(QByteArray(R"({"core_setting": {"image_threads": )") + QByteArray::number(workers) + "}}");
}

class Case
{
public:
    // The core settings are read when the controller is made: write them first.
    Case(int workers, bool wake)
    {
        m_core.IStart();
        if (!wake) {
            m_core.IStopImageThreads();
            for (int i = 0; i < workers; ++i) {
                ztThread* worker = new ztThread(std::bind(&CCoreCtrl::processOneImage, &m_core), nullptr);
                worker->startLoop();
                worker->setPriority(QThread::TimeCriticalPriority);
                m_plainWorkers.push_back(worker);
            }
        }
    }

    ~Case()
    {
        for (ztThread* worker : m_plainWorkers) {
            worker->stopLoop();
            delete worker;
        }
    }

    Case(const Case&) = delete;
    Case& operator=(const Case&) = delete;

    bool measure(BenchCameraPoolFunc cameraPool, Figures& figures)
    {
        CameraRecord* record = nullptr;
        IPoolCallback* pool = cameraPool(&record);
        if (!pool || !record)
            return false;
        CCameraPool* cameraPoolObject = static_cast<CCameraPool*>(pool);
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight, 0x5a);
        CameraFrame frame;
        frame.record = record;
        frame.width = kWidth;
        frame.lines = kHeight;
        frame.bitsPerPixel = 8;
        frame.format = PixelFormat::GRAY8;
        frame.data = pixels.data();

        // latency
        g_latencyMs.assign(kLatencyImages, 0.0);
        g_calls = 0;
        g_recorded = 0;
        g_recordLatency = true;
        std::thread pusher([&] {
            std::mt19937 random(7);
            std::uniform_int_distribution<int> gapUs(1000, 4000);
            for (int i = 0; i < kLatencyImages; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
                pool->IPushCameraData(&frame);
            }
        });
        const bool allSeen = waitForCalls(kLatencyImages);
        pusher.join();
        g_recordLatency = false;
        if (!allSeen)
            return false;
        std::vector<double> sorted = g_latencyMs;
        std::sort(sorted.begin(), sorted.end());
        figures.p50 = sorted[sorted.size() / 2];
        figures.p99 = sorted[sorted.size() * 99 / 100];

        // throughput
        const CCameraPool::IntakeCounters before = cameraPoolObject->intakeCounters();
        g_calls = 0;
        g_recorded = 0;
        std::atomic<bool> pushing{true};
        const Clock::time_point start = Clock::now();
        std::thread burster([&] {
            Clock::time_point next = start;
            const Clock::time_point end = start + std::chrono::milliseconds(kThroughputMs);
            while (next < end) {
                for (int i = 0; i < kBurst; ++i)
                    pool->IPushCameraData(&frame);
                next += kBurstEvery;
                std::this_thread::sleep_until(next);
            }
            pushing = false;
        });
        pumpUntil([&pushing] { return !pushing.load(); }, kThroughputMs + 10000);
        burster.join();
        const CCameraPool::IntakeCounters after = cameraPoolObject->intakeCounters();
        const int accepted = int(after.imagesCompleted - before.imagesCompleted);
        if (!waitForCalls(accepted))
            return false;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        figures.imagesPerSecond = accepted / elapsed;
        figures.refused = after.framesRefused - before.framesRefused;
        figures.offered = uint64_t(accepted) + figures.refused;
        return true;
    }

    // One geometry's images/s, page faults and CPU per image; false when
    // the images did not all reach the algorithm.
    bool measureGeometry(BenchCameraPoolFunc cameraPool, const BenchGeometry& g,
                         const std::vector<uint8_t>& band, BenchUsage& used)
    {
        CameraRecord* record = nullptr;
        IPoolCallback* pool = cameraPool(&record);
        if (!pool || !record)
            return false;
        // through the controller, as a host would: the pool keeps its own
        // copy of the height for the intake
        const int height = g.height;
        if (!m_core.ISetCameraHeight(QStringLiteral("bench"), &height))
            return false;
        CameraFrame frame;
        frame.record = record;
        frame.width = g.width;
        frame.lines = g.bandLines;
        frame.bitsPerPixel = 8;
        frame.format = PixelFormat::GRAY8;
        frame.data = band.data();

        g_recordLatency = false;
        // a quarter's worth first, so that the run measures the steady state
        const int warmUp = std::max(1, g.images / 4);
        const int total = warmUp + g.images;
        g_calls = 0;
        g_recorded = 0;
        std::atomic<bool> measuring{false};
        BenchUsage start;
        std::thread camera([&] {
            for (int i = 0; i < total; ++i) {
                if (i - g_recorded.load(std::memory_order_acquire) >= kInFlight) {
                    std::unique_lock<std::mutex> lock(g_doneMutex);
                    g_done.wait(lock, [i] {
                        return i - g_recorded.load(std::memory_order_acquire) < kInFlight;
                    });
                }
                if (i == warmUp) {
                    start = BenchUsage::now();
                    measuring = true;
                }
                for (int b = 0; b < g.bands(); ++b)
                    pool->IPushCameraData(&frame);
            }
        });
        const bool allSeen = waitForCalls(total);
        const BenchUsage end = BenchUsage::now();
        camera.join();
        used = end - start;
        return allSeen && measuring;
    }

private:
    CCoreCtrl m_core;
    std::vector<ztThread*> m_plainWorkers;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    // Loaded here to reach their steering exports; the library loads the
    // same files through its search, which looks in their folders first.
    benchPluginDirsFirst(ZT_BENCH_PLUGIN_DIRS);
    QLibrary algorithm(QStringLiteral(ZT_BENCH_ALGORITHM));
    QLibrary camera(QStringLiteral(ZT_BENCH_CAMERA));
    if (!algorithm.load() || !camera.load()) {
        std::fprintf(stderr, "cannot load the bench plug-ins: %s %s\n", qPrintable(algorithm.errorString()),
                     qPrintable(camera.errorString()));
        return 1;
    }
    const auto setProbe = reinterpret_cast<BenchSetProbeFunc>(algorithm.resolve(BenchSetProbeName));
    const auto cameraPool = reinterpret_cast<BenchCameraPoolFunc>(camera.resolve(BenchCameraPoolName));
    if (!setProbe || !cameraPool)
        return 1;
    setProbe(probe);
    // stamps every image with the moment the pool queues it
    ztCallBackFunc::instance()->setImageVariantFunc([](int) { return QVariant(nowNs()); });

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()) || !QDir().mkpath(QStringLiteral("config")))
        return 1;
    QFile cameras(QStringLiteral("config/camera.json"));
    if (!cameras.open(QIODevice::WriteOnly))
        return 1;
    cameras.write(QByteArray(R"({"devices": {"bench": {"id": 1, "height": 0, "format": "GRAY8", "type": )")
                  + QByteArray::number(BenchCameraType) + "}}}");
    cameras.close();

    std::printf("null algorithm, %dx%d GRAY8 images, %d logical processors\n", kWidth, kHeight,
                logicalProcessorCount());
    std::printf("%-26s %7s %12s %12s %11s %16s\n", "case", "workers", "p50 ms", "p99 ms", "images/s",
                "refused/offered");
    const int several = std::max(2, std::min(4, logicalProcessorCount()));
    bool ok = true;
    for (int workers : {1, several}) {
        for (bool wake : {false, true}) {
            Figures figures;
            {
                writeCoreSettings(workers);
                Case run(workers, wake);
                if (!run.measure(cameraPool, figures)) {
                    std::fprintf(stderr, "case with %d workers did not finish\n", workers);
                    ok = false;
                    continue;
                }
            }
            std::printf("%-26s %7d %12.3f %12.3f %11.0f %8llu/%-7llu\n",
                        wake ? "after (woken on queue)" : "before (25 ms pause only)", workers, figures.p50,
                        figures.p99, figures.imagesPerSecond, static_cast<unsigned long long>(figures.refused),
                        static_cast<unsigned long long>(figures.offered));
        }
    }

    // Side by side: the library's rounds and GStreamer's take turns, so that
    // both see the same machine; the medians are shown.
    GstReference reference;
    if (!reference.usable()) {
        std::fprintf(stderr, "no GStreamer reference: %s\n", reference.error().c_str());
        ok = false;
    }
    std::printf("\nnull algorithm, one camera, at most %d images on their way, %d rounds each "
                "taking turns, medians\n",
                kInFlight, rounds);
    std::printf("  ztCoreCtrl: %d workers woken on queue; GStreamer: appsrc ! queue ! appsink, a "
                "%d-buffer pool\n",
                several, kInFlight);
    std::printf("%-28s %-10s %9s %8s %11s %11s %10s %8s\n", "GRAY8 geometry", "", "images/s",
                "ratio", "faults/img", "CPU ms/img", "allocated", "reused");
    writeCoreSettings(several);
    Case run(several, true);
    std::vector<uint8_t> band;
    for (const BenchGeometry& g : BenchGeometries) {
        band.assign(g.bandBytes(), 0x5a);
        std::vector<BenchUsage> ours;
        std::vector<BenchUsage> theirs;
        for (int r = 0; r < rounds; ++r) {
            BenchUsage used;
            if (!run.measureGeometry(cameraPool, g, band, used)) {
                std::fprintf(stderr, "%s did not finish\n", g.name);
                ok = false;
                break;
            }
            ours.push_back(used);
            if (reference.usable()) {
                if (!reference.measure(g, band, kInFlight, used)) {
                    std::fprintf(stderr, "GStreamer, %s: %s\n", g.name, reference.error().c_str());
                    ok = false;
                    break;
                }
                theirs.push_back(used);
            }
        }
        if (ours.empty())
            continue;
        const Median zt(ours, g.images);
        std::printf("%-28s %-10s %9.0f %8s %11.1f %11.3f %10.0f %8.0f\n", g.name, "ztCoreCtrl",
                    zt.imagesPerSecond, "", zt.faultsPerImage, zt.cpuMsPerImage, zt.allocated,
                    zt.reused);
        if (theirs.empty())
            continue;
        const Median gst(theirs, g.images);
        // each round against the one right after it, so that a slow spell
        // of the machine weighs on both
        std::vector<double> ratios;
        for (size_t r = 0; r < theirs.size(); ++r)
            ratios.push_back(theirs[r].wall / ours[r].wall);
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-28s %-10s %9.0f %8.2f %11.1f %11.3f\n", "", "GStreamer", gst.imagesPerSecond,
                    ratios[ratios.size() / 2], gst.faultsPerImage, gst.cpuMsPerImage);
    }
    return ok ? 0 : 1;
}
