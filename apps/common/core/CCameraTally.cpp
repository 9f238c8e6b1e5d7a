#include "CCameraTally.h"

#include "CameraNames.h"

#include <QDateTime>
#include <QRegularExpression>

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

const char* CCameraTally::stageName(int stage)
{
    static const char* const names[StageCount] = {"assembly", "queue", "algorithm", "delivery", "total"};
    return stage >= 0 && stage < StageCount ? names[stage] : "unknown";
}

void CCameraTally::countStages(const QVariantMap& result, int64_t nowUs)
{
    // the library's "frame" entry; an algorithm's own, or a crash report,
    // lacks the stamps, and its stages are not taken
    const QVariantMap frame = result.value(QStringLiteral("frame")).toMap();
    const auto stamp = [&frame](const char* key) {
        return frame.value(QLatin1String(key)).toLongLong();
    };
    const int64_t at[] = {stamp("arrival_monotonic_us"), stamp("complete_monotonic_us"),
                          stamp("taken_monotonic_us"), stamp("published_monotonic_us"), nowUs};
    static_assert(sizeof(at) / sizeof(at[0]) == Total + 1, "a stamp at each end of each stage");
    if (at[Queue + 1] > 0) {
        m_lastQueueDepth = frame.value(QStringLiteral("queue_depth"), -1).toInt();
        m_lastResultUs = nowUs;
    }
    for (int s = Assembly; s < Total; ++s) {
        if (at[s] > 0 && at[s + 1] > 0)
            m_stages[size_t(s)].record(at[s + 1] - at[s], nowUs);
    }
    if (at[0] > 0)
        m_stages[Total].record(nowUs - at[0], nowUs);
}

QVariantMap CCameraTally::lastMinuteLatencies(int64_t nowUs)
{
    QVariantMap stages;
    for (int s = 0; s < StageCount; ++s) {
        const CLatencyStats::Figures f = m_stages[size_t(s)].lastMinute(nowUs);
        stages.insert(QLatin1String(stageName(s)),
                      QVariantMap{{QStringLiteral("p50"), f.p50Ms},
                                  {QStringLiteral("p99"), f.p99Ms},
                                  {QStringLiteral("max"), f.maxMs},
                                  {QStringLiteral("count"), qint64(f.count)}});
    }
    return stages;
}

CCameraTally::Result CCameraTally::countResult(const QVariantMap& result, int64_t nowUs)
{
    countStages(result, nowUs);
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
    const int64_t latencyNs = nowNs() - taggedAt;
    m_tagLatency.record(latencyNs / 1000, nowUs);
    return Result{number, double(latencyNs) / 1e6};
}

void CCameraTally::countLost(const QVariantMap& lost)
{
    // the library's own counts, which come with every record in order
    const QVariantMap totals = lost.value(QStringLiteral("totals")).toMap();
    m_lostTriggers = std::max<int64_t>(m_lostTriggers, totals.value(QStringLiteral("lost_triggers")).toLongLong());
    m_lostImages = std::max<int64_t>(m_lostImages, totals.value(QStringLiteral("lost_images")).toLongLong());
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
