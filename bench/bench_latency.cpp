// Exposure to result: the time from the device's stamp of a frame (the
// "frame" map's device timestamp) to its result in the host's thread, with
// the sample algorithm on the default workers, at 25 and at 400 frames/s,
// for the virtual camera and for Aravis's fake GigE camera, one camera at a
// time, 1024x768 GRAY8. For each: p50, p99 and max, and the median of each
// stage of the frame's way (device stamp to the library's arrival, arrival
// to the image complete, the queue, the algorithm, the delivery to the
// host's thread), from the "frame" map's stamps.
//
// The device clocks: the fake GigE camera stamps a frame with the host's
// UTC clock as it starts sending it, so its figure holds the frame's
// transfer; the virtual camera stamps it on a monotonic clock of its own as
// it pushes it, whose offset from the host's is learnt as the smallest gap
// from stamp to arrival over the run (a push is a few µs).
//
// Lists and opens GigE devices, so it runs only inside a private network
// namespace:
//
//   scripts/netns.sh build/normal/bench/bench_latency [seconds per run]     (default 40)
//
// Each run is a process of its own (the program runs itself with the
// seconds, "virtual" or "gige" and the frames/s).

#include "BenchFakeGige.h"
#include "BenchFrameLedger.h"
#include "BenchGigeStart.h"
#include "BenchStation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const int kWidth = 1024;
const int kHeight = 768;
const int kPacketSize = 8000;

// The camera's record for one run: the virtual camera (type 100) or the
// GigE one (120) on the first fake.
BenchStation::Camera cameraAt(bool gige, int fps)
{
    BenchStation::Camera c;
    c.key = QStringLiteral("camera");
    c.width = kWidth;
    c.height = kHeight;
    if (gige) {
        c.type = 120;
        c.cameraFile = QStringLiteral(R"({"device": "%1", "packet_size": %2, "frame_rate": %3, "buffers": 16, "features": {"GainRaw": 0, "ExposureTimeAbs": 1500}})")
                           .arg(BenchFakeGige::address(0))
                           .arg(kPacketSize)
                           .arg(fps)
                           .toUtf8();
    } else {
        c.type = 100;
        c.cameraFile = QStringLiteral(R"({"fps": %1, "defect_rate": 1, "seed": 1})").arg(fps).toUtf8();
    }
    return c;
}

double median(std::vector<double> v)
{
    return BenchPercentiles::of(v).p50;
}

// One run: frames in the measured seconds after a warm-up second, exposure to
// result and its stages, in ms.
bool run(bool gige, int fps, int seconds, const QByteArray& algorithmSettings)
{
    BenchStation station;
    if (!station.start({cameraAt(gige, fps)}, QByteArray(), algorithmSettings, size_t(fps + 10) * size_t(seconds + 2)))
        return false;
    BenchStation::runFor(1000);
    const int64_t measuredFrom = benchMonotonicNs();
    const long long before = station.results();
    QElapsedTimer timer;
    timer.start();
    BenchStation::runFor(seconds * 1000);
    const double elapsed = timer.elapsed() / 1000.0;
    const long long results = station.results() - before;
    const int workers = station.workers();
    station.stop();

    const BenchFrameLedger& ledger = *station.ledger(QStringLiteral("camera"));
    std::vector<BenchFrameSample> samples;
    for (const BenchFrameSample& s : ledger.samples) {
        if (s.seenMonotonicNs >= measuredFrom && s.seenMonotonicNs < measuredFrom + int64_t(seconds) * 1000000000)
            samples.push_back(s);
    }
    // the device's stamp on the host's monotonic clock, ns
    int64_t virtualOffset = INT64_MAX;
    for (const BenchFrameSample& s : samples)
        virtualOffset = std::min(virtualOffset, s.arrivalUs * 1000 - s.deviceNs);
    const auto exposed = [gige, virtualOffset](const BenchFrameSample& s) {
        return gige ? s.deviceNs - (s.seenUtcNs - s.seenMonotonicNs) : s.deviceNs + virtualOffset;
    };
    std::vector<double> total, toArrival, assembly, queue, algorithm, delivery;
    for (const BenchFrameSample& s : samples) {
        const int64_t at = exposed(s);
        total.push_back((s.seenMonotonicNs - at) / 1e6);
        toArrival.push_back((s.arrivalUs * 1000 - at) / 1e6);
        assembly.push_back((s.completeUs - s.arrivalUs) / 1e3);
        queue.push_back((s.takenUs - s.completeUs) / 1e3);
        algorithm.push_back((s.publishedUs - s.takenUs) / 1e3);
        delivery.push_back((s.seenMonotonicNs - s.publishedUs * 1000) / 1e6);
    }
    const BenchPercentiles p = BenchPercentiles::of(total);
    std::printf("%-8s %5d %8.1f %7lld %4lld %9.3f %9.3f %9.3f   %8.3f %8.3f %8.3f %8.3f %8.3f  %d\n",
                gige ? "gige" : "virtual", fps, results / elapsed, static_cast<long long>(samples.size()),
                ledger.lost(), p.p50, p.p99, p.max, median(toArrival), median(assembly), median(queue),
                median(algorithm), median(delivery), workers);
    std::fflush(stdout);
    return !samples.empty();
}

} // namespace

int main(int argc, char* argv[])
{
    // The library loads the camera plug-ins and the sample algorithm by name.
    benchUseLibraryPath("bench_latency", ZT_BENCH_LIBRARY_PATH, argv);
    QCoreApplication app(argc, argv);
    if (!benchInPrivateNetwork("bench_latency"))
        return 1;
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    if (argc > 3) {
        // one run, in a process of its own: the library keeps the camera
        // records it read for the process's life
        const bool gige = std::strcmp(argv[2], "gige") == 0;
        QFile settings(QStringLiteral(ZT_DEMO_DIR "/config/algorithm.json"));
        if (!settings.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_latency: cannot read %s\n", qPrintable(settings.fileName()));
            return 1;
        }
        BenchFakeGige fakes;
        if (gige && !fakes.start(1))
            return 1;
        return run(gige, std::max(1, std::atoi(argv[3])), seconds, settings.readAll()) ? 0 : 1;
    }

    std::printf("%dx%d GRAY8, one camera at a time, the sample algorithm on the default workers, %u logical "
                "processors, %d s a run after a warm-up second; ms\n",
                kWidth, kHeight, std::thread::hardware_concurrency(), seconds);
    std::printf("%-8s %5s %8s %7s %4s %9s %9s %9s   %8s %8s %8s %8s %8s  %s\n", "camera", "fps", "results/s",
                "frames", "lost", "p50", "p99", "max", "arrival", "assembly", "queue", "algo", "delivery", "workers");
    std::printf("%-8s %5s %8s %7s %4s %29s   %44s\n", "", "asked", "", "", "", "exposure to result",
                "stage medians: stamp to arrival, ..., to the host");
    std::fflush(stdout);
    bool ok = true;
    for (const char* camera : {"virtual", "gige"}) {
        for (const char* fps : {"25", "400"}) {
            QProcess one;
            one.setProcessChannelMode(QProcess::ForwardedChannels);
            one.start(QCoreApplication::applicationFilePath(),
                      {QString::number(seconds), QLatin1String(camera), QLatin1String(fps)});
            ok = one.waitForFinished(-1) && one.exitStatus() == QProcess::NormalExit && one.exitCode() == 0 && ok;
        }
    }
    return ok ? 0 : 1;
}
