#ifndef CCAMERATALLY_H
#define CCAMERATALLY_H

#include "CLatencyStats.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <cstdint>

// What a host counts for one camera, and how it numbers the camera's images.
//
// Image n of a camera is its n-th completed image, counted from 0: the n-th
// ImageVariantFunc call for it, whose tag carries n (display images are
// paired by CImagePairing, not by number). With several workers a camera's results can come back out of image
// order, so a result is taken for the image whose tag the algorithm handed
// back in it as "image_tag", as the shipped algorithm does.
//
// Host's thread only, but for tag() (the camera's pushing thread),
// countRefused(), countNotShown() and taggedOnThisThread() (any thread). CTallySet owns the
// tallies.
class CCameraTally
{
public:
    // The stages of an image's way, from the stamps of the library's
    // "frame" entry and the result's arrival in the host's thread.
    enum Stage {
        Assembly,  // first frame's arrival to the image complete (the copy, the bands)
        Queue,     // complete to taken by a worker
        Algorithm, // taken to the result published
        Delivery,  // published to the host's thread
        Total,     // first frame's arrival to the host's thread
        StageCount
    };
    // "assembly", "queue", "algorithm", "delivery", "total".
    static const char* stageName(int stage);

    struct Result
    {
        int64_t number;   // the image the result is taken for
        double latencyMs; // from tag() of that image to now; NaN when it was never tagged
    };

    explicit CCameraTally(const QString& key);
    CCameraTally(const CCameraTally&) = delete;
    CCameraTally& operator=(const CCameraTally&) = delete;

    const QString& key() const { return m_key; }

    // The host's value for the camera's next image, handed to the algorithm:
    // {"number": n, "tagged_ms": milliseconds since 1970-01-01 UTC}.
    QVariant tag();
    // The camera the calling thread last tagged an image for; null on a
    // thread that has tagged none.
    static CCameraTally* taggedOnThisThread();
    void countRefused() { ++m_refused; }
    // Displays the library did not show, as its "Display behind" line counts them.
    void countNotShown(int64_t images) { m_notShown += images; }

    // Counts a result map ("ui_error": a crash report; "verdict" "NG"),
    // pairs it with its image and takes its stages' latencies, those whose
    // stamps it carries, arrived at nowUs (CLatencyStats::nowUs()).
    Result countResult(const QVariantMap& result, int64_t nowUs = CLatencyStats::nowUs());
    // Counts a lost record, the library's "lost" map (hosts.md): no result,
    // no verdict, and no image of this camera's numbering.
    void countLost(const QVariantMap& lost);

    int64_t images() const { return m_tagged; }
    int64_t results() const { return m_results; }
    int64_t ng() const { return m_ng; }
    int64_t crashes() const { return m_crashes; }
    // Triggers that gave no image, and frame ids the device used that
    // never came, as the last lost record's totals say.
    int64_t lostTriggers() const { return m_lostTriggers; }
    int64_t lostImages() const { return m_lostImages; }
    int64_t refused() const { return m_refused; }
    int64_t notShown() const { return m_notShown; }
    // The library's queue depth as the newest result of the camera saw it
    // when its image was taken ("queue_depth"), and when that result came
    // (CLatencyStats::nowUs()); -1 and 0 before any.
    int lastQueueDepth() const { return m_lastQueueDepth; }
    int64_t lastResultUs() const { return m_lastResultUs; }
    // Over the last half second or more; 0 during the first.
    double imagesPerSecond();
    // From tag() to the result, since the start; 0 without results.
    double meanLatencyMs() const { return m_tagLatency.meanMs(); }
    double p99LatencyMs() const { return m_tagLatency.sinceStart().p99Ms; }
    CLatencyStats& stage(int stage) { return m_stages[size_t(stage)]; }
    // Each stage over the minute up to nowUs, by stageName():
    // {"p50": ms, "p99": ms, "max": ms, "count": latencies}.
    QVariantMap lastMinuteLatencies(int64_t nowUs);
    const CLatencyStats& stage(int stage) const { return m_stages[size_t(stage)]; }

    // The camera's CameraState code as last seen; -1 before the first look.
    int state = -1;

    // "Running", "Paused", ...; "unknown" for -1.
    static QString stateName(int state);
    // "<key>-<number, 6 digits>.png", a snapshot's file name. Anything of
    // the key but letters, digits, '_', '.' and '-' becomes '_', so that no
    // key reaches outside the folder.
    static QString snapshotFileName(const QString& key, int64_t number);

private:
    void countStages(const QVariantMap& result, int64_t nowUs);

    // Far more than can wait for their results: the library queues 32 and
    // each worker holds one.
    static constexpr int TagSlots = 4096;

    const QString m_key;

    std::atomic<int64_t> m_tagged{0};
    // tag times of the images, by image number modulo TagSlots
    std::array<std::atomic<int64_t>, TagSlots> m_taggedAtNs{};
    std::atomic<int64_t> m_refused{0};
    std::atomic<int64_t> m_notShown{0};

    // The host's thread alone.
    int64_t m_results = 0;
    int64_t m_ng = 0;
    int64_t m_crashes = 0;
    int m_lastQueueDepth = -1;
    int64_t m_lastResultUs = 0;
    CLatencyStats m_tagLatency;
    std::array<CLatencyStats, StageCount> m_stages;
    int64_t m_lostTriggers = 0;
    int64_t m_lostImages = 0;
    int64_t m_rateSinceNs;
    int64_t m_rateImages = 0;
    double m_rate = 0;
};

#endif // CCAMERATALLY_H
