#ifndef CONNXALGORITHM_H
#define CONNXALGORITHM_H

#include "OnnxSettings.h"

#include "IAlgorithmPlugin.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <QVariantList>
#include <QVariantMap>

#include <vector>

// An image worker's algorithm object that runs an ONNX model through
// OpenCV's DNN module, on a network of its own.
//
// The image, read as the camera delivered it (GRAY16 brought to 0..255), is
// resized to the network's input size, put into the network's channel order
// and normalised per channel, (pixel × scale − mean) / std, as one NCHW blob.
//
// Classification: the output's values are the classes' scores (through a
// softmax when they are logits); the image is "NG" when the score of
// ng_class is at least threshold. The result map: "verdict", "score",
// "threshold", "scores" (every class's).
//
// Anomaly or segmentation maps: the output (N×C×H×W, C×H×W or H×W) gives
// channel map_channel as a map, scaled to the image's size; the regions of
// values of at least threshold, 8-connected and of min_area image pixels or
// more, are the defects. The result map, with the sample algorithm's keys so
// that the hosts box them: "verdict" ("OK" for at most max_defects),
// "defect_count", "defects" (at most 100 listed: "x", "y", "width",
// "height", "area", "kind" "anomaly", "score" the region's highest value),
// "max_score" (the map's highest value).
//
// Both add "processing_us", "image_tag" and "image_key" as the sample
// algorithm does; an image that cannot be inspected gets "verdict" "NG" and
// "error" with the reason.
//
// One thread at a time: made and called in its worker thread, destroyed in
// the host's thread.
class COnnxAlgorithm : public IAlgorithm
{
public:
    // Builds the network from the model's bytes; throws cv::Exception when
    // OpenCV cannot.
    COnnxAlgorithm(const OnnxSettings& settings, const std::vector<unsigned char>& model);

    // Publishes one result map; returns its "defect_count", or -1 without one.
    int IProcessImage(IImageObject* image) override;

private:
    QVariantMap inspect(IImageObject* image);
    // The network's input for the delivered pixels, in m_blob.
    void prepare(const cv::Mat& delivered, int toNetwork, double range);
    QVariantMap classify(const cv::Mat& output);
    QVariantMap findAnomalies(const cv::Mat& output, const cv::Size& imageSize);
    // Adds the regions of m_mask's rows top to bottom (excluded), which no
    // region of the mask crosses, with their highest value of map.
    void collectRegions(const cv::Mat& map, int top, int bottom, QVariantList& defects, int& count);

    const OnnxSettings m_settings;
    cv::dnn::Net m_net;
    // Work images, kept so that a stream of images of one size allocates
    // nothing after the first, but for what the network itself allocates.
    cv::Mat m_resized, m_float, m_ordered, m_blob, m_output, m_map, m_mask, m_rowMax, m_labels, m_stats, m_centroids;
};

#endif // CONNXALGORITHM_H
