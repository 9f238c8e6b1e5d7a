// What the benchmarks that count a camera's frames by their device's frame
// ids share: the frames seen, the ones lost from the gaps in the ids, and for
// each frame the device's stamp and the host's clocks where it was seen, to
// tell the time from exposure to that point.
#ifndef BENCHFRAMELEDGER_H
#define BENCHFRAMELEDGER_H

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

// The host's clocks, ns.
inline int64_t benchUtcNs()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline int64_t benchMonotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One frame where it was seen: the device's id and stamp, and the host's
// clocks. The stages of the library's way (the "frame" map's monotonic
// stamps, µs) where the frame came through it, else 0.
struct BenchFrameSample
{
    uint64_t frameId = 0;
    int64_t deviceNs = 0;
    int64_t seenUtcNs = 0;
    int64_t seenMonotonicNs = 0;
    int64_t arrivalUs = 0;
    int64_t completeUs = 0;
    int64_t takenUs = 0;
    int64_t publishedUs = 0;
};

// The frames of one camera. Ids are unwrapped to 64 bits and may come out of
// order (results from several workers): the lost frames are the ids from the
// first to the last that never came. Fed from one thread at a time; frames is
// read from any, the rest once the camera is stopped.
struct BenchFrameLedger
{
    std::atomic<long long> frames{0};
    uint64_t firstId = ~uint64_t(0);
    uint64_t lastId = 0;
    std::vector<BenchFrameSample> samples; // up to the capacity reserved before the run

    void seen(const BenchFrameSample& sample)
    {
        firstId = std::min(firstId, sample.frameId);
        lastId = std::max(lastId, sample.frameId);
        if (samples.size() < samples.capacity())
            samples.push_back(sample);
        ++frames;
    }
    long long lost() const { return frames > 0 ? (long long)(lastId - firstId + 1) - frames.load() : 0; }
};

// p50, p99 and max of values (sorted in place), in their unit; zeros when empty.
struct BenchPercentiles
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;

    static BenchPercentiles of(std::vector<double>& values)
    {
        BenchPercentiles p;
        if (values.empty())
            return p;
        std::sort(values.begin(), values.end());
        const auto at = [&values](double q) { return values[std::min(values.size() - 1, size_t(q * values.size()))]; };
        p.p50 = at(0.5);
        p.p99 = at(0.99);
        p.max = values.back();
        return p;
    }
};

#endif // BENCHFRAMELEDGER_H
