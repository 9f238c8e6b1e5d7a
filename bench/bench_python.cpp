// Measures the Python algorithm against the C++ sample whose logic it
// mirrors: examples/python/defects.py through vxAlgorithm_python, and
// vxAlgorithm, on the demo's area images (1280×960 GRAY8), each worker with
// its own algorithm object made in its thread, as the library runs them:
// images/s over all workers and a worker's ms per image.
//
//   bench_python [--seconds S] [WORKERS ...]
//
// WORKERS: the worker counts to measure, 1 4 15 without any. S: seconds per
// measurement, 5 without it. The settings are the demo's for both.

#include "AlgorithmWorkers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Candidate
{
    const char* name;
    const char* path;
    const char* settingsFile; // empty: Algorithm_Create, ./config/<its own>.json
};

// The Python plug-in twice: with its default of 4 workers inside inspect at
// once, and with every worker let in.
const Candidate Candidates[] = {
    {"C++ vxAlgorithm", ZT_BENCH_VXALGORITHM, ""},
    {"Python, 4 inside", ZT_BENCH_PYTHON_ALGORITHM, ""},
    {"Python, all inside", ZT_BENCH_PYTHON_ALGORITHM, "config/python-all.json"},
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 0;
    std::vector<int> workerCounts;
    if (!readWorkerArguments(app.arguments(), seconds, workerCounts)) {
        std::fprintf(stderr, "usage: bench_python [--seconds S] [WORKERS ...]\n");
        return 1;
    }

    // Both read their settings from ./config when their objects are made.
    QTemporaryDir work;
    if (!work.isValid() || !QDir(work.path()).mkdir(QStringLiteral("config"))
        || !QFile::copy(QStringLiteral(ZT_DEMO_DIR "/config/algorithm.json"), work.filePath("config/algorithm.json"))) {
        std::fprintf(stderr, "bench_python: cannot make a working folder\n");
        return 1;
    }
    QFile python(work.filePath(QStringLiteral("config/python.json")));
    if (!python.open(QIODevice::WriteOnly)
        || python.write("{\"module\": \"defects\", \"path\": \"" ZT_PYTHON_EXAMPLES "\"}") < 0) {
        std::fprintf(stderr, "bench_python: cannot write %s\n", qPrintable(python.fileName()));
        return 1;
    }
    python.close();
    QFile pythonAll(work.filePath(QStringLiteral("config/python-all.json")));
    if (!pythonAll.open(QIODevice::WriteOnly)
        || pythonAll.write("{\"module\": \"defects\", \"path\": \"" ZT_PYTHON_EXAMPLES "\", \"parallel_calls\": 1024}")
               < 0) {
        std::fprintf(stderr, "bench_python: cannot write %s\n", qPrintable(pythonAll.fileName()));
        return 1;
    }
    pythonAll.close();
    QDir::setCurrent(work.path());

    const std::vector<QImage> images = demoAreaImages(16);
    std::printf("demo area images, 1280x960 GRAY8, %g s per row, %u processors\n\n", seconds,
                std::thread::hardware_concurrency());
    std::printf("%-18s %8s %10s %12s\n", "algorithm", "workers", "images/s", "ms/image");
    for (const Candidate& candidate : Candidates) {
        QLibrary library(QString::fromUtf8(candidate.path));
        PluginWorkers workers;
        workers.settingsFile = candidate.settingsFile;
        QString reason;
        if (!workers.exports.load(library, reason)) {
            std::fprintf(stderr, "bench_python: %s\n", qPrintable(reason));
            return 1;
        }
        for (int count : workerCounts) {
            const WorkerRate rate = runWorkers(count, seconds, images, std::ref(workers));
            workers.destroyAll();
            if (workers.failed) {
                std::fprintf(stderr, "bench_python: %s made no algorithm object\n", candidate.name);
                return 1;
            }
            std::printf("%-18s %8d %10.1f %12.2f\n", candidate.name, count, rate.imagesPerSecond, rate.msPerImage);
        }
    }
    return 0;
}
