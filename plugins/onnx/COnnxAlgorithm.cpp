#include "COnnxAlgorithm.h"

#include "ztAlgorithmResult.h"

#include "ICameraPlugin.h"
#include "PixelFormatInfo.h"

#include <opencv2/imgproc.hpp>

#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>

namespace {

// keeps the map small when a bad image is nothing but spots
const int MaxListedDefects = 100;

// How OpenCV reads each pixel format that reaches us whole, and how it gets
// to each of the network's channel orders (-1: as it is).
struct PixelLayout
{
    int pixelFormat;
    int matType; // of the pixels as delivered
    int toGrey, toRgb, toBgr;
};

const PixelLayout Layouts[] = {
    {PixelFormat::GRAY8, CV_8UC1, -1, cv::COLOR_GRAY2RGB, cv::COLOR_GRAY2BGR},
    {PixelFormat::GRAY16, CV_16UC1, -1, cv::COLOR_GRAY2RGB, cv::COLOR_GRAY2BGR},
    {PixelFormat::RGB24, CV_8UC3, cv::COLOR_RGB2GRAY, -1, cv::COLOR_RGB2BGR},
    {PixelFormat::BGR24, CV_8UC3, cv::COLOR_BGR2GRAY, cv::COLOR_BGR2RGB, -1},
    {PixelFormat::RGB32, CV_8UC4, cv::COLOR_RGBA2GRAY, cv::COLOR_RGBA2RGB, cv::COLOR_RGBA2BGR},
    {PixelFormat::BGR32, CV_8UC4, cv::COLOR_BGRA2GRAY, cv::COLOR_BGRA2RGB, cv::COLOR_BGRA2BGR},
};

int conversion(const PixelLayout& layout, OnnxSettings::Channels channels)
{
    switch (channels) {
    case OnnxSettings::Channels::Grey:
        return layout.toGrey;
    case OnnxSettings::Channels::Rgb:
        return layout.toRgb;
    case OnnxSettings::Channels::Bgr:
        break;
    }
    return layout.toBgr;
}

double channelValue(const std::vector<double>& values, int channel)
{
    return values.size() == 1 ? values.front() : values.at(size_t(channel));
}

} // namespace

COnnxAlgorithm::COnnxAlgorithm(const OnnxSettings& settings, const std::vector<unsigned char>& model)
    : m_settings(settings)
    , m_net(cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size()))
{
}

int COnnxAlgorithm::IProcessImage(IImageObject* image)
{
    // OpenCV's failures, cv::Exception among them, become the image's error
    return ztAlgorithmResult::publish(image, [this, image] { return inspect(image); });
}

QVariantMap COnnxAlgorithm::inspect(IImageObject* image)
{
    // Read-only access shares the pixels of the host's display image.
    const QImage pixels = image->IGetImage();
    if (pixels.isNull())
        return ztAlgorithmResult::error(QStringLiteral("no image"));
    const int pixelFormat = image->IGetFormat();
    const PixelLayout* layout = std::find_if(std::begin(Layouts), std::end(Layouts),
                                             [pixelFormat](const PixelLayout& l) { return l.pixelFormat == pixelFormat; });
    // the depth check keeps a view from reading past the rows
    if (layout == std::end(Layouts) || PixelFormatInfo::bitsPerPixelOf(pixelFormat) != pixels.depth())
        return ztAlgorithmResult::error(QStringLiteral("unsupported pixel format %1").arg(pixelFormat));
    // A view of the shared pixels without a copy; OpenCV only reads it.
    const cv::Mat delivered(pixels.height(), pixels.width(), layout->matType, const_cast<uchar*>(pixels.constBits()),
                            size_t(pixels.bytesPerLine()));
    prepare(delivered, conversion(*layout, m_settings.channels), layout->matType == CV_16UC1 ? 1.0 / 257 : 1.0);
    m_net.setInput(m_blob);
    m_net.forward(m_output);
    if (m_settings.task == OnnxSettings::Task::Classification)
        return classify(m_output);
    return findAnomalies(m_output, delivered.size());
}

void COnnxAlgorithm::prepare(const cv::Mat& delivered, int toNetwork, double range)
{
    // resized first, while the pixels are at their smallest
    const cv::Mat* sized = &delivered;
    const cv::Size input(m_settings.inputWidth, m_settings.inputHeight);
    if (!input.empty() && input != delivered.size()) {
        const bool shrinking = input.width < delivered.cols || input.height < delivered.rows;
        cv::resize(delivered, m_resized, input, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        sized = &m_resized;
    }
    if (m_settings.channels == OnnxSettings::Channels::Grey) {
        const cv::Mat* grey = sized;
        if (toNetwork >= 0) {
            cv::cvtColor(*sized, m_ordered, toNetwork);
            grey = &m_ordered;
        }
        // One pass, (pixel × scale − mean) / std straight into the blob's
        // memory: a 1×1×H×W blob is the H×W image.
        const double std = m_settings.std.front();
        grey->convertTo(m_float, CV_32F, range * m_settings.scale / std, -m_settings.mean.front() / std);
        const int shape[] = {1, 1, m_float.rows, m_float.cols};
        m_blob = cv::Mat(4, shape, CV_32F, m_float.data);
        return;
    }
    sized->convertTo(m_float, CV_32F, range);
    const cv::Mat* ordered = &m_float;
    if (toNetwork >= 0) {
        cv::cvtColor(m_float, m_ordered, toNetwork);
        ordered = &m_ordered;
    }
    // (pixel × scale − mean) / std per channel, as one multiply and one
    // subtract, then into the blob's channel planes
    cv::Scalar factor, offset;
    for (int c = 0; c < m_settings.channelCount(); ++c) {
        const double std = channelValue(m_settings.std, c);
        factor[c] = m_settings.scale / std;
        offset[c] = channelValue(m_settings.mean, c) / std;
    }
    cv::Mat& normalised = ordered == &m_float ? m_ordered : m_float;
    cv::multiply(*ordered, factor, normalised);
    cv::subtract(normalised, offset, normalised);
    cv::dnn::blobFromImage(normalised, m_blob, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
}

QVariantMap COnnxAlgorithm::classify(const cv::Mat& output)
{
    const int classes = int(output.total());
    if (m_settings.ngClass >= classes)
        return ztAlgorithmResult::error(
            QStringLiteral("the model gives %1 scores, \"ng_class\" %2 has none").arg(classes).arg(m_settings.ngClass));
    const cv::Mat flat = output.reshape(1, 1);
    std::vector<double> scores(flat.begin<float>(), flat.end<float>());
    if (m_settings.logits) {
        if (classes == 1) {
            scores[0] = 1 / (1 + std::exp(-scores[0]));
        } else {
            const double top = *std::max_element(scores.begin(), scores.end());
            double sum = 0;
            for (double& score : scores)
                sum += score = std::exp(score - top);
            for (double& score : scores)
                score /= sum;
        }
    }
    QVariantList listed;
    for (double score : scores)
        listed.append(score);
    const double score = scores[size_t(m_settings.ngClass)];
    return QVariantMap{
        {QStringLiteral("verdict"), score >= m_settings.threshold ? QStringLiteral("NG") : QStringLiteral("OK")},
        {QStringLiteral("score"), score},
        {QStringLiteral("threshold"), m_settings.threshold},
        {QStringLiteral("scores"), listed},
    };
}

QVariantMap COnnxAlgorithm::findAnomalies(const cv::Mat& output, const cv::Size& imageSize)
{
    // N×C×H×W, C×H×W or H×W
    const int dims = output.dims;
    if (dims < 2 || dims > 4 || (dims == 4 && output.size[0] != 1))
        return ztAlgorithmResult::error(QStringLiteral("the model's output is no map (%1 dimensions)").arg(dims));
    const int channels = dims == 2 ? 1 : output.size[dims - 3];
    if (m_settings.mapChannel >= channels)
        return ztAlgorithmResult::error(QStringLiteral("the model's map has %1 channels, \"map_channel\" %2 is none")
                                            .arg(channels)
                                            .arg(m_settings.mapChannel));
    const int mapRows = output.size[dims - 2];
    const int mapCols = output.size[dims - 1];
    const cv::Mat channel(mapRows, mapCols, CV_32F,
                          const_cast<float*>(output.ptr<float>()) + size_t(m_settings.mapChannel) * mapRows * mapCols);
    const cv::Mat* map = &channel;
    if (channel.size() != imageSize) {
        cv::resize(channel, m_map, imageSize, 0, 0, cv::INTER_LINEAR);
        map = &m_map;
    }
    double maxScore = 0;
    cv::minMaxLoc(*map, nullptr, &maxScore);
    cv::compare(*map, m_settings.threshold, m_mask, cv::CMP_GE);

    // Labelling costs per pixel, and defects cover a tiny share of an
    // image: only the runs of rows that hold mask pixels are labelled. A
    // region never crosses a row without any, so each run holds its
    // regions whole.
    QVariantList defects;
    int count = 0;
    cv::reduce(m_mask, m_rowMax, 1, cv::REDUCE_MAX);
    m_labels.create(m_mask.size(), CV_32S);
    const int rows = m_mask.rows;
    int y = 0;
    while (y < rows) {
        while (y < rows && m_rowMax.at<uchar>(y) == 0)
            ++y;
        const int top = y;
        while (y < rows && m_rowMax.at<uchar>(y) != 0)
            ++y;
        if (top < y)
            collectRegions(*map, top, y, defects, count);
    }
    return QVariantMap{
        {QStringLiteral("verdict"), count <= m_settings.maxDefects ? QStringLiteral("OK") : QStringLiteral("NG")},
        {QStringLiteral("defect_count"), count},
        {QStringLiteral("defects"), defects},
        {QStringLiteral("max_score"), maxScore},
    };
}

void COnnxAlgorithm::collectRegions(const cv::Mat& map, int top, int bottom, QVariantList& defects, int& count)
{
    // a view of the rows in m_labels, so labelling allocates no image
    cv::Mat labels = m_labels.rowRange(top, bottom);
    const int regions = cv::connectedComponentsWithStats(m_mask.rowRange(top, bottom), labels, m_stats,
                                                         m_centroids, 8, CV_32S);
    for (int label = 1; label < regions; ++label) { // 0 is the background
        const int* stats = m_stats.ptr<int>(label);
        if (stats[cv::CC_STAT_AREA] < m_settings.minArea)
            continue;
        ++count;
        if (defects.size() >= MaxListedDefects)
            continue;
        const cv::Rect inRun(stats[cv::CC_STAT_LEFT], stats[cv::CC_STAT_TOP], stats[cv::CC_STAT_WIDTH],
                             stats[cv::CC_STAT_HEIGHT]);
        double score = 0;
        cv::minMaxLoc(map(inRun + cv::Point(0, top)), nullptr, &score, nullptr, nullptr, labels(inRun) == label);
        defects.append(QVariantMap{
            {QStringLiteral("x"), inRun.x},
            {QStringLiteral("y"), top + inRun.y},
            {QStringLiteral("width"), inRun.width},
            {QStringLiteral("height"), inRun.height},
            {QStringLiteral("area"), stats[cv::CC_STAT_AREA]},
            {QStringLiteral("kind"), QStringLiteral("anomaly")},
            {QStringLiteral("score"), score},
        });
    }
}
