// Measures the frame intake against the cost it cannot avoid: copying the
// pixels once into memory that is already mapped.
//
// Each geometry pushes frames into a pool as a camera would (whole images or
// bands of lines), pops and frees every completed image as an idle worker
// would, and lets the posted display deliveries run as the host's event loop
// would, with a ShowImageFunc that drops the image at once. The reference
// copies the same bytes with plain memcpy into one destination image that
// was written before, in the same run.
//
// The camera's band sits in a page-aligned buffer, as a driver's DMA buffers
// do. Per image: wall time, CPU time and page faults of the process (the
// intake runs in this one thread); faults and the image memory pool's
// blocks allocated and reused are over every measured round, the times are
// the best round's.
//
//   bench_intake [rounds] [geometry]   (default 3 rounds, every geometry; a
//                                      geometry by its name's start: 640x480)

#include "BenchUsage.h"

#include "camera/CCameraPool.h"
#include "core/ztCallBackFunc.h"
#include "image/ztCameraImage.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Buffer = std::unique_ptr<uint8_t, decltype(&std::free)>;

// Keeps the compiler from dropping a copy nobody reads.
void keep(const void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

Buffer pageAligned(size_t bytes)
{
    const size_t rounded = (bytes + 4095) / 4096 * 4096;
    return Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, rounded)), &std::free);
}

BenchUsage runIntake(CCameraPool& pool, const BenchGeometry& g, CameraRecord& record, const uint8_t* pixels)
{
    record.height = g.height;
    CameraFrame frame;
    frame.record = &record;
    frame.width = g.width;
    frame.lines = g.bandLines;
    frame.bitsPerPixel = 8;
    frame.format = PixelFormat::GRAY8;
    frame.data = pixels;

    const BenchUsage start = BenchUsage::now();
    for (int i = 0; i < g.images; ++i) {
        for (int b = 0; b < g.bands(); ++b)
            pool.IPushCameraData(&frame);
        while (ztCameraImage* image = pool.IPopCameraImage())
            pool.IFreeCameraImage(image);
        // the display copies hold the pixels until the host has seen them
        QCoreApplication::sendPostedEvents();
    }
    return BenchUsage::now() - start;
}

BenchUsage runMemcpy(const BenchGeometry& g, uint8_t* image, const uint8_t* pixels)
{
    const BenchUsage start = BenchUsage::now();
    for (int i = 0; i < g.images; ++i) {
        for (int b = 0; b < g.bands(); ++b)
            std::memcpy(image + size_t(b) * g.bandBytes(), pixels, g.bandBytes());
        keep(image);
    }
    return BenchUsage::now() - start;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    ztCallBackFunc::instance()->setShowImageFunc([](const QString&, QImage) {});

    CCameraPool pool;
    CameraRecord record;
    record.key = QStringLiteral("bench");

    std::printf("GRAY8, one camera, best of %d rounds\n", rounds);
    std::printf("%-28s %8s %9s %12s %12s %12s %12s %7s %10s %10s\n", "geometry", "images/s", "MB/s", "faults/img",
                "CPU ms/img", "intake ms", "memcpy ms", "ratio", "allocated", "reused");
    for (const BenchGeometry& g : BenchGeometries) {
        if (!QByteArray(g.name).startsWith(only))
            continue;
        const Buffer band = pageAligned(g.bandBytes());
        const Buffer reference = pageAligned(g.imageBytes());
        if (!band || !reference)
            return 1;
        for (size_t i = 0; i < g.bandBytes(); ++i)
            band.get()[i] = uint8_t(i * 7);
        std::memset(reference.get(), 1, g.imageBytes());

        // one round of each first, so both sides start warm
        runIntake(pool, g, record, band.get());
        runMemcpy(g, reference.get(), band.get());
        BenchUsage intake;
        intake.wall = 1e30;
        BenchUsage copy;
        copy.wall = 1e30;
        BenchUsage all;
        for (int r = 0; r < rounds; ++r) {
            const BenchUsage in = runIntake(pool, g, record, band.get());
            all.faults += in.faults;
            all.allocated += in.allocated;
            all.reused += in.reused;
            if (in.wall < intake.wall)
                intake = in;
            const BenchUsage mc = runMemcpy(g, reference.get(), band.get());
            if (mc.wall < copy.wall)
                copy = mc;
        }

        const double images = g.images;
        std::printf("%-28s %8.0f %9.0f %12.1f %12.3f %12.3f %12.3f %7.2f %10.0f %10.0f\n", g.name,
                    images / intake.wall, images * double(g.imageBytes()) / 1e6 / intake.wall,
                    double(all.faults) / (images * rounds), intake.cpu * 1e3 / images, intake.wall * 1e3 / images,
                    copy.wall * 1e3 / images, intake.wall / copy.wall, all.allocated, all.reused);
    }

    const CCameraPool::IntakeCounters counters = pool.intakeCounters();
    std::printf("frames accepted %llu, images completed %llu, refused %llu, malformed %llu\n",
                static_cast<unsigned long long>(counters.framesAccepted),
                static_cast<unsigned long long>(counters.imagesCompleted),
                static_cast<unsigned long long>(counters.framesRefused),
                static_cast<unsigned long long>(counters.framesMalformed));
    return 0;
}
