#ifndef ONNXSETTINGS_H
#define ONNXSETTINGS_H

#include "JsonFile.h"

#include <QString>

#include <vector>

// How the ONNX algorithm feeds its model and reads what comes out, from its
// settings file, a JSON object (onnx.md lists the keys with their defaults).
// A value: one thread at a time.
struct OnnxSettings
{
    enum class Task { Classification, Anomaly };
    enum class Channels { Grey, Rgb, Bgr };

    QString model;                 // "model": the .onnx file, relative to the working folder; required
    Task task = Task::Anomaly;     // "task": "classification", or "anomaly" (also "segmentation")
    int inputWidth = 0;            // "input_width", "input_height": the network's input size;
    int inputHeight = 0;           //   0: the image's own
    Channels channels = Channels::Grey; // "channels": "grey", "rgb" or "bgr", in that order
    double scale = 1.0 / 255;      // "scale", "mean", "std": each channel's input is
    std::vector<double> mean{0.0}; //   (pixel × scale − mean) / std, pixels of GRAY16 first
    std::vector<double> std{1.0};  //   brought to 0..255; one value serves every channel
    double threshold = 0.5;        // "threshold": the score (classification) or map value (anomaly) from which on it is NG
    // classification
    int ngClass = 1;               // "ng_class": the output whose score decides
    bool logits = true;            // "output": "logits" (softmax over the outputs, the logistic of a lone one) or "probabilities"
    // anomaly and segmentation maps
    int mapChannel = 0;            // "map_channel": the channel of the output map read
    int minArea = 1;               // "min_area": pixels of the image; smaller regions are no defects
    int maxDefects = 0;            // "max_defects": more defects than this make the verdict "NG"

    // Why the settings cannot be used, empty when they can. Warned about by read().
    QString problem;

    int channelCount() const { return channels == Channels::Grey ? 1 : 3; }

    // The settings of the file at path that gave content; bad keys are
    // warned about and keep their defaults. Any thread.
    static OnnxSettings read(const QString& path, const JsonFileContent& content);
};

#endif // ONNXSETTINGS_H
