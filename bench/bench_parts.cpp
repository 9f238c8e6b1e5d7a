// One verdict per part from three cameras: three 640x480 GRAY8 cameras
// triggered together by one simulated photo-eye, through the library and the
// sample algorithm, their results put together by the hosts' part assembler
// as zthost does. Reports parts per second, the time from the trigger to the
// part's record (p50, p99), the parts put together wrongly (must be 0) and
// the process's CPU time per part.
//
//   bench_parts [seconds [parts per second]]     (default: 10 s at 1000/s)
//
// Each camera has a thread of its own that sleeps until the trigger's
// instant and pushes its frame with the trigger's count, as a camera wired
// to the photo-eye would. The results are matched twice, by trigger count
// (exact) and by arrival time (window 0.45 ms), to show what each gets.
#include "CPartAssembler.h"
#include "ICoreCtrl.h"
#include "BenchPlugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

const int Width = 640;
const int Height = 480;
const QStringList Cameras{QStringLiteral("top"), QStringLiteral("side"), QStringLiteral("bottom")};

// Debug and info messages are dropped; warnings and worse go to stderr, so the table on stdout
// stays whole.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// User plus system time of all the process's threads since it started; only the difference of two
// readings says anything about the run.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sleeps to an absolute instant, so an interrupted sleep is repeated with the same deadline and
// does not grow longer. An instant already past returns at once. 1,234,567 µs becomes 1 s and
// 234,567,000 ns.
void sleepUntilUs(int64_t monotonicUs)
{
    timespec at{};
    at.tv_sec = time_t(monotonicUs / 1000000);
    at.tv_nsec = long(monotonicUs % 1000000) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

// A textured web the sample algorithm finds nothing on, and the same with a
// bright spot, which it calls NG.
std::vector<uint8_t> web(bool withDefect)
{
    std::vector<uint8_t> pixels(size_t(Width) * Height);
    // The fixed seed gives both webs the same grain of 110 to 130, so they differ in the 8x8
    // square alone.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> grain(110, 130);
    for (uint8_t& p : pixels)
        p = uint8_t(grain(random));
    if (withDefect) {
        for (int y = 200; y < 208; ++y) {
            for (int x = 300; x < 308; ++x)
                pixels[size_t(y) * Width + size_t(x)] = 250;
        }
    }
    return pixels;
}

// Nearest rank, p from 0 to 1; values come by copy because they are sorted here. Of 100 values, p
// = 0.99 gives 0.99 * 99 + 0.5 = 98.51, so index 98. An empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// What one assembler made of the run.
struct Tally
{
    int64_t parts = 0;
    int64_t incomplete = 0;
    int64_t misgrouped = 0; // a part holding images of more than one trigger
    // One entry for each part whose images share one trigger count above 0, so it can hold fewer
    // entries than parts.
    std::vector<double> latencyMs;
    int64_t lastRecordUs = 0;
};

// Both assemblers' callbacks end here, each with its own tally. epochUs and periodUs must be those
// the camera threads use, since the trigger's instant is worked out again from its count.
void count(Tally& tally, const PartRecord& record, int64_t epochUs, double periodUs)
{
    ++tally.parts;
    if (!record.complete)
        ++tally.incomplete;
    int64_t trigger = -1;
    bool mixed = false;
    for (const PartRecord::Camera& camera : record.cameras) {
        if (camera.state != QLatin1String("result"))
            continue;
        // A result without these keys reads as count 0: such a part can still be found mixed, but
        // gets no latency when all its counts are 0.
        const int64_t count = camera.result.value(QStringLiteral("frame")).toMap().value(QStringLiteral("device"))
                                  .toMap().value(QStringLiteral("trigger_count")).toLongLong();
        // Comparing each count with the one before is enough, because mixed is never reset: 7, 7,
        // 8 is caught at the third camera.
        if (trigger >= 0 && count != trigger)
            mixed = true;
        trigger = count;
    }
    if (mixed)
        ++tally.misgrouped;
    const int64_t now = CPartAssembler::monotonicNowUs();
    tally.lastRecordUs = now;
    // A mixed part has no single trigger to measure from. With a period of 1000 µs, trigger 5 is
    // due at epoch + 5000; a record at epoch + 6200 gives 1.2 ms.
    if (!mixed && trigger > 0)
        tally.latencyMs.push_back(double(now - epochUs - int64_t(double(trigger) * periodUs)) / 1000.0);
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    // atof gives 0 for text that is no number, which the limits turn into 0.5 s here and 1 part/s
    // below.
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 10;
    const double rate = argc > 2 ? std::clamp(std::atof(argv[2]), 1.0, 5000.0) : 1000;
    const int64_t parts = int64_t(std::llround(seconds * rate));
    const double periodUs = 1e6 / rate;

    // the sample algorithm's folder and the camera's
    benchPluginDirsFirst(ZT_BENCH_PLUGIN_DIRS);
    QLibrary algorithm(QStringLiteral(ZT_BENCH_VXALGORITHM));
    QLibrary camera(QStringLiteral(ZT_BENCH_CAMERA));
    if (!algorithm.load() || !camera.load()) {
        std::fprintf(stderr, "cannot load the plug-ins: %s %s\n", qPrintable(algorithm.errorString()),
                     qPrintable(camera.errorString()));
        return 1;
    }
    const auto cameraPool = reinterpret_cast<BenchCameraPoolOfFunc>(camera.resolve(BenchCameraPoolOfName));
    if (!cameraPool)
        return 1;

    // The working directory moves to a temporary one, so the relative config paths below touch no
    // other settings there. The files are written before the controller is made.
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()) || !QDir().mkpath(QStringLiteral("config")))
        return 1;
    QByteArray devices;
    for (int i = 0; i < Cameras.size(); ++i)
        devices += (i ? ", " : "") + QStringLiteral(R"("%1": {"id": %2, "type": %3, "width": %4, "height": %5, "format": "GRAY8"})")
                                         .arg(Cameras.at(i)).arg(i + 1).arg(BenchCameraType).arg(Width).arg(Height)
                                         .toUtf8();
    // Opened after the change of directory, so ZT_DEMO_DIR has to be an absolute path.
    QFile demoAlgorithm(QStringLiteral(ZT_DEMO_DIR "/config/algorithm.json"));
    if (!writeFile(QStringLiteral("config/camera.json"), "{\"devices\": {" + devices + "}}")
        || !demoAlgorithm.open(QIODevice::ReadOnly)
        || !writeFile(QStringLiteral("config/algorithm.json"), demoAlgorithm.readAll()))
        return 1;

    // The assemblers' callbacks hold this by reference; its real value is set below, before any
    // camera thread starts.
    int64_t epochUs = 0;
    Tally byTrigger;
    Tally byTime;
    PartDefinition definition;
    definition.name = QStringLiteral("tray");
    definition.cameras = Cameras;
    CPartAssembler triggerParts(definition, [&](const PartRecord& r) { count(byTrigger, r, epochUs, periodUs); });
    definition.match = PartDefinition::Match::Time;
    // The window follows the rate: 0.45 ms at 1000 parts/s, 0.9 ms at 500. It stays under half a
    // period.
    definition.windowMs = 0.45 * periodUs / 1000.0;
    CPartAssembler timeParts(definition, [&](const PartRecord& r) { count(byTime, r, epochUs, periodUs); });

    ICoreCtrl* core = Lib_CoreCtrl_Init();
    int64_t results = 0;
    core->ISetAlgorithmResultFunc([&](const QString& key, const QVariantMap& map) {
        ++results;
        // One clock reading serves both assemblers, so they judge the same result by the same
        // arrival time.
        const int64_t now = CPartAssembler::monotonicNowUs();
        triggerParts.offer(key, map, results, now);
        timeParts.offer(key, map, results, now);
    });
    const int workers = core->IStart();

    std::vector<IPoolCallback*> pools;
    std::vector<CameraRecord*> records;
    // Ids run from 1 as in camera.json above, so pools[c] and records[c] belong to Cameras[c].
    for (int id = 1; id <= Cameras.size(); ++id) {
        CameraRecord* record = nullptr;
        IPoolCallback* pool = cameraPool(id, &record);
        if (!pool || !record) {
            std::fprintf(stderr, "camera %d was not made\n", id);
            return 1;
        }
        pools.push_back(pool);
        records.push_back(record);
    }
    const std::vector<uint8_t> plain = web(false);
    // Camera index 0 pushes this at triggers 50, 100 and so on, index 1 at 1, 51, index 2 at 2,
    // 52, so no part holds two spotted images.
    const std::vector<uint8_t> spotted = web(true);

    std::printf("%d cameras %dx%d GRAY8 triggered together, %.0f parts/s for %.1f s, the sample algorithm on %d "
                "workers, %u logical processors\n",
                int(Cameras.size()), Width, Height, rate, seconds, workers, std::thread::hardware_concurrency());
    std::atomic<int64_t> refused{0};
    // The 200 ms let the camera threads start and fall asleep before the first trigger, which is
    // due one period after the epoch.
    epochUs = CPartAssembler::monotonicNowUs() + 200'000;
    const double cpuBefore = cpuSeconds();
    std::vector<std::thread> eyes;
    for (size_t c = 0; c < pools.size(); ++c) {
        // c is captured by value because the loop changes it while the threads run; each thread
        // has its own info and frame.
        eyes.emplace_back([&, c] {
            CameraFrameInfo info;
            CameraFrame frame;
            frame.record = records[c];
            frame.width = Width;
            frame.lines = Height;
            frame.bitsPerPixel = 8;
            frame.format = PixelFormat::GRAY8;
            for (int64_t n = 1; n <= parts; ++n) {
                // Worked out from n rather than added up, so rounding does not build up and a late
                // thread catches up by pushing without sleep.
                const int64_t at = epochUs + int64_t(double(n) * periodUs);
                sleepUntilUs(at);
                info.present = CameraFrameInfo::DeviceTimestamp | CameraFrameInfo::FrameId | CameraFrameInfo::Trigger
                               | CameraFrameInfo::TriggerCount;
                info.trigger = CameraFrameInfo::LineTrigger;
                info.triggerLine = 1;
                info.triggerCount = uint64_t(n);
                info.frameId = uint64_t(n);
                // The planned instant, not the moment the thread woke, so all three cameras carry
                // the same stamp for one trigger.
                info.deviceTimestampNs = uint64_t(at) * 1000;
                // one part in 50 has a spot, seen by one camera
                frame.data = n % 50 == int64_t(c) ? spotted.data() : plain.data();
                // Set anew before each push, because any other value afterwards counts as a
                // refusal and would otherwise be counted again next time.
                frame.frameNo = 1;
                CameraFrameInfo::attach(frame, &info);
                pools[c]->IPushCameraData(&frame);
                if (frame.frameNo != 1)
                    ++refused;
            }
        });
    }

    QEventLoop loop;
    QTimer poll;
    // Five seconds after the last trigger's instant, so lost images cannot keep the loop running
    // for ever.
    const int64_t giveUpUs = epochUs + int64_t(double(parts) * periodUs) + 5'000'000;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int64_t now = CPartAssembler::monotonicNowUs();
        triggerParts.expire(now);
        timeParts.expire(now);
        // Only the trigger assembler's count ends the run; the time assembler may still hold open
        // parts then.
        if (byTrigger.parts >= parts || now > giveUpUs)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    // The threads use the pools and pixels by reference, so they must end before the controller is
    // stopped and freed.
    for (std::thread& eye : eyes)
        eye.join();
    // Read after the last push and before the shutdown, which is not part of the cost per part.
    const double cpu = cpuSeconds() - cpuBefore;
    core->IStop();
    Lib_CoreCtrl_Free(core);
    // The controller is gone, so no more results are offered; records made here still enter the
    // tallies, hence the printing comes after.
    triggerParts.finish();
    timeParts.finish();

    // From the first trigger, at epoch + one period, to the trigger assembler's last record; both
    // rows are divided by it. 10,000 parts at 1000/s with the last record 2 ms after its trigger
    // give 10.001 s. Without a record it is negative and the rate prints as 0.
    const double spanS = double(byTrigger.lastRecordUs - epochUs - int64_t(periodUs)) / 1e6;
    std::printf("%-22s %8s %9s %10s %10s %11s %12s\n", "match", "parts", "parts/s", "p50 ms", "p99 ms", "incomplete",
                "mis-grouped");
    // The pairs hold references, so the latency lists are not copied.
    for (const auto& [name, tally] : {std::pair<const char*, const Tally&>{"trigger", byTrigger},
                                      std::pair<const char*, const Tally&>{"time (0.45 period)", byTime}}) {
        std::printf("%-22s %8lld %9.0f %10.3f %10.3f %11lld %12lld\n", name, static_cast<long long>(tally.parts),
                    spanS > 0 ? double(tally.parts) / spanS : 0.0, percentile(tally.latencyMs, 0.5),
                    percentile(tally.latencyMs, 0.99), static_cast<long long>(tally.incomplete),
                    static_cast<long long>(tally.misgrouped));
    }
    std::printf("results %lld of %lld images, frames refused %lld; CPU %.3f ms per part (the whole process)\n",
                static_cast<long long>(results), static_cast<long long>(parts * int64_t(Cameras.size())),
                static_cast<long long>(refused.load()), parts > 0 ? cpu * 1000.0 / double(parts) : 0.0);
    // Time matching does not affect the exit code: 0 needs exactly the expected parts by trigger
    // and none mixed, 2 means the run fell short, 1 above means it could not be set up.
    return byTrigger.misgrouped == 0 && byTrigger.parts == parts ? 0 : 2;
}
