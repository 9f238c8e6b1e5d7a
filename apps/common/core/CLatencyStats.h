#ifndef CLATENCYSTATS_H
#define CLATENCYSTATS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

// The latencies of one stage of one camera's images, in memory that neither
// the image rate nor the length of the run makes grow (about 55 KB):
// - over the last minute, p50, p99 and max, from one histogram for each of
//   the last 60 seconds and their running sum: the live figures of the
//   status line, the line's stats and the metrics;
// - since the start, the count, the sum, the p99 (the summary) and the
//   counts under the bucket bounds of the metrics' histogram.
// Percentiles are read from logarithmic buckets, 8 to each power of two of
// microseconds, as the middle of the bucket the rank falls into, never above
// the maximum: off by at most 1/16 of the value. The maximum is exact.
//
// One thread at a time (the host's). Times are the caller's, on the
// monotonic clock (nowUs()), so that a test can drive the minute.
class CLatencyStats
{
public:
    struct Figures
    {
        int64_t count = 0; // latencies the figures are made of
        double p50Ms = 0;  // all three 0 without any
        double p99Ms = 0;
        double maxMs = 0;
    };

    // The upper bounds of the metrics' histogram buckets, µs (+Inf beyond
    // the last): 100 µs to 10 s in steps of 1, 2.5, 5, the span of a stage
    // from a copy to an algorithm that hangs.
    static constexpr std::array<int64_t, 16> BucketBoundsUs{
        100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 500000,
        1000000, 2500000, 5000000, 10000000};

    // The host's monotonic clock (CLOCK_MONOTONIC, as the library's stamps), µs.
    static int64_t nowUs();

    // A latency of latencyUs (negative ones are not taken), seen at nowUs.
    void record(int64_t latencyUs, int64_t nowUs);
    // Over the 60 seconds up to nowUs, this one included.
    Figures lastMinute(int64_t nowUs);
    // Since the start.
    Figures sinceStart() const;
    double meanMs() const { return m_count ? m_sumUs / 1000.0 / double(m_count) : 0; }
    uint64_t count() const { return m_count; }
    double sumSeconds() const { return m_sumUs / 1e6; }
    // Latencies up to BucketBoundsUs[bound], since the start.
    uint64_t countUpTo(size_t bound) const;

private:
    static constexpr int PerOctave = 8;
    static constexpr int Octaves = 27; // up to 2^27 µs, 134 s; longer ones share the last bucket
    static constexpr int Buckets = 1 + Octaves * PerOctave; // the first for 0 µs
    static constexpr int WindowSeconds = 60;

    struct Second
    {
        std::array<uint32_t, Buckets> counts{};
        int64_t maxUs = -1; // -1: nothing this second
    };

    static int bucketOf(int64_t us);
    static double middleUs(int bucket);
    template <typename Counts>
    static Figures figures(const Counts& counts, uint64_t total, int64_t maxUs);
    // Forgets the seconds that have left the minute by nowUs.
    void advance(int64_t nowUs);

    std::array<Second, WindowSeconds> m_seconds; // second s at s % WindowSeconds
    std::array<uint64_t, Buckets> m_window{};    // the sum of m_seconds' counts
    uint64_t m_windowCount = 0;
    int64_t m_second = std::numeric_limits<int64_t>::min(); // the newest second advanced to

    std::array<uint64_t, Buckets> m_all{};
    std::array<uint64_t, BucketBoundsUs.size()> m_bounded{}; // each bucket of the metrics' own, not cumulated
    uint64_t m_count = 0;
    double m_sumUs = 0;
    int64_t m_maxUs = 0;
};

#endif // CLATENCYSTATS_H
