#ifndef ONNXMODEL_H
#define ONNXMODEL_H

#include "OnnxSettings.h"

#include <QString>

#include <memory>
#include <vector>

// What every worker's algorithm object is made from: the settings and the
// model file's bytes, checked once by OpenCV's ONNX reader. Each worker
// builds its own network from the bytes: a cv::dnn::Net keeps its input and
// its layers' buffers in itself, so forward() on one network from two
// threads at once is not allowed, and one per worker also keeps the workers
// from waiting for each other.
//
// Read again only when the settings file's content or the model file (its
// size or time) changed since the last reading of that settings file (each
// camera may name its own), so that every worker's
// object, and a refused model tried again at each image, costs no more
// reading and gives its warnings once.
//
// Thread-safe.
class OnnxModel
{
public:
    struct Reading
    {
        OnnxSettings settings;
        std::shared_ptr<const std::vector<unsigned char>> bytes; // null when refused
        // Why there is no model to run, empty when there is: the settings'
        // problem, the file's, or OpenCV's reason for refusing it. Warned
        // about once.
        QString failure;
    };

    // The reading for the settings file at settingsPath. Any thread.
    static Reading read(const QString& settingsPath);

    // Far above a model an inspection runs per image at line rate, and a
    // bound for what a wrong path can make the process read.
    static constexpr qint64 MaxModelBytes = qint64(1) << 30;
};

#endif // ONNXMODEL_H
