// Measures the sample algorithm alone, on one core, on the images the demo's
// two virtual cameras make (1280×960 and 4096×1024 GRAY8, the same synthetic
// web and injected defects): milliseconds and page faults per image, and what
// it found against where the camera put its defects. Then the demo's mix on
// one algorithm object, as a worker of the demo sees it: three area images
// (30 a second) to each line-scan image (10 a second), in turn.
//
//   bench_algorithm [PLUGIN] [--findings FILE]
//
// PLUGIN: a libvxAlgorithm.so to measure instead of the one built beside this
//   program, such as an older build, for a before and after on the same images.
// --findings FILE: every image's defects, one line per image, to compare
//   what two builds found with diff.
//
// The settings are the demo's (examples/demo/config/algorithm.json). The
// process runs pinned to the core it started on; the plug-in keeps OpenCV to
// one thread itself.

#include "AlgorithmWorkers.h"
#include "VirtualDefects.h"
#include "VirtualSettings.h"
#include "WebPattern.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QRect>
#include <QTextStream>
#include <QVariantList>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each image is inspected this many times at least, and the rounds go on
// until the geometry has run this long.
const int kMinRounds = 3;
const double kMinSeconds = 3;
const int kImages = 40;

// The two cameras of examples/demo/config: camera.json and their camera files.
struct Geometry
{
    const char* name;
    int width;
    int height;
    uint32_t seed;
    double defectRate;
};

const Geometry Geometries[] = {
    {"area", 1280, 960, 1, 0.5},
    {"linescan", 4096, 1024, 2, 0.8},
};

// A boxed defect counts as at an injected one this close to it: a dark blob
// pulls the local background down, so the web beside it can read as a small
// bright spot.
const int kHaloPixels = 8;

QImage renderImage(const WebPattern& pattern, const Geometry& geometry, int imageNo)
{
    QImage image(geometry.width, geometry.height, QImage::Format_Indexed8);
    std::vector<uint8_t> pixels(size_t(geometry.width) * geometry.height);
    pattern.render(imageNo, geometry.height, PixelFormat::GRAY8, VirtualSettings::brightness(0, 0),
                   geometry.defectRate, pixels.data());
    for (int y = 0; y < geometry.height; ++y)
        std::copy_n(&pixels[size_t(y) * geometry.width], geometry.width, image.scanLine(y));
    return image;
}

// What one image's result holds against what the camera injected.
struct Tally
{
    int injected = 0;
    int found = 0;     // injected defects with a box around their centre
    int elsewhere = 0; // boxes not at any injected defect
    int defects = 0;
};

QList<QRect> boxes(const QVariantMap& result)
{
    QList<QRect> list;
    for (const QVariant& entry : result.value(QStringLiteral("defects")).toList()) {
        const QVariantMap d = entry.toMap();
        list.append(QRect(d.value("x").toInt(), d.value("y").toInt(), d.value("width").toInt(),
                          d.value("height").toInt()));
    }
    return list;
}

void tally(const QVariantMap& result, const std::vector<VirtualDefect>& injected, Tally& sum)
{
    const QList<QRect> found = boxes(result);
    sum.defects += result.value(QStringLiteral("defect_count")).toInt();
    sum.injected += int(injected.size());
    for (const VirtualDefect& d : injected) {
        if (std::any_of(found.begin(), found.end(), [&d](const QRect& box) { return box.contains(d.x, d.y); }))
            ++sum.found;
    }
    for (const QRect& box : found) {
        const bool near = std::any_of(injected.begin(), injected.end(), [&box](const VirtualDefect& d) {
            const int reach = d.radius + kHaloPixels;
            return QRect(d.x - reach, d.y - reach, 2 * reach + 1, 2 * reach + 1).intersects(box);
        });
        if (!near)
            ++sum.elsewhere;
    }
}

QString findingsLine(const char* geometry, int imageNo, const QVariantMap& result)
{
    QString line = QStringLiteral("%1 %2 %3:").arg(QLatin1String(geometry)).arg(imageNo).arg(
        result.value(QStringLiteral("defect_count")).toInt());
    for (const QVariant& entry : result.value(QStringLiteral("defects")).toList()) {
        const QVariantMap d = entry.toMap();
        line += QStringLiteral(" %1@%2,%3,%4x%5/%6")
                    .arg(d.value("kind").toString())
                    .arg(d.value("x").toInt())
                    .arg(d.value("y").toInt())
                    .arg(d.value("width").toInt())
                    .arg(d.value("height").toInt())
                    .arg(d.value("area").toInt());
    }
    return line;
}

long minorFaults()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Runs the images through the algorithm in rounds until the least rounds and
// time have passed: ms per image on average and in the best round, page
// faults per image.
struct Timing
{
    double ms = 0;
    double bestMs = 0;
    double faults = 0;
};

Timing timeRounds(IAlgorithm* algorithm, std::vector<WorkerImage*>& images)
{
    double best = 1e9;
    double total = 0;
    int rounds = 0;
    const long faults = minorFaults();
    while (rounds < kMinRounds || total < kMinSeconds) {
        const Clock::time_point start = Clock::now();
        for (WorkerImage* image : images)
            algorithm->IProcessImage(image);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
        total += seconds;
        ++rounds;
    }
    Timing t;
    t.ms = total * 1000 / (rounds * images.size());
    t.bestMs = best * 1000 / images.size();
    t.faults = double(minorFaults() - faults) / (rounds * images.size());
    return t;
}

bool pinToThisCore()
{
    const int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return cpu >= 0 && sched_setaffinity(0, sizeof(set), &set) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString plugin = QStringLiteral(ZT_BENCH_VXALGORITHM);
    QString findingsPath;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--findings") && i + 1 < arguments.size())
            findingsPath = arguments.at(++i);
        else if (!arguments.at(i).startsWith(QLatin1Char('-')))
            plugin = arguments.at(i);
        else {
            std::fprintf(stderr, "usage: bench_algorithm [PLUGIN] [--findings FILE]\n");
            return 1;
        }
    }
    plugin = QFileInfo(plugin).absoluteFilePath();

    QLibrary library(plugin);
    const auto create = reinterpret_cast<AlgorithmCreateFunc>(library.resolve("Algorithm_Create"));
    const auto destroy = reinterpret_cast<AlgorithmDeleteFunc>(library.resolve("Algorithm_Delete"));
    if (!create || !destroy) {
        std::fprintf(stderr, "bench_algorithm: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    if (!pinToThisCore())
        std::fprintf(stderr, "bench_algorithm: could not pin to one core, figures may be off\n");
    // the algorithm reads its settings from ./config/algorithm.json when made
    QDir::setCurrent(QStringLiteral(ZT_DEMO_DIR));
    IAlgorithm* algorithm = create();
    if (!algorithm) {
        std::fprintf(stderr, "bench_algorithm: Algorithm_Create returned no algorithm\n");
        return 1;
    }

    QFile findingsFile(findingsPath);
    QTextStream findings(&findingsFile);
    if (!findingsPath.isEmpty() && !findingsFile.open(QIODevice::WriteOnly | QIODevice::Text)) {
        std::fprintf(stderr, "bench_algorithm: cannot write %s\n", qPrintable(findingsPath));
        return 1;
    }

    std::printf("%s\n%d images per geometry, demo settings, one core\n\n", qPrintable(plugin), kImages);
    std::printf("%-9s %10s %10s %10s %9s  %s\n", "geometry", "size", "ms/image", "best ms", "faults", "findings");
    // each geometry's images, kept for the mix
    std::vector<std::vector<WorkerImage>> rendered;
    for (const Geometry& geometry : Geometries) {
        WebPattern pattern;
        pattern.reset(geometry.width, geometry.seed);
        rendered.emplace_back();
        std::vector<WorkerImage>& images = rendered.back();
        for (int n = 0; n < kImages; ++n)
            images.emplace_back(renderImage(pattern, geometry, n));

        Tally sum;
        for (int n = 0; n < kImages; ++n) {
            algorithm->IProcessImage(&images[size_t(n)]);
            const QVariantMap& result = images[size_t(n)].result();
            tally(result, virtualDefects(geometry.seed, n, geometry.width, geometry.height, geometry.defectRate),
                  sum);
            if (findingsFile.isOpen())
                findings << findingsLine(geometry.name, n, result) << '\n';
        }

        std::vector<WorkerImage*> order;
        for (WorkerImage& image : images)
            order.push_back(&image);
        const Timing t = timeRounds(algorithm, order);
        std::printf("%-9s %4dx%-5d %10.2f %10.2f %9.1f  %d/%d injected found, %d boxes elsewhere, %d defects\n",
                    geometry.name, geometry.width, geometry.height, t.ms, t.bestMs, t.faults, sum.found,
                    sum.injected, sum.elsewhere, sum.defects);
    }
    // the demo's mix: area, area, area, line-scan, ...
    std::vector<WorkerImage*> mix;
    for (int n = 0; n < kImages; ++n) {
        mix.push_back(&rendered[0][size_t(n)]);
        if (n % 3 == 2)
            mix.push_back(&rendered[1][size_t(n / 3)]);
    }
    const Timing t = timeRounds(algorithm, mix);
    std::printf("%-9s %10s %10.2f %10.2f %9.1f  3 area images to 1 line-scan image\n", "mix", "both", t.ms, t.bestMs,
                t.faults);
    destroy(algorithm);
    return 0;
}
