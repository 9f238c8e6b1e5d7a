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
// Sleeping workers: a 2048x2048 camera at 100 images/s, every worker asleep
// when its image comes; the time from the end of each push to the algorithm
// call, beside a plain hand-off between two threads through a mutex and a
// condition variable (the producer copies the same frame, sets a flag and
// notifies; the consumer waits for the flag), the two taking turns round by
// round.
//
// Full speed: the same camera pushing its next image as soon as fewer than 4
// are on their way; the time from the start of each push to the algorithm
// call, less the median time of a plain memcpy of the same frame into
// memory already written, measured between the rounds.
//
// Then, with the controller's workers only and a ShowImageFunc registered
// (every real host has one: a display is posted for every image), images/s
// by geometry, side by side
// with GStreamer's appsrc ! queue ! appsink copying each image into a
// buffer pool (GstReference): the camera pushes its next image (whole, or in
// bands) as soon as fewer than 4 of its images are on their way, the pace of
// a camera the pipeline keeps up with, which keeps at most a few 64 MiB
// images alive; GStreamer's producer waits for one of 4 pool buffers alike.
// The two take turns, round by round. Per image: CPU time and page faults
// of the whole process (camera, workers, host's event loop, sleeping in it
// between deliveries, showing the displays); the image memory pool's blocks
// allocated and reused.
// The ratio is the median of each round's images/s over the GStreamer round
// right after it; the lowest round's ratio is shown beside it.
//
// With --loaded, a busy process of its own on every logical processor for
// the whole run (at the same priority), as another program on the station
// would be.
//
//   bench_pipeline [rounds] [geometry] [--loaded]
//     rounds: default 3; geometry: only those whose name starts so (640x480)

#include "BenchPlugins.h"
#include "BenchUsage.h"
#include "GstReference.h"

#include "camera/CCameraPool.h"
#include "core/CCoreCtrl.h"
#include "core/ztCallBackFunc.h"
#include "processing/ztThread.h"
#include "util/ztPlatform.h"

#include <QByteArray>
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
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const int kLatencyImages = 400;
const int kBurst = 20;
const auto kBurstEvery = std::chrono::microseconds(500);
const int kThroughputMs = 1000;
const int kWidth = 64;
const int kHeight = 64;
const int kInFlight = 4;
// the sleeping workers' and the full-speed camera
const int kCameraSide = 2048;
const auto kSleepingEvery = std::chrono::milliseconds(10);
const int kSleepingImages = 150;
const int kFullSpeedImages = 2000;
const int kMemcpyRuns = 50;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the probe records, by the image's number in the camera's order (the
// host's ImageVariantFunc hands it out): when the pool queued the image and
// when the algorithm was called. Sized before each phase, written at one
// index by one thread each, read once every expected image has been seen.
std::vector<qint64> g_queuedNs;
std::vector<qint64> g_callNs;
std::atomic<int> g_sequence{0};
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

// Runs in the camera's thread as the pool queues an image.
QVariant numberImage(int)
{
    const int index = g_sequence.fetch_add(1);
    if (g_recordLatency.load() && index < int(g_queuedNs.size()))
        g_queuedNs[size_t(index)] = nowNs();
    return QVariant(index);
}

// Makes the probe record the next images, from number 0 on.
void startRecording(int images)
{
    g_queuedNs.assign(size_t(images), 0);
    g_callNs.assign(size_t(images), 0);
    g_sequence = 0;
    g_calls = 0;
    g_recorded = 0;
    g_recordLatency = true;
}

void probe(IImageObject* image)
{
    const int index = image->IGetVariant()->toInt();
    const qint64 now = nowNs();
    g_calls.fetch_add(1);
    if (g_recordLatency.load() && index >= 0 && index < int(g_callNs.size()))
        g_callNs[size_t(index)] = now;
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

// The median and 99th percentile of values, in the values' unit.
struct Percentiles
{
    explicit Percentiles(std::vector<double> values)
    {
        if (values.empty())
            return;
        std::sort(values.begin(), values.end());
        p50 = values[values.size() / 2];
        p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    }

    double p50 = 0;
    double p99 = 0;
};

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
        startRecording(kLatencyImages);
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
        std::vector<double> latencyMs;
        for (int i = 0; i < kLatencyImages; ++i)
            latencyMs.push_back(double(g_callNs[size_t(i)] - g_queuedNs[size_t(i)]) / 1e6);
        const Percentiles latency(latencyMs);
        figures.p50 = latency.p50;
        figures.p99 = latency.p99;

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

    // 2048x2048 whole frames at 100 images/s, every worker asleep at each
    // push: microseconds from the end of each push to the algorithm call.
    bool measureSleeping(BenchCameraPoolFunc cameraPool, const std::vector<uint8_t>& pixels,
                         std::vector<double>& us)
    {
        CameraFrame frame;
        IPoolCallback* pool = wholeFrames(cameraPool, pixels, frame);
        if (!pool)
            return false;
        std::vector<qint64> pushed(kSleepingImages, 0);
        startRecording(kSleepingImages);
        std::thread camera([&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kSleepingImages; ++i) {
                std::this_thread::sleep_until(start + (i + 1) * kSleepingEvery);
                pool->IPushCameraData(&frame);
                pushed[size_t(i)] = nowNs();
            }
        });
        const bool allSeen = waitForCalls(kSleepingImages);
        camera.join();
        g_recordLatency = false;
        for (int i = 0; i < kSleepingImages; ++i)
            us.push_back(double(g_callNs[size_t(i)] - pushed[size_t(i)]) / 1e3);
        return allSeen;
    }

    // The same camera at full speed, at most kInFlight images on their way:
    // microseconds from the start of each push to the algorithm call.
    bool measureFullSpeed(BenchCameraPoolFunc cameraPool, const std::vector<uint8_t>& pixels,
                          std::vector<double>& us)
    {
        CameraFrame frame;
        IPoolCallback* pool = wholeFrames(cameraPool, pixels, frame);
        if (!pool)
            return false;
        std::vector<qint64> pushed(kFullSpeedImages, 0);
        startRecording(kFullSpeedImages);
        std::thread camera([&] {
            for (int i = 0; i < kFullSpeedImages; ++i) {
                if (i - g_recorded.load(std::memory_order_acquire) >= kInFlight) {
                    std::unique_lock<std::mutex> lock(g_doneMutex);
                    g_done.wait(lock, [i] {
                        return i - g_recorded.load(std::memory_order_acquire) < kInFlight;
                    });
                }
                pushed[size_t(i)] = nowNs();
                pool->IPushCameraData(&frame);
            }
        });
        const bool allSeen = waitForCalls(kFullSpeedImages);
        camera.join();
        g_recordLatency = false;
        // the first tenth warms the pool and the caches
        for (int i = kFullSpeedImages / 10; i < kFullSpeedImages; ++i)
            us.push_back(double(g_callNs[size_t(i)] - pushed[size_t(i)]) / 1e3);
        return allSeen;
    }

private:
    // The bench camera's frame of kCameraSide² GRAY8 pixels, one frame an image.
    IPoolCallback* wholeFrames(BenchCameraPoolFunc cameraPool, const std::vector<uint8_t>& pixels,
                               CameraFrame& frame)
    {
        CameraRecord* record = nullptr;
        IPoolCallback* pool = cameraPool(&record);
        const int height = kCameraSide;
        if (!pool || !record || !m_core.ISetCameraHeight(QStringLiteral("bench"), &height))
            return nullptr;
        frame.record = record;
        frame.width = kCameraSide;
        frame.lines = kCameraSide;
        frame.bitsPerPixel = 8;
        frame.format = PixelFormat::GRAY8;
        frame.data = pixels.data();
        return pool;
    }

    CCoreCtrl m_core;
    std::vector<ztThread*> m_plainWorkers;
};

// The reference for the sleeping workers: the same frame copied, then handed
// from one thread to another through a flag under a mutex and a condition
// variable, at the same pace; microseconds from the end of the producer's
// notify to the consumer's return from its wait.
void measurePlainHandOff(const std::vector<uint8_t>& pixels, std::vector<double>& us)
{
    std::vector<uint8_t> destination(pixels.size(), 1);
    std::vector<qint64> handed(kSleepingImages, 0);
    std::vector<qint64> woken(kSleepingImages, 0);
    std::mutex mutex;
    std::condition_variable condition;
    int handedOver = 0;
    std::thread consumer([&] {
        for (int i = 0; i < kSleepingImages; ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [&handedOver, i] { return handedOver > i; });
            woken[size_t(i)] = nowNs();
        }
    });
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kSleepingImages; ++i) {
        std::this_thread::sleep_until(start + (i + 1) * kSleepingEvery);
        std::memcpy(destination.data(), pixels.data(), pixels.size());
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++handedOver;
        }
        condition.notify_one();
        handed[size_t(i)] = nowNs();
    }
    consumer.join();
    for (int i = 0; i < kSleepingImages; ++i)
        us.push_back(double(woken[size_t(i)] - handed[size_t(i)]) / 1e3);
}

// Keeps the compiler from dropping a copy nobody reads.
void keep(const void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

// Microseconds of each plain memcpy of the frame into memory already written.
void measureMemcpy(const std::vector<uint8_t>& pixels, std::vector<double>& us)
{
    static std::vector<uint8_t> destination(pixels.size(), 1);
    for (int i = 0; i < kMemcpyRuns; ++i) {
        const qint64 start = nowNs();
        std::memcpy(destination.data(), pixels.data(), pixels.size());
        keep(destination.data());
        us.push_back(double(nowNs() - start) / 1e3);
    }
}

// A process spinning on every logical processor, at this one's priority,
// until the benchmark ends (or dies: each child is killed with its parent).
class BusyProcessors
{
public:
    BusyProcessors()
    {
        const int parent = int(getpid());
        for (int i = 0; i < logicalProcessorCount(); ++i) {
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (int(getppid()) != parent)
                    _exit(0);
                volatile uint64_t spins = 0;
                for (;;)
                    ++spins;
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }

    ~BusyProcessors()
    {
        for (pid_t child : m_children)
            kill(child, SIGKILL);
        for (pid_t child : m_children)
            waitpid(child, nullptr, 0);
    }

    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

    size_t count() const { return m_children.size(); }

private:
    std::vector<pid_t> m_children;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    int rounds = 3;
    QByteArray only;
    bool loaded = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--loaded")
            loaded = true;
        else if (positional++ == 0)
            rounds = std::max(1, arg.toInt());
        else
            only = arg;
    }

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
    // numbers every image and stamps the moment the pool queues it
    ztCallBackFunc::instance()->setImageVariantFunc(numberImage);

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()) || !QDir().mkpath(QStringLiteral("config")))
        return 1;
    QFile cameras(QStringLiteral("config/camera.json"));
    if (!cameras.open(QIODevice::WriteOnly))
        return 1;
    cameras.write(QByteArray(R"({"devices": {"bench": {"id": 1, "height": 0, "format": "GRAY8", "type": )")
                  + QByteArray::number(BenchCameraType) + "}}}");
    cameras.close();

    std::unique_ptr<BusyProcessors> busy;
    if (loaded)
        busy.reset(new BusyProcessors);
    std::printf("%s\n", busy ? qPrintable(QStringLiteral("every logical processor loaded by a busy process "
                                                        "of its own (%1)").arg(busy->count()))
                             : "no load of its own");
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

    // Sleeping workers and full speed, with the default worker count (one
    // per logical processor), the plain references taking turns with them.
    {
        writeCoreSettings(0);
        Case run(0, true);
        const std::vector<uint8_t> pixels(size_t(kCameraSide) * kCameraSide, 0x5a);
        std::vector<double> sleeping;
        std::vector<double> plain;
        std::vector<double> fullSpeed;
        std::vector<double> copies;
        for (int r = 0; r < rounds && ok; ++r) {
            measurePlainHandOff(pixels, plain);
            measureMemcpy(pixels, copies);
            ok = run.measureSleeping(cameraPool, pixels, sleeping) &&
                run.measureFullSpeed(cameraPool, pixels, fullSpeed);
            measureMemcpy(pixels, copies);
        }
        if (!ok)
            std::fprintf(stderr, "the %dx%d camera's images did not all reach the algorithm\n",
                         kCameraSide, kCameraSide);
        const Percentiles ours(sleeping);
        const Percentiles theirs(plain);
        const Percentiles copy(copies);
        std::vector<double> beyond;
        for (double us : fullSpeed)
            beyond.push_back(us - copy.p50);
        const Percentiles full(fullSpeed);
        const Percentiles beyondCopy(beyond);
        std::printf("\n%dx%d GRAY8, one camera, %d workers, %d rounds, microseconds\n", kCameraSide,
                    kCameraSide, logicalProcessorCount(), rounds);
        std::printf("%-52s %9s %9s\n", "", "p50", "p99");
        std::printf("%-52s %9.1f %9.1f\n", "100 images/s, end of push to algorithm call", ours.p50,
                    ours.p99);
        std::printf("%-52s %9.1f %9.1f\n", "plain condition variable, notify to wake", theirs.p50,
                    theirs.p99);
        std::printf("%-52s %9.2f %9.2f\n", "ratio", theirs.p50 > 0 ? ours.p50 / theirs.p50 : 0.0,
                    theirs.p99 > 0 ? ours.p99 / theirs.p99 : 0.0);
        std::printf("%-52s %9.1f %9.1f\n", "full speed, start of push to algorithm call", full.p50,
                    full.p99);
        std::printf("%-52s %9.1f %9.1f\n", "plain memcpy of the frame", copy.p50, copy.p99);
        std::printf("%-52s %9.1f %9.1f\n", "full speed, beyond the memcpy's median", beyondCopy.p50,
                    beyondCopy.p99);
    }

    // Side by side: the library's rounds and GStreamer's take turns, so that
    // both see the same machine; the medians are shown. The host shows
    // images, as every real host does.
    ztCallBackFunc::instance()->setShowImageFunc([](const QString&, QImage) {});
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
    std::printf("  a ShowImageFunc registered: a display posted for every image\n");
    std::printf("%-28s %-10s %9s %8s %8s %11s %11s %10s %8s\n", "GRAY8 geometry", "", "images/s",
                "ratio", "lowest", "faults/img", "CPU ms/img", "allocated", "reused");
    writeCoreSettings(several);
    Case run(several, true);
    std::vector<uint8_t> band;
    for (const BenchGeometry& g : BenchGeometries) {
        if (!QByteArray(g.name).startsWith(only))
            continue;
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
        std::printf("%-28s %-10s %9.0f %8s %8s %11.1f %11.3f %10.0f %8.0f\n", g.name, "ztCoreCtrl",
                    zt.imagesPerSecond, "", "", zt.faultsPerImage, zt.cpuMsPerImage, zt.allocated,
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
        std::printf("%-28s %-10s %9.0f %8.2f %8.2f %11.1f %11.3f\n", "", "GStreamer", gst.imagesPerSecond,
                    ratios[ratios.size() / 2], ratios.front(), gst.faultsPerImage, gst.cpuMsPerImage);
    }
    return ok ? 0 : 1;
}
