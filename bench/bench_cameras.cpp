// Cameras per host: how many 1280x960 GRAY8 virtual cameras, each at 30
// images/s, one host keeps up with through the sample algorithm on the
// default workers (one per logical processor) before images are refused,
// and the CPU each camera costs. The count goes up (1, 2, 4, 8, 16, 24, 32,
// 48, 64, then by 32) until a count is not kept up with, then is halved
// between the last count kept up with and the first that was not, down to
// a step of 2 or 5 %.
//
// A count is kept up with when no frame was refused (the library's queue
// full, "Cache OverFlow") and the results came at 99 % of the images asked
// or more, over the measured seconds after a warm-up. For each count: the
// images/s asked and had, frames refused, the process's CPU per camera (in
// % of one core) and per image, the part of it on the workers (the sample
// algorithm and the library's work around it; the rest is the cameras'
// drawing of their webs and the host), the algorithm's median ms per image
// and the time from the camera's push to the result in the host's thread,
// p99.
//
//   build/normal/bench/bench_cameras [seconds per count [highest count]]     (default 10, 512)
//
// Each count is a process of its own (the program runs itself with
// --count N): the library keeps the camera records it read for the
// process's life.

#include "BenchFrameLedger.h"
#include "BenchPlugins.h"
#include "BenchStation.h"
#include "BenchThreadCpu.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const int kWidth = 1280;
const int kHeight = 960;
const int kFps = 30;
const int kWarmUpMs = 2000;

// exit statuses of one count's process
const int kKeptUp = 0;
const int kNotKeptUp = 3;

std::atomic<long long> g_refused{0};
QtMessageHandler g_previous = nullptr;

// Counts the library's refusals and lets the other lines through.
void countRefusals(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith(QLatin1String("Cache OverFlow"))) {
        ++g_refused;
        return;
    }
    if (type != QtDebugMsg && g_previous)
        g_previous(type, context, text);
}

// One count of cameras, in this process: prints its line; kKeptUp or kNotKeptUp.
int runCount(int cameras, int seconds, const QByteArray& algorithmSettings)
{
    g_previous = qInstallMessageHandler(countRefusals);
    std::vector<BenchStation::Camera> records;
    for (int c = 0; c < cameras; ++c) {
        BenchStation::Camera camera;
        camera.key = QStringLiteral("virtual%1").arg(c + 1);
        camera.type = 100;
        camera.width = kWidth;
        camera.height = kHeight;
        // each camera a web of its own
        camera.cameraFile = QStringLiteral(R"({"fps": %1, "defect_rate": 1, "seed": %2})").arg(kFps).arg(c + 1).toUtf8();
        records.push_back(camera);
    }
    BenchStation station;
    if (!station.start(records, QByteArray(), algorithmSettings, size_t(kFps) * size_t(seconds + 4)))
        return 1;
    BenchStation::runFor(kWarmUpMs);
    const long long refusedBefore = g_refused.load();
    const long long resultsBefore = station.results();
    const BenchThreadCpu cpuBefore = BenchThreadCpu::now();
    const int64_t from = benchMonotonicNs();
    BenchStation::runFor(seconds * 1000);
    const double elapsed = (benchMonotonicNs() - from) / 1e9;
    const BenchThreadCpu cpu = BenchThreadCpu::now() - cpuBefore;
    const long long results = station.results() - resultsBefore;
    const long long refused = g_refused.load() - refusedBefore;
    const int workers = station.workers();
    station.stop();
    qInstallMessageHandler(g_previous);

    std::vector<double> algorithm;
    std::vector<double> toResult;
    for (int c = 0; c < cameras; ++c) {
        for (const BenchFrameSample& s : station.ledger(records[size_t(c)].key)->samples) {
            if (s.seenMonotonicNs < from || s.seenMonotonicNs >= from + int64_t(elapsed * 1e9))
                continue;
            algorithm.push_back((s.publishedUs - s.takenUs) / 1e3);
            toResult.push_back((s.seenMonotonicNs - s.arrivalUs * 1000) / 1e6);
        }
    }
    const double asked = double(cameras) * kFps;
    const double had = results / elapsed;
    const double workersCpu = cpu.byName.value("QThread");
    const bool keptUp = refused == 0 && had >= 0.99 * asked;
    std::printf("%7d %8.0f %8.1f %8lld %9.1f %8.2f %8.1f %8.2f %9.2f  %-3s %d\n", cameras, asked, had, refused,
                100.0 * cpu.all / elapsed / cameras, results > 0 ? 1000.0 * cpu.all / results : 0.0,
                cpu.all > 0 ? 100.0 * workersCpu / cpu.all : 0.0, BenchPercentiles::of(algorithm).p50,
                BenchPercentiles::of(toResult).p99, keptUp ? "yes" : "no", workers);
    std::fflush(stdout);
    return keptUp ? kKeptUp : kNotKeptUp;
}

} // namespace

int main(int argc, char* argv[])
{
    // The library loads the virtual camera and the sample algorithm by name.
    benchPluginDirsFirst(ZT_BENCH_PLUGIN_DIRS);
    QCoreApplication app(argc, argv);
    const bool one = argc > 2 && std::strcmp(argv[1], "--count") == 0;
    const int seconds = std::max(1, std::atoi(argc > (one ? 3 : 1) ? argv[one ? 3 : 1] : "10"));
    if (one) {
        QFile settings(QStringLiteral(ZT_DEMO_DIR "/config/algorithm.json"));
        if (!settings.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_cameras: cannot read %s\n", qPrintable(settings.fileName()));
            return 1;
        }
        return runCount(std::max(1, std::atoi(argv[2])), seconds, settings.readAll());
    }
    const int highest = argc > 2 ? std::max(1, std::atoi(argv[2])) : 512;

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("%dx%d GRAY8 virtual cameras at %d images/s each, the sample algorithm on the default workers, %u "
                "logical processors, load average %.1f before; %d s a count after %d s\n",
                kWidth, kHeight, kFps, std::thread::hardware_concurrency(), load[0], seconds, kWarmUpMs / 1000);
    std::printf("%7s %8s %8s %8s %9s %8s %8s %8s %9s  %-3s %s\n", "cameras", "asked/s", "had/s", "refused",
                "CPU %/cam", "ms/image", "workers%", "algo ms", "p99 ms", "ok", "workers");
    std::fflush(stdout);
    const auto run = [seconds](int count) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--count"), QString::number(count), QString::number(seconds)});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit)
            return -1;
        return child.exitCode();
    };
    int keptUp = 0;
    int notKeptUp = 0;
    for (int count = 1; count <= highest;) {
        const int status = run(count);
        if (status == kKeptUp) {
            keptUp = count;
        } else if (status == kNotKeptUp) {
            notKeptUp = count;
            break;
        } else {
            return 1;
        }
        count = count < 8 ? count * 2 : count < 32 ? count + 8 : count < 64 ? count + 16 : count + 32;
    }
    while (notKeptUp > 0 && notKeptUp - keptUp > std::max(2, keptUp / 20)) {
        const int middle = (keptUp + notKeptUp) / 2;
        const int status = run(middle);
        if (status == kKeptUp)
            keptUp = middle;
        else if (status == kNotKeptUp)
            notKeptUp = middle;
        else
            return 1;
    }
    if (notKeptUp > 0)
        std::printf("kept up with %d cameras, not with %d\n", keptUp, notKeptUp);
    else
        std::printf("kept up with %d cameras, the most tried\n", keptUp);
    return 0;
}
