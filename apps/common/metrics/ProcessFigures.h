#ifndef PROCESSFIGURES_H
#define PROCESSFIGURES_H

#include <cstdint>

// What the system tells of this process, for the metrics: Linux's /proc, in
// this one place. A figure the system does not give stays -1.
struct ProcessFigures
{
    int64_t residentBytes = -1;
    int64_t virtualBytes = -1;
    int64_t threads = -1;
    int64_t openFds = -1;
    int64_t maxFds = -1;
    double cpuSeconds = -1;       // user and system
    double startTimeSeconds = -1; // since 1970-01-01 UTC

    // Read now. Any thread; a few small reads of /proc.
    static ProcessFigures now();
};

#endif // PROCESSFIGURES_H
