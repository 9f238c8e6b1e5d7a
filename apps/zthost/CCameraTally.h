#ifndef CCAMERATALLY_H
#define CCAMERATALLY_H

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// What zthost counts for one camera, and how it numbers the camera's images.
//
// Image n of a camera is its n-th completed image, counted from 0: the n-th
// ImageVariantFunc call for it and the n-th display image. A result map does
// not say which image it is for (the shipped algorithm does not hand the
// host's value back), so the n-th result of a camera is taken for image n.
// That holds while every image gets one result and results come back in
// order, which one image worker guarantees. With several workers two images
// of one camera in flight at once can swap their results, and with them their
// latencies and the boxes drawn on their snapshots.
//
// tag() runs in the camera's pushing thread, countRefused() in any thread,
// everything else in the host's thread.
class CCameraTally
{
public:
    struct Result
    {
        int64_t number;   // the image the result is taken for
        double latencyMs; // from tag() of that image to now
    };

    CCameraTally(const QString& key, int id);
    CCameraTally(const CCameraTally&) = delete;
    CCameraTally& operator=(const CCameraTally&) = delete;

    const QString& key() const { return m_key; }
    int id() const { return m_id; }

    // The host's value for the camera's next image, handed to the algorithm:
    // {"number": n, "tagged_ms": milliseconds since 1970-01-01 UTC}.
    QVariant tag();
    // The camera the calling thread last tagged an image for; null on a
    // thread that has tagged none.
    static CCameraTally* taggedOnThisThread();
    void countRefused() { ++m_refused; }

    // The number of the display image that has just arrived.
    int64_t nextDisplayNumber() { return m_displays++; }
    // Counts a result map ("ui_error": a crash report; "verdict" "NG") and
    // pairs it with its image.
    Result countResult(const QVariantMap& result);

    int64_t images() const { return m_tagged; }
    int64_t results() const { return m_results; }
    int64_t ng() const { return m_ng; }
    int64_t crashes() const { return m_crashes; }
    int64_t refused() const { return m_refused; }
    // Over the last half second or more; 0 during the first.
    double imagesPerSecond();
    // 0 without results.
    double meanLatencyMs() const;
    double p99LatencyMs() const;

    // The camera's CameraState code as last seen; -1 before the first look.
    int state = -1;

private:
    // Far more than can wait for their results: the library queues 32.
    static constexpr int TagSlots = 4096;

    const QString m_key;
    const int m_id;

    std::atomic<int64_t> m_tagged{0};
    // tag times of the images, by image number modulo TagSlots
    std::array<std::atomic<int64_t>, TagSlots> m_taggedAtNs{};
    std::atomic<int64_t> m_refused{0};

    // The host's thread alone.
    int64_t m_displays = 0;
    int64_t m_results = 0;
    int64_t m_ng = 0;
    int64_t m_crashes = 0;
    double m_latencySumMs = 0;
    std::vector<float> m_latenciesMs; // for the p99: 4 bytes a result
    int64_t m_rateSinceNs;
    int64_t m_rateImages = 0;
    double m_rate = 0;
};

#endif // CCAMERATALLY_H
