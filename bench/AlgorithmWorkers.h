#ifndef ALGORITHMWORKERS_H
#define ALGORITHMWORKERS_H

// What the algorithm benchmarks share: an image object that lends an image
// to an algorithm plug-in as the library does (bench_algorithm too), and for
// bench_python and bench_onnx the demo's area images, a plug-in's exports,
// their arguments and worker threads that run images for a while.

#include "IAlgorithmPlugin.h"
#include "ICameraPlugin.h"
#include "VirtualSettings.h"
#include "WebPattern.h"

#include <QImage>
#include <QLibrary>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One GRAY8 image lent to an algorithm, as the library lends it. One thread.
class WorkerImage : public IImageObject
{
public:
    explicit WorkerImage(const QImage& image)
        : m_image(image)
    {
    }

    int IGetFormat() override { return PixelFormat::GRAY8; }
    uchar* IGetImageData(int& width, int& height, int& bitsPerPixel, int& bytesPerLine) override
    {
        width = m_image.width();
        height = m_image.height();
        bitsPerPixel = m_image.depth();
        bytesPerLine = m_image.bytesPerLine();
        return m_image.bits();
    }
    QImage IGetImage() override { return m_image; }
    void IPushResult(const QVariantMap& result) override { m_result = result; }
    QString IGetCameraKey() override { return QStringLiteral("bench"); }
    QVariant* IGetVariant() override { return &m_variant; }
    qint64 IGetTimestamp() override { return 0; }

    const QVariantMap& result() const { return m_result; }

private:
    QImage m_image;
    QVariant m_variant;
    QVariantMap m_result;
};

// count images of the demo's area camera: 1280×960 GRAY8, seed 1, 0.5
// defects an image (examples/demo/config).
inline std::vector<QImage> demoAreaImages(int count)
{
    const int width = 1280;
    const int height = 960;
    WebPattern pattern;
    pattern.reset(width, 1);
    std::vector<QImage> images;
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (int n = 0; n < count; ++n) {
        pattern.render(n, height, PixelFormat::GRAY8, VirtualSettings::brightness(0, 0), 0.5, pixels.data());
        QImage image(width, height, QImage::Format_Indexed8);
        for (int y = 0; y < height; ++y)
            std::copy_n(&pixels[size_t(y) * width], width, image.scanLine(y));
        images.push_back(image);
    }
    return images;
}

// The arguments [--seconds S] [WORKERS ...]: seconds per measurement (5
// without it) and the worker counts to measure (1, 4 and 15 without any).
// False for anything else.
inline bool readWorkerArguments(const QStringList& all, double& seconds, std::vector<int>& workerCounts)
{
    seconds = 5;
    workerCounts.clear();
    const QStringList arguments = all.mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        bool ok = false;
        if (arguments.at(i) == QLatin1String("--seconds") && i + 1 < arguments.size())
            seconds = arguments.at(++i).toDouble(&ok);
        else
            workerCounts.push_back(arguments.at(i).toInt(&ok));
        if (!ok || seconds <= 0 || (!workerCounts.empty() && workerCounts.back() < 1))
            return false;
    }
    if (workerCounts.empty())
        workerCounts = {1, 4, 15};
    return true;
}

// An algorithm plug-in's two exports, from the file at path.
struct AlgorithmExports
{
    AlgorithmCreateFunc create = nullptr;
    AlgorithmDeleteFunc destroy = nullptr;
    AlgorithmCreateWithFunc createWith = nullptr; // optional

    // False, with the loader's reason, when the file lacks them.
    bool load(QLibrary& library, QString& reason)
    {
        create = reinterpret_cast<AlgorithmCreateFunc>(library.resolve("Algorithm_Create"));
        destroy = reinterpret_cast<AlgorithmDeleteFunc>(library.resolve("Algorithm_Delete"));
        createWith = reinterpret_cast<AlgorithmCreateWithFunc>(library.resolve("Algorithm_CreateWith"));
        reason = library.errorString();
        return create && destroy;
    }
};

// What the workers did together.
struct WorkerRate
{
    double imagesPerSecond = 0; // over all workers
    double msPerImage = 0;      // a worker's time per image
    long images = 0;
};

// Runs workers threads for seconds. Each calls makeWorker in its own thread
// (an algorithm object is made in its worker's thread), runs one image
// untimed, waits for the others, then runs images in turn until the time is
// up. makeWorker's function is called from that thread only.
inline WorkerRate runWorkers(int workers, double seconds, const std::vector<QImage>& images,
                             const std::function<std::function<void(const QImage&)>()>& makeWorker)
{
    using Clock = std::chrono::steady_clock;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w]() {
            const std::function<void(const QImage&)> inspect = makeWorker();
            inspect(images[size_t(w) % images.size()]);
            ++ready;
            while (!go)
                std::this_thread::yield();
            long count = 0;
            for (size_t i = size_t(w); !stop; ++i, ++count)
                inspect(images[i % images.size()]);
            done += count;
        });
    }
    while (ready < workers)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Clock::time_point start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    WorkerRate rate;
    rate.images = done;
    rate.imagesPerSecond = double(done) / elapsed;
    rate.msPerImage = done ? elapsed * 1000 * workers / double(done) : 0;
    return rate;
}

// An algorithm plug-in's objects as runWorkers' workers: one made per
// worker thread (with Algorithm_CreateWith when a settings file is given),
// all destroyed once the workers have ended. Null objects make the run fail.
struct PluginWorkers
{
    AlgorithmExports exports;
    QByteArray settingsFile; // empty: Algorithm_Create
    std::vector<IAlgorithm*> made;
    std::atomic<bool> failed{false};
    std::mutex mutex; // guards made

    std::function<void(const QImage&)> operator()()
    {
        AlgorithmSettings settings{sizeof(AlgorithmSettings), 1, settingsFile.constData(), "", ""};
        IAlgorithm* algorithm =
            settingsFile.isEmpty() || !exports.createWith ? exports.create() : exports.createWith(&settings);
        if (!algorithm) {
            failed = true;
            return [](const QImage&) {};
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            made.push_back(algorithm);
        }
        return [algorithm](const QImage& image) {
            WorkerImage lent(image);
            algorithm->IProcessImage(&lent);
        };
    }
    void destroyAll()
    {
        for (IAlgorithm* algorithm : made)
            exports.destroy(algorithm);
        made.clear();
    }
};

#endif // ALGORITHMWORKERS_H
