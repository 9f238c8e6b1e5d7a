// Measures recording (docs/recording.md) on the demo's images, the virtual
// camera's synthetic web with its defects:
//   1. the codecs: compression ratio, CPU per image, MB/s, of zstd at level 1
//      and LZ4, each image one frame, as the recorder writes them;
//
//   bench_record
//
// Files go only under /tmp/recorder/ and are deleted at the end.

#include "PixelFormatInfo.h"
#include "WebPattern.h"
#include "ztRecordingCodec.h"

#include <QByteArray>
#include <QCoreApplication>

#include <time.h>

#include <cstdio>
#include <vector>

namespace {

struct Geometry
{
    const char* name;
    int width;
    int height;
    int format;
    uint32_t seed;
    double defectRate;
};

// The demo's two cameras (examples/demo/config), and the area camera's web
// at 16 bits and in colour.
const Geometry DemoImages[] = {
    {"area 1280x960 GRAY8", 1280, 960, PixelFormat::GRAY8, 1, 0.5},
    {"linescan 4096x1024 GRAY8", 4096, 1024, PixelFormat::GRAY8, 2, 0.8},
    {"area 1280x960 GRAY16", 1280, 960, PixelFormat::GRAY16, 1, 0.5},
    {"area 1280x960 RGB24", 1280, 960, PixelFormat::RGB24, 1, 0.5},
};

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<QByteArray> render(const Geometry& g, int images)
{
    WebPattern pattern;
    pattern.reset(g.width, g.seed);
    std::vector<QByteArray> out;
    const int bytes = PixelFormatInfo::bitsPerPixelOf(g.format) / 8;
    for (int n = 0; n < images; ++n) {
        QByteArray pixels(g.width * g.height * bytes, Qt::Uninitialized);
        pattern.render(n, g.height, g.format, 1.0, g.defectRate, reinterpret_cast<uint8_t*>(pixels.data()));
        out.push_back(pixels);
    }
    return out;
}

void measureCodecs()
{
    std::printf("== codecs on the demo's images, one thread (each image one frame)\n");
    std::printf("%-26s %-5s %7s %12s %12s %12s\n", "image", "codec", "ratio", "ms/image", "MB/s in", "MB/s decode");
    for (const Geometry& g : DemoImages) {
        const std::vector<QByteArray> images = render(g, 20);
        for (ztRecordingCodec::Codec c : {ztRecordingCodec::Zstd, ztRecordingCodec::Lz4}) {
            ztRecordingCodec codec;
            QByteArray stored;
            qint64 in = 0;
            qint64 out = 0;
            std::vector<QByteArray> kept;
            const double start = cpuSeconds();
            for (int round = 0; round < 3; ++round) {
                for (const QByteArray& image : images) {
                    const ztRecordingCodec::Codec used = codec.compress(c, image.constData(), size_t(image.size()), &stored);
                    in += image.size();
                    out += stored.size();
                    if (round == 0)
                        kept.push_back(used == c ? stored : QByteArray());
                }
            }
            const double compressCpu = cpuSeconds() - start;
            QByteArray decoded(images.front().size(), Qt::Uninitialized);
            const double decodeStart = cpuSeconds();
            qint64 decodedBytes = 0;
            for (size_t i = 0; i < kept.size(); ++i) {
                QString error;
                if (!kept[i].isEmpty()
                    && ztRecordingCodec::decompress(c, kept[i].constData(), size_t(kept[i].size()), decoded.data(),
                                                    size_t(decoded.size()), &error))
                    decodedBytes += decoded.size();
            }
            const double decodeCpu = cpuSeconds() - decodeStart;
            const int count = int(images.size()) * 3;
            std::printf("%-26s %-5s %7.2f %12.3f %12.0f %12.0f\n", g.name, ztRecordingCodec::name(c), double(in) / double(out),
                        compressCpu * 1e3 / count, double(in) / 1e6 / compressCpu,
                        decodeCpu > 0 ? double(decodedBytes) / 1e6 / decodeCpu : 0.0);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    measureCodecs();
    return 0;
}
