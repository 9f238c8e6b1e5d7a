/*
 * Counts latencies in logarithmic buckets twice over: in a ring of one-second histograms with a
 * running sum, and in totals that are not cleared. record() and lastMinute() first call advance(),
 * which takes expired seconds out of the sum, so that figures() can read either histogram in one
 * pass over its buckets, however many latencies came in.
 */
#include "CLatencyStats.h"

#include <algorithm>
#include <chrono>
#include <cmath>

int64_t CLatencyStats::nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int CLatencyStats::bucketOf(int64_t us)
{
    if (us <= 0)
        return 0;
    // The highest set bit; the builtin is undefined for 0, hence the return above. For 300 µs it
    // is 8, and 300 >> 5 is 9, whose low three bits are 1: bucket 1 + 64 + 1 = 66, for which
    // middleUs() gives 288 + 16 = 304.
    const int octave = 63 - __builtin_clzll(uint64_t(us));
    if (octave >= Octaves)
        return Buckets - 1;
    // the three bits below the leading one
    const int eighth = octave >= 3 ? int((us >> (octave - 3)) & 7) : int((us << (3 - octave)) & 7);
    return 1 + octave * PerOctave + eighth;
}

double CLatencyStats::middleUs(int bucket)
{
    if (bucket == 0)
        return 0;
    const int octave = (bucket - 1) / PerOctave;
    const int eighth = (bucket - 1) % PerOctave;
    const double low = std::ldexp(1.0 + eighth / 8.0, octave);
    // below 8 µs a bucket holds one whole number of µs, its low end
    return octave < 3 ? low : low + std::ldexp(1.0 / 16.0, octave);
}

template <typename Counts>
CLatencyStats::Figures CLatencyStats::figures(const Counts& counts, uint64_t total, int64_t maxUs)
{
    Figures out;
    out.count = int64_t(total);
    if (total == 0)
        return out;
    const auto rank = [&](double q) {
        // The rank counts from 1 and is rounded up: among 10 latencies p50 is the 5th and p99 the
        // 10th.
        const uint64_t wanted = std::max<uint64_t>(1, uint64_t(std::ceil(q * double(total))));
        uint64_t seen = 0;
        for (int b = 0; b < Buckets; ++b) {
            seen += counts[size_t(b)];
            // the last bucket has no upper end to take the middle of
            if (seen >= wanted && b < Buckets - 1)
                return std::min(middleUs(b), double(maxUs)) / 1000.0;
            if (seen >= wanted)
                break;
        }
        return double(maxUs) / 1000.0;
    };
    out.p50Ms = rank(0.50);
    out.p99Ms = rank(0.99);
    out.maxMs = double(maxUs) / 1000.0;
    return out;
}

void CLatencyStats::advance(int64_t nowUs)
{
    const int64_t second = nowUs / 1000000;
    if (m_second == std::numeric_limits<int64_t>::min()) {
        m_second = second;
        return;
    }
    if (second <= m_second)
        return;
    // One turn of the ring is enough after a long pause. Going from second 100 to 103 clears slots
    // 41, 42 and 43; the new second's own slot is among them, as it may still hold counts from a
    // minute before.
    const int64_t gone = std::min<int64_t>(second - m_second, WindowSeconds);
    for (int64_t s = second - gone + 1; s <= second; ++s) {
        Second& slot = m_seconds[size_t(s % WindowSeconds)];
        if (slot.maxUs >= 0) {
            for (int b = 0; b < Buckets; ++b) {
                m_window[size_t(b)] -= slot.counts[size_t(b)];
                m_windowCount -= slot.counts[size_t(b)];
            }
        }
        slot = Second();
    }
    m_second = second;
}

void CLatencyStats::record(int64_t latencyUs, int64_t nowUs)
{
    if (latencyUs < 0)
        return;
    advance(nowUs);
    const int bucket = bucketOf(latencyUs);
    Second& slot = m_seconds[size_t(m_second % WindowSeconds)];
    ++slot.counts[size_t(bucket)];
    slot.maxUs = std::max(slot.maxUs, latencyUs);
    ++m_window[size_t(bucket)];
    ++m_windowCount;

    ++m_all[size_t(bucket)];
    ++m_count;
    m_sumUs += double(latencyUs);
    m_maxUs = std::max(m_maxUs, latencyUs);
    // The first bound not below the latency: 250 µs counts under 250, 251 µs under 500. One above
    // the last bound gets no bucket here, so countUpTo() leaves it out while count() has it.
    const auto bound = std::lower_bound(BucketBoundsUs.begin(), BucketBoundsUs.end(), latencyUs);
    if (bound != BucketBoundsUs.end())
        ++m_bounded[size_t(bound - BucketBoundsUs.begin())];
}

CLatencyStats::Figures CLatencyStats::lastMinute(int64_t nowUs)
{
    advance(nowUs);
    // Starts at 0 so that the -1 of empty seconds cannot become the maximum.
    int64_t maxUs = 0;
    for (const Second& slot : m_seconds)
        maxUs = std::max(maxUs, slot.maxUs);
    return figures(m_window, m_windowCount, maxUs);
}

CLatencyStats::Figures CLatencyStats::sinceStart() const
{
    return figures(m_all, m_count, m_maxUs);
}

uint64_t CLatencyStats::countUpTo(size_t bound) const
{
    uint64_t count = 0;
    for (size_t b = 0; b <= bound && b < m_bounded.size(); ++b)
        count += m_bounded[b];
    return count;
}
