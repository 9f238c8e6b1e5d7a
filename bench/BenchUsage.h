// What bench_intake and bench_pipeline share: the image geometries they run
// and what the process spent on a run (wall time, CPU time, page faults).
#ifndef BENCHUSAGE_H
#define BENCHUSAGE_H

#include "image/ztImageBufferPool.h"

#include <sys/resource.h>

#include <chrono>
#include <cstddef>

// One camera geometry: GRAY8 images of width × height, pushed in frames of
// bandLines lines (a line-scan camera's bands, or the whole image).
struct BenchGeometry
{
    const char* name;
    int width;
    int height;
    int bandLines;
    int images; // per measured round, about half a second's worth

    size_t imageBytes() const { return size_t(width) * size_t(height); }
    size_t bandBytes() const { return size_t(width) * size_t(bandLines); }
    int bands() const { return height / bandLines; }
};

// 8192² and 16384×4096 are 64 MiB an image: the benchmarks keep only a few
// of them alive at a time.
constexpr BenchGeometry BenchGeometries[] = {
    {"640x480, whole frames", 640, 480, 480, 50000},
    {"2048x2048, whole frames", 2048, 2048, 2048, 4000},
    {"8192x8192, whole frames", 8192, 8192, 8192, 100},
    {"16384x4096, 64-line bands", 16384, 4096, 64, 150},
};

// The process's clocks and the image memory pool's counts at one moment; the
// difference of two is one run's cost.
struct BenchUsage
{
    double wall = 0; // seconds, steady clock
    double cpu = 0;  // seconds of user and system time, every thread
    long faults = 0; // minor and major page faults, every thread
    double allocated = 0; // image memory blocks taken from the system
    double reused = 0;    // images given a kept block

    static BenchUsage now()
    {
        BenchUsage u;
        u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        u.cpu = double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        u.faults = r.ru_minflt + r.ru_majflt;
        const ztImageBufferPool::Counters pool = ztImageBufferPool::instance()->counters();
        u.allocated = double(pool.allocated);
        u.reused = double(pool.reused);
        return u;
    }

    BenchUsage operator-(const BenchUsage& from) const
    {
        BenchUsage d;
        d.wall = wall - from.wall;
        d.cpu = cpu - from.cpu;
        d.faults = faults - from.faults;
        d.allocated = allocated - from.allocated;
        d.reused = reused - from.reused;
        return d;
    }
};

#endif // BENCHUSAGE_H
