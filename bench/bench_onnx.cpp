// Measures the ONNX algorithm against the same model run by OpenCV's DNN in
// a plain loop: a small convolutional dark-spot model (two 3×3 convolutions,
// 8 channels between; tests/onnx/make_models.py writes it) on the demo's
// area images (1280×960 GRAY8). Each worker has its own network, made in its
// thread, as the plug-in's objects have. The plain loop makes the blob with
// cv::dnn::blobFromImage and runs forward(); the plug-in also thresholds the
// map into boxes and publishes them. Images/s over all workers and a
// worker's ms per image, and the plug-in's share of the plain loop's rate.
//
//   bench_onnx [--seconds S] [WORKERS ...]
//
// WORKERS: the worker counts to measure, 1 4 15 without any. S: seconds per
// measurement, 5 without it.

#include "AlgorithmWorkers.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

// The plain loop's worker: its own network, fed as OpenCV's samples feed one.
std::function<void(const QImage&)> plainWorker(const std::string& model)
{
    auto net = std::make_shared<cv::dnn::Net>(cv::dnn::readNetFromONNX(model));
    auto blob = std::make_shared<cv::Mat>();
    auto output = std::make_shared<cv::Mat>();
    return [net, blob, output](const QImage& image) {
        const cv::Mat grey(image.height(), image.width(), CV_8UC1, const_cast<uchar*>(image.constBits()),
                           size_t(image.bytesPerLine()));
        cv::dnn::blobFromImage(grey, *blob, 1.0 / 255, cv::Size(), cv::Scalar(), false, false, CV_32F);
        net->setInput(*blob);
        net->forward(*output);
    };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 0;
    std::vector<int> workerCounts;
    if (!readWorkerArguments(app.arguments(), seconds, workerCounts)) {
        std::fprintf(stderr, "usage: bench_onnx [--seconds S] [WORKERS ...]\n");
        return 1;
    }

    QTemporaryDir work;
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    if (work.isValid() && QDir(work.path()).mkdir(QStringLiteral("config")))
        python.start(QStringLiteral(ZT_PYTHON_EXECUTABLE), {QStringLiteral(ZT_ONNX_MAKE_MODELS), work.path()});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        std::fprintf(stderr, "bench_onnx: cannot write the model: %s\n", python.readAll().constData());
        return 1;
    }
    const QString model = work.filePath(QStringLiteral("smallconv.onnx"));
    QFile settings(work.filePath(QStringLiteral("config/onnx.json")));
    if (!settings.open(QIODevice::WriteOnly)
        || settings.write("{\"model\": \"" + model.toUtf8()
                          + "\", \"task\": \"anomaly\", \"threshold\": 0.1, \"min_area\": 4}")
               < 0) {
        std::fprintf(stderr, "bench_onnx: cannot write %s\n", qPrintable(settings.fileName()));
        return 1;
    }
    settings.close();
    QDir::setCurrent(work.path());

    QLibrary library(QStringLiteral(ZT_BENCH_ONNX_ALGORITHM));
    PluginWorkers plugin;
    QString reason;
    if (!plugin.exports.load(library, reason)) {
        std::fprintf(stderr, "bench_onnx: %s\n", qPrintable(reason));
        return 1;
    }
    // as the plug-in does: the workers are the parallelism
    cv::setNumThreads(1);

    const std::vector<QImage> images = demoAreaImages(16);
    std::printf("demo area images, 1280x960 GRAY8, smallconv.onnx, %g s per row, %u processors\n\n", seconds,
                std::thread::hardware_concurrency());
    std::printf("%8s  %22s  %22s  %8s\n", "", "vxAlgorithm_onnx", "plain OpenCV DNN loop", "");
    std::printf("%8s  %10s %11s  %10s %11s  %8s\n", "workers", "images/s", "ms/image", "images/s", "ms/image",
                "share");
    for (int count : workerCounts) {
        const WorkerRate ours = runWorkers(count, seconds, images, std::ref(plugin));
        plugin.destroyAll();
        if (plugin.failed) {
            std::fprintf(stderr, "bench_onnx: the plug-in made no algorithm object\n");
            return 1;
        }
        const std::string path = model.toStdString();
        const WorkerRate plain = runWorkers(count, seconds, images, [&path] { return plainWorker(path); });
        std::printf("%8d  %10.1f %11.2f  %10.1f %11.2f  %7.2fx\n", count, ours.imagesPerSecond, ours.msPerImage,
                    plain.imagesPerSecond, plain.msPerImage, ours.imagesPerSecond / plain.imagesPerSecond);
    }
    return 0;
}
