// Measures the frame intake against the cost it cannot avoid: copying the
// pixels once into memory of their own.
//
// Each case pushes frames into a pool as a camera would (whole images or
// bands of lines), pops and frees every completed image as an idle worker
// would, and lets the posted display deliveries run as the host's event loop
// would. The reference moves the same bytes with plain memcpy into freshly
// allocated memory, one allocation per image, in the same run.
//
// Every case runs twice: with the camera's band in a page-aligned buffer, as
// a driver's DMA buffers are, and in a plain heap buffer. Which one is faster
// depends on how the source and the image's rows fall within a 4 KiB page:
// some CPUs copy a band many times slower when the two are a few bytes apart
// modulo 4 KiB, and the reference then suffers alike.
//
//   bench_intake [rounds]     (default 3; the best round of each side counts)

#include "camera/CCameraPool.h"
#include "image/ztCameraImage.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Case
{
    const char* name;
    int width;
    int height;     // lines per image
    int bandLines;  // lines per frame
    int images;
};

// Keeps the compiler from dropping a copy nobody reads.
void keep(const void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double runIntake(CCameraPool& pool, const Case& c, CameraRecord& record, const uint8_t* pixels)
{
    record.height = c.height;
    CameraFrame frame;
    frame.record = &record;
    frame.width = c.width;
    frame.lines = c.bandLines;
    frame.bitsPerPixel = 8;
    frame.format = PixelFormat::GRAY8;
    frame.data = pixels;
    const int bands = c.height / c.bandLines;

    const Clock::time_point start = Clock::now();
    for (int i = 0; i < c.images; ++i) {
        for (int b = 0; b < bands; ++b)
            pool.IPushCameraData(&frame);
        while (ztCameraImage* image = pool.IPopCameraImage())
            pool.IFreeCameraImage(image);
        // the display copies hold the pixels until the host has seen them
        QCoreApplication::sendPostedEvents();
    }
    return seconds(start);
}

double runMemcpy(const Case& c, const uint8_t* pixels)
{
    const size_t band = size_t(c.width) * size_t(c.bandLines);
    const size_t imageBytes = size_t(c.width) * size_t(c.height);
    const int bands = c.height / c.bandLines;

    const Clock::time_point start = Clock::now();
    for (int i = 0; i < c.images; ++i) {
        uint8_t* image = static_cast<uint8_t*>(std::malloc(imageBytes));
        if (!image)
            std::abort();
        for (int b = 0; b < bands; ++b)
            std::memcpy(image + size_t(b) * band, pixels, band);
        keep(image);
        std::free(image);
    }
    return seconds(start);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    const Case cases[] = {
        {"2048x2048 GRAY8, whole frames", 2048, 2048, 2048, 300},
        {"2048x2048 GRAY8, 64-line bands", 2048, 2048, 64, 300},
        {"4096x1024 GRAY8, 64-line bands (line scan)", 4096, 1024, 64, 600},
    };

    CCameraPool pool;
    CameraRecord record;
    record.key = QStringLiteral("bench");

    std::printf("%-44s %-7s %8s %10s %9s %11s %11s %7s\n", "case", "source", "frames",
                "frames/s", "MB/s", "intake ms", "memcpy ms", "ratio");
    for (const Case& c : cases) {
        const size_t bandBytes = size_t(c.width) * size_t(c.bandLines);
        std::unique_ptr<uint8_t, decltype(&std::free)> aligned(
            static_cast<uint8_t*>(std::aligned_alloc(4096, bandBytes)), &std::free);
        std::vector<uint8_t> heap(bandBytes);
        if (!aligned)
            return 1;
        for (size_t i = 0; i < bandBytes; ++i)
            aligned.get()[i] = heap[i] = uint8_t(i * 7);

        const std::pair<const char*, const uint8_t*> sources[] = {
            {"aligned", aligned.get()}, {"heap", heap.data()}};
        for (const auto& source : sources) {
            const uint8_t* pixels = source.second;
            // one round of each first, so both sides start with a warm heap
            runIntake(pool, c, record, pixels);
            runMemcpy(c, pixels);
            double intake = 1e30;
            double copy = 1e30;
            for (int r = 0; r < rounds; ++r) {
                intake = std::min(intake, runIntake(pool, c, record, pixels));
                copy = std::min(copy, runMemcpy(c, pixels));
            }

            const double frames = double(c.images) * (c.height / c.bandLines);
            const double megabytes = double(c.images) * c.width * c.height / 1e6;
            std::printf("%-44s %-7s %8.0f %10.0f %9.0f %11.1f %11.1f %7.2f\n", c.name,
                        source.first, frames, frames / intake, megabytes / intake, intake * 1e3,
                        copy * 1e3, intake / copy);
        }
    }

    const CCameraPool::IntakeCounters counters = pool.intakeCounters();
    std::printf("frames accepted %llu, images completed %llu, refused %llu, malformed %llu\n",
                static_cast<unsigned long long>(counters.framesAccepted),
                static_cast<unsigned long long>(counters.imagesCompleted),
                static_cast<unsigned long long>(counters.framesRefused),
                static_cast<unsigned long long>(counters.framesMalformed));
    return 0;
}
