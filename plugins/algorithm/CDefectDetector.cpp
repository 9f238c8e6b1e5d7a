#include "CDefectDetector.h"

#include "ICameraPlugin.h"
#include "PixelFormatInfo.h"

#include <opencv2/imgproc.hpp>

#include <QElapsedTimer>
#include <QVariantList>

#include <algorithm>
#include <exception>
#include <iterator>

namespace {

// keeps the map small when a bad image is nothing but spots
const int MaxListedDefects = 100;

// How OpenCV reads each pixel format that reaches us whole.
struct PixelLayout
{
    int pixelFormat;
    int matType; // of the pixels as delivered
    int toGrey;  // cv::cvtColor code for colour
};

const PixelLayout Layouts[] = {
    {PixelFormat::GRAY8, CV_8UC1, 0},
    {PixelFormat::GRAY16, CV_16UC1, 0},
    {PixelFormat::RGB24, CV_8UC3, cv::COLOR_RGB2GRAY},
    {PixelFormat::BGR24, CV_8UC3, cv::COLOR_BGR2GRAY},
    {PixelFormat::RGB32, CV_8UC4, cv::COLOR_RGBA2GRAY},
    {PixelFormat::BGR32, CV_8UC4, cv::COLOR_BGRA2GRAY},
};

QVariantMap errorResult(const QString& reason)
{
    return QVariantMap{{QStringLiteral("verdict"), QStringLiteral("NG")}, {QStringLiteral("error"), reason}};
}

} // namespace

CDefectDetector::CDefectDetector(const DefectSettings& settings)
    : m_settings(settings)
{
}

int CDefectDetector::IProcessImage(IImageObject* image)
{
    // nothing may leave the plug-in: not even what building the result or
    // handing it to the host throws
    try {
        QElapsedTimer timer;
        timer.start();
        QVariantMap result;
        // a failure of the inspection becomes this image's result
        try {
            result = inspect(image);
        } catch (const cv::Exception& e) {
            result = errorResult(QStringLiteral("OpenCV: %1 in %2").arg(QString::fromStdString(e.err),
                                                                         QString::fromStdString(e.func)));
        } catch (const std::exception& e) {
            result = errorResult(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            result = errorResult(QStringLiteral("unknown exception"));
        }
        result.insert(QStringLiteral("processing_us"), timer.nsecsElapsed() / 1000);
        // hosts pair results with their images through the value they attached
        if (const QVariant* tag = image->IGetVariant(); tag && tag->isValid())
            result.insert(QStringLiteral("image_tag"), *tag);
        // and their display images through the identity the display shares
        // with this image: the library may leave out displays of a host that
        // falls behind, so counting them does not pair them
        if (const QImage display = image->IGetImage(); !display.isNull())
            result.insert(QStringLiteral("image_key"), QString::number(display.cacheKey()));
        image->IPushResult(result);
        return result.value(QStringLiteral("defect_count"), -1).toInt();
    } catch (...) {
        // no memory, or the host threw: this image has no result
        return -1;
    }
}

QVariantMap CDefectDetector::inspect(IImageObject* image)
{
    // Read-only access shares the pixels of the host's display image.
    // IGetImageData would hand out writable pixels, which costs a copy of the
    // whole image while the host still holds that display image.
    const QImage pixels = image->IGetImage();
    if (pixels.isNull())
        return errorResult(QStringLiteral("no image"));
    const int pixelFormat = image->IGetFormat();
    m_work = &scratchFor(cv::Size(pixels.width(), pixels.height()));
    const cv::Mat grey = toGrey(pixels, pixelFormat);
    if (grey.empty())
        return errorResult(QStringLiteral("unsupported pixel format %1").arg(pixelFormat));

    const int kernel = m_settings.backgroundKernel;
    cv::blur(grey, m_work->background, cv::Size(kernel, kernel));
    QVariantList defects;
    int count = 0;
    // saturating: pixels on the other side of the background give 0
    cv::subtract(m_work->background, grey, m_work->difference);
    cv::threshold(m_work->difference, m_work->mask, m_settings.darkThreshold, 255, cv::THRESH_BINARY);
    collectDefects("dark", defects, count);
    cv::subtract(grey, m_work->background, m_work->difference);
    cv::threshold(m_work->difference, m_work->mask, m_settings.brightThreshold, 255, cv::THRESH_BINARY);
    collectDefects("bright", defects, count);

    return QVariantMap{
        {QStringLiteral("verdict"), count <= m_settings.maxDefects ? QStringLiteral("OK") : QStringLiteral("NG")},
        {QStringLiteral("defect_count"), count},
        {QStringLiteral("defects"), defects},
        {QStringLiteral("mean_grey"), cv::mean(grey)[0]},
    };
}

CDefectDetector::Scratch& CDefectDetector::scratchFor(cv::Size size)
{
    auto found = std::find_if(m_scratch.begin(), m_scratch.end(), [size](const Scratch& s) { return s.size == size; });
    if (found == m_scratch.end()) {
        if (m_scratch.size() < ScratchSizes) {
            m_scratch.emplace_back();
            found = m_scratch.end() - 1;
        } else {
            found = m_scratch.begin();
        }
        found->size = size;
    }
    // the most recently used last: the front is the one to take over
    std::rotate(found, found + 1, m_scratch.end());
    return m_scratch.back();
}

cv::Mat CDefectDetector::toGrey(const QImage& image, int pixelFormat)
{
    const PixelLayout* layout = std::find_if(std::begin(Layouts), std::end(Layouts),
                                             [pixelFormat](const PixelLayout& l) { return l.pixelFormat == pixelFormat; });
    // the depth check keeps a view from reading past the rows
    if (layout == std::end(Layouts) || PixelFormatInfo::bitsPerPixelOf(pixelFormat) != image.depth())
        return cv::Mat();
    // A view of the shared pixels without a copy; OpenCV only reads it.
    const cv::Mat delivered(image.height(), image.width(), layout->matType, const_cast<uchar*>(image.constBits()),
                            size_t(image.bytesPerLine()));
    if (layout->matType == CV_8UC1)
        return delivered;
    if (layout->matType == CV_16UC1)
        delivered.convertTo(m_work->grey, CV_8U, 1.0 / 256);
    else
        cv::cvtColor(delivered, m_work->grey, layout->toGrey);
    return m_work->grey;
}

void CDefectDetector::collectDefects(const char* kind, QVariantList& defects, int& count)
{
    // Labelling costs per pixel labelled, most of all for the statistics, and
    // defects cover a tiny share of an image: only the runs of rows that hold
    // mask pixels are labelled. A region never crosses a row without mask
    // pixels, so each run holds its regions whole. Runs start on an even row,
    // as the block-wise labelling pairs rows from the image's top: regions
    // come out in the order a labelling of the whole image gives them.
    m_work->labels.create(m_work->mask.size(), CV_32S);
    const int rows = m_work->mask.rows;
    int y = 0;
    while (y < rows) {
        while (y < rows && cv::countNonZero(m_work->mask.row(y)) == 0)
            ++y;
        const int top = y & ~1;
        while (y < rows && cv::countNonZero(m_work->mask.row(y)) > 0)
            ++y;
        if (top < y)
            collectRegions(kind, top, y, defects, count);
    }
}

void CDefectDetector::collectRegions(const char* kind, int top, int bottom, QVariantList& defects, int& count)
{
    // a view of the rows in m_work->labels, so labelling allocates no image
    cv::Mat labels = m_work->labels.rowRange(top, bottom);
    const int regions = cv::connectedComponentsWithStats(m_work->mask.rowRange(top, bottom), labels, m_work->stats,
                                                         m_work->centroids, 8, CV_32S);
    for (int label = 1; label < regions; ++label) { // 0 is the background
        const int* stats = m_work->stats.ptr<int>(label);
        if (stats[cv::CC_STAT_AREA] < m_settings.minArea)
            continue;
        ++count;
        if (defects.size() < MaxListedDefects)
            defects.append(QVariantMap{
                {QStringLiteral("x"), stats[cv::CC_STAT_LEFT]},
                {QStringLiteral("y"), top + stats[cv::CC_STAT_TOP]},
                {QStringLiteral("width"), stats[cv::CC_STAT_WIDTH]},
                {QStringLiteral("height"), stats[cv::CC_STAT_HEIGHT]},
                {QStringLiteral("area"), stats[cv::CC_STAT_AREA]},
                {QStringLiteral("kind"), QString::fromLatin1(kind)},
            });
    }
}
