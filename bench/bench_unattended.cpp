// A station left to run by itself: two virtual cameras and a GigE camera on
// Aravis's fake (run as a process of its own, arv-fake-gv-camera-0.8), the
// fake killed and started again every period seconds, for a run of the
// given length:
//
//   scripts/netns.sh build/normal/bench/bench_unattended [seconds, 600] [period, 30] [down, 2]
//
// For each loss: when the library said the camera was lost (after the kill),
// when it was Running again (after the fake's start), and the time down and
// the images lost as the library's line tells them. At the end: losses and
// returns, the longest return, images per camera, and the process's
// resident memory, threads and open descriptors a few seconds in, at their
// highest and at the end. Lists and opens GigE devices, so it runs only
// inside a private network namespace.

#include "ICoreCtrl.h"
#include "BenchFakeGige.h"
#include "BenchGigeStart.h"
#include "BenchStation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// What the process holds now.
struct Holdings
{
    long residentKiB = 0;
    long threads = 0;
    long descriptors = 0;
};

Holdings holdings()
{
    Holdings h;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                h.residentKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
            else if (line.startsWith("Threads:"))
                h.threads = line.mid(8).trimmed().toLong();
        }
    }
    h.descriptors = long(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
    return h;
}

// The library's lines about the GigE camera's gaps, from any thread.
std::mutex g_linesMutex;
QStringList g_backLines;
QtMessageHandler g_previous = nullptr;

void keepLines(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith(QLatin1String("Camera gige back after "))) {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        g_backLines.append(text);
    }
    g_previous(type, context, text);
}

bool writeWorkdir(const QTemporaryDir& dir)
{
    auto write = [&dir](const char* name, const QByteArray& content) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    return QDir(dir.path()).mkdir(QStringLiteral("config"))
        && write("config/corectrl.json", R"({"core_setting": {"image_threads": 2}})")
        && write("config/area.json", R"({"fps": 30})")
        && write("config/line.json", R"({"fps": 200, "band_lines": 64})")
        && write("config/gige.json", R"({"device": "127.0.0.1", "frame_rate": 30, "buffers": 8})")
        && write("config/camera.json", R"({"devices": {
            "area": {"id": 1, "type": 100, "width": 640, "height": 480, "format": "GRAY8", "camera_file": "config/area.json"},
            "line": {"id": 2, "type": 100, "width": 1024, "height": 512, "format": "GRAY8", "camera_file": "config/line.json"},
            "gige": {"id": 3, "type": 120, "width": 640, "height": 480, "format": "GRAY8", "camera_file": "config/gige.json"}}})");
}

struct Loss
{
    qint64 killedAt = 0;
    qint64 lostAt = -1;    // the library told the host
    qint64 startedAt = -1; // the fake runs again
    qint64 runningAt = -1; // Running again
    long residentKiB = 0;  // just before the kill
};

} // namespace

int main(int argc, char* argv[])
{
    // The library loads the plug-ins and the do-nothing algorithm by name.
    benchUseLibraryPath("bench_unattended", ZT_BENCH_LIBRARY_PATH, argv);
    QCoreApplication app(argc, argv);
    if (!benchInPrivateNetwork("bench_unattended"))
        return 1;
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    const int period = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
    const int downSeconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 2;

    QTemporaryDir dir;
    if (!dir.isValid() || !writeWorkdir(dir)) {
        std::fprintf(stderr, "bench_unattended: cannot write the working directory\n");
        return 1;
    }
    BenchFakeGige fake;
    if (!fake.start(1))
        return 1;
    g_previous = qInstallMessageHandler(keepLines);
    QDir::setCurrent(dir.path());

    QElapsedTimer clock;
    clock.start();
    std::vector<Loss> losses;
    QHash<QString, long long> shown;
    ICoreCtrl* core = Lib_CoreCtrl_Init();
    core->ISetImageVariantFunc([](int id) { return QVariant(id); });
    core->ISetShowImageFunc([&shown](const QString& key, QImage) { ++shown[key]; });
    core->ISetAlgorithmResultFunc([](const QString&, const QVariantMap&) {});
    core->ISetCameraStateFunc([&](const QString& key, int state, bool ok) {
        if (key != QLatin1String("gige") || losses.empty())
            return;
        Loss& loss = losses.back();
        if (state == CameraState::Running && !ok && loss.lostAt < 0)
            loss.lostAt = clock.elapsed();
        else if (state == CameraState::Running && ok && loss.runningAt < 0)
            loss.runningAt = clock.elapsed();
    });
    core->IStart();

    std::printf("%d s, the fake GigE camera killed every %d s and started again %d s later; two virtual cameras beside it\n",
                seconds, period, downSeconds);
    std::printf("%-5s %13s %14s %16s %14s  %s\n", "loss", "resident KiB", "told after ms", "Running after ms",
                "down s (told)", "images lost (told)");
    BenchStation::runFor(5000);
    const Holdings early = holdings();
    Holdings highest = early;
    const auto sample = [&highest] {
        const Holdings h = holdings();
        highest.residentKiB = std::max(highest.residentKiB, h.residentKiB);
        highest.threads = std::max(highest.threads, h.threads);
        highest.descriptors = std::max(highest.descriptors, h.descriptors);
    };
    qint64 nextKill = period * 1000;
    while (clock.elapsed() < seconds * 1000) {
        BenchStation::runFor(1000);
        sample();
        if (clock.elapsed() < nextKill || clock.elapsed() + (downSeconds + 5) * 1000 > seconds * 1000)
            continue;
        nextKill += period * 1000;
        Loss loss;
        loss.killedAt = clock.elapsed();
        loss.residentKiB = holdings().residentKiB;
        losses.push_back(loss);
        fake.kill(0);
        BenchStation::runFor(downSeconds * 1000);
        if (!fake.restart(0))
            break;
        losses.back().startedAt = clock.elapsed();
    }
    BenchStation::runFor(3000);
    const Holdings last = holdings();
    core->IStop();
    Lib_CoreCtrl_Free(core);
    fake.stop();
    qInstallMessageHandler(g_previous);

    const QRegularExpression told(QStringLiteral(R"(back after ([0-9.]+) s down \(.*\): (.*) - )"));
    QStringList lines;
    {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        lines = g_backLines;
    }
    int back = 0;
    int within2s = 0;
    qint64 longest = 0;
    for (size_t i = 0; i < losses.size(); ++i) {
        const Loss& l = losses[i];
        const QRegularExpressionMatch m = told.match(lines.value(int(i)));
        const qint64 afterReturn = l.runningAt >= 0 && l.startedAt >= 0 ? l.runningAt - l.startedAt : -1;
        if (afterReturn >= 0) {
            ++back;
            within2s += afterReturn <= 2000 ? 1 : 0;
            longest = std::max(longest, afterReturn);
        }
        std::printf("%-5zu %13ld %14lld %16lld %14s  %s\n", i + 1, l.residentKiB,
                    l.lostAt >= 0 ? l.lostAt - l.killedAt : -1LL,
                    afterReturn, m.hasMatch() ? qPrintable(m.captured(1)) : "-",
                    m.hasMatch() ? qPrintable(m.captured(2)) : "-");
    }
    std::printf("losses %zu, back %d, Running within 2 s of the fake's return %d, the longest %lld ms\n", losses.size(),
                back, within2s, longest);
    for (const char* key : {"area", "line", "gige"})
        std::printf("images shown, %s: %lld\n", key, shown.value(QLatin1String(key)));
    std::printf("%-12s %12s %8s %12s\n", "", "resident KiB", "threads", "descriptors");
    std::printf("%-12s %12ld %8ld %12ld\n", "after 5 s", early.residentKiB, early.threads, early.descriptors);
    std::printf("%-12s %12ld %8ld %12ld\n", "highest", highest.residentKiB, highest.threads, highest.descriptors);
    std::printf("%-12s %12ld %8ld %12ld\n", "at the end", last.residentKiB, last.threads, last.descriptors);
    return back == int(losses.size()) ? 0 : 1;
}
