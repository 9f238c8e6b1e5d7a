#include "CCameraTally.h"

#include "CameraNames.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

thread_local CCameraTally* t_tagged = nullptr;

// Latencies on a clock that no time adjustment moves.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CCameraTally::CCameraTally(const QString& key)
    : m_key(key)
    , m_rateSinceNs(nowNs())
{
}

QVariant CCameraTally::tag()
{
    const int64_t number = m_tagged.fetch_add(1);
    m_taggedAtNs[size_t(number % TagSlots)].store(nowNs(), std::memory_order_relaxed);
    t_tagged = this;
    // A map, so that an algorithm that reads it sees what it holds; three
    // small allocations an image.
    return QVariantMap{{QStringLiteral("number"), qint64(number)},
                       {QStringLiteral("tagged_ms"), QDateTime::currentMSecsSinceEpoch()}};
}

CCameraTally* CCameraTally::taggedOnThisThread()
{
    return t_tagged;
}

CCameraTally::Result CCameraTally::countResult(const QVariantMap& result)
{
    const int64_t arrived = m_results++;
    if (result.contains(QStringLiteral("ui_error")))
        ++m_crashes;
    else if (result.value(QStringLiteral("verdict")).toString() == QLatin1String("NG"))
        ++m_ng;
    bool tagged = false;
    int64_t number =
        result.value(QStringLiteral("image_tag")).toMap().value(QStringLiteral("number")).toLongLong(&tagged);
    // A result without our tag (from an algorithm that does not hand it back,
    // or the library's crash report) is taken for the camera's next image in
    // arrival order, which is exact only with one image worker. Only numbers
    // handed out here may index the tag times.
    if (!tagged || number < 0 || number >= m_tagged)
        number = arrived;
    // More results than images (crash reports), or a fallback number whose
    // slot a later image has taken: no tag time to measure from.
    const int64_t taggedImages = m_tagged;
    if (number >= taggedImages || number < taggedImages - TagSlots)
        return Result{number, std::nan("")};
    const int64_t taggedAt = m_taggedAtNs[size_t(number % TagSlots)].load(std::memory_order_relaxed);
    const double latencyMs = double(nowNs() - taggedAt) / 1e6;
    m_latencySumMs += latencyMs;
    m_latenciesMs.push_back(float(latencyMs));
    return Result{number, latencyMs};
}

double CCameraTally::imagesPerSecond()
{
    const int64_t now = nowNs();
    if (now - m_rateSinceNs >= 500000000) {
        const int64_t images = m_tagged;
        m_rate = double(images - m_rateImages) * 1e9 / double(now - m_rateSinceNs);
        m_rateImages = images;
        m_rateSinceNs = now;
    }
    return m_rate;
}

double CCameraTally::meanLatencyMs() const
{
    return m_latenciesMs.empty() ? 0 : m_latencySumMs / double(m_latenciesMs.size());
}

double CCameraTally::p99LatencyMs() const
{
    if (m_latenciesMs.empty())
        return 0;
    std::vector<float> sorted = m_latenciesMs;
    const size_t rank = size_t(std::ceil(0.99 * double(sorted.size()))) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(rank), sorted.end());
    return sorted[rank];
}

QString CCameraTally::stateName(int state)
{
    const auto name = cameraStateNames.find(state);
    if (name != cameraStateNames.end())
        return name.value();
    return state < 0 ? QStringLiteral("unknown") : QStringLiteral("state %1").arg(state);
}

QString CCameraTally::snapshotFileName(const QString& key, int64_t number)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    return QStringLiteral("%1-%2.png")
        .arg(QString(key).replace(unsafe, QStringLiteral("_")))
        .arg(number, 6, 10, QLatin1Char('0'));
}
