// Measures recording (docs/recording.md) on the demo's images, the virtual
// camera's synthetic web with its defects:
//   1. the codecs: compression ratio, CPU per image, MB/s, of zstd at level 1
//      and LZ4, each image one frame, as the recorder writes them;
//   2. the recorder's throughput (CRecorder, its compressing and writing
//      threads), in MB/s of images and images/s, at 640×480, 2048² and a
//      16384×4096 line-scan image, raw and with zstd, against plain write()
//      of the same bytes into one file on the same disk; each run ends with
//      fdatasync of what it wrote, so the page cache does not flatter it;
//   3. the inspection rate of zthost on the demo with its area camera
//      saturated (1000 frames/s asked, the library's queue always full), with
//      --record and without, in turns.
//
//   bench_record [--seconds S] [--only N]
//   (S: each zthost run of measurement 3, default 8; N: only measurement 1, 2 or 3)
//
// Files go only under /tmp/recorder/ and are deleted at the end.

#include "CRecorder.h"
#include "PixelFormatInfo.h"
#include "WebPattern.h"
#include "ztRecordingCodec.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// One kind of image for the codec table. The format fixes the bytes per pixel, the seed goes into
// the pattern's reset and the defect rate into each render call.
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

// CPU time of the calling thread only, so waiting and the work of other threads do not count. Only
// the difference of two calls made in the same thread means anything.
double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Whole seconds plus nanoseconds: 2 s and 500000000 ns give 2.5.
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Draws all images before the caller starts its clock, so that drawing stays out of the codec
// figures. Rows are packed, without padding at their ends.
std::vector<QByteArray> render(const Geometry& g, int images)
{
    WebPattern pattern;
    pattern.reset(g.width, g.seed);
    std::vector<QByteArray> out;
    // Whole bytes per pixel, which holds for the formats in DemoImages: 8 bits give 1, 16 give 2,
    // 24 give 3.
    const int bytes = PixelFormatInfo::bitsPerPixelOf(g.format) / 8;
    for (int n = 0; n < images; ++n) {
        // Left uninitialized because the render call below fills it. For 1280x960 in RGB24 that is
        // 1280 * 960 * 3 = 3686400 bytes.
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
            // Made before the clock starts and reused for all 60 compressions of this table row,
            // so setting it up is not part of the time per image.
            ztRecordingCodec codec;
            QByteArray stored;
            qint64 in = 0;
            qint64 out = 0;
            // Frames for the decoding pass, one entry per image. An empty entry stands for an
            // image that was not stored with codec c.
            std::vector<QByteArray> kept;
            const double start = cpuSeconds();
            for (int round = 0; round < 3; ++round) {
                for (const QByteArray& image : images) {
                    // The codec returned is the one really used and can differ from the one asked
                    // for. The stored size counts in the ratio either way, but only frames in
                    // codec c may be given to its decoder.
                    const ztRecordingCodec::Codec used = codec.compress(c, image.constData(), size_t(image.size()), &stored);
                    in += image.size();
                    out += stored.size();
                    // One copy of each frame is enough for decoding, so the later rounds only
                    // lengthen the timed compression. That way 60 compressions stand against at
                    // most 20 decodings, and each rate is worked out from its own byte count.
                    if (round == 0)
                        kept.push_back(used == c ? stored : QByteArray());
                }
            }
            const double compressCpu = cpuSeconds() - start;
            // One buffer serves every frame, since all images of a geometry have the same size. It
            // is allocated before the decoding clock starts.
            QByteArray decoded(images.front().size(), Qt::Uninitialized);
            const double decodeStart = cpuSeconds();
            qint64 decodedBytes = 0;
            for (size_t i = 0; i < kept.size(); ++i) {
                QString error;
                // Only frames that decode successfully add to the decoded bytes. Empty entries are
                // passed over.
                if (!kept[i].isEmpty()
                    && ztRecordingCodec::decompress(c, kept[i].constData(), size_t(kept[i].size()), decoded.data(),
                                                    size_t(decoded.size()), &error))
                    decodedBytes += decoded.size();
            }
            const double decodeCpu = cpuSeconds() - decodeStart;
            const int count = int(images.size()) * 3;
            // MB are 10^6 bytes of uncompressed pixels in both directions, so the two rates
            // compare directly. The ratio is input over output: 4.00 means stored in a quarter of
            // the size. The decode rate prints as 0 if no CPU time was measured.
            std::printf("%-26s %-5s %7.2f %12.3f %12.0f %12.0f\n", g.name, ztRecordingCodec::name(c), double(in) / double(out),
                        compressCpu * 1e3 / count, double(in) / 1e6 / compressCpu,
                        decodeCpu > 0 ? double(decodedBytes) / 1e6 / decodeCpu : 0.0);
        }
    }
}

// Measurements 2 and 3 keep their files below this folder. Main creates it before either runs,
// which plainWrite relies on when it opens its file, and removes it at the end.
const char* const Scratch = "/tmp/recorder/bench";

using Clock = std::chrono::steady_clock;

// Wall time from the steady clock, so that setting the system time during a run cannot bend the
// result.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system time of all threads of the process, unlike cpuSeconds: the recorder compresses
// and writes in threads of its own, whose work has to be counted.
double processCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Every file below folder to the disk.
void syncFolder(const QString& folder)
{
    // Call it only when the files are complete, since bytes written later are not covered. A
    // read-only descriptor is enough: fdatasync flushes the file's data whichever descriptor wrote
    // it.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const int fd = ::open(QFile::encodeName(it.next()).constData(), O_RDONLY);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::close(fd);
        }
    }
}

struct Throughput
{
    const char* name;
    int width;
    int height;
    int images; // about 1.5 GB of images a run
};

// The counts keep the volume alike across sizes: 640 * 480 * 5000 is 1.54 GB, 2048 * 2048 * 360 is
// 1.51 GB and 16384 * 4096 * 24 is 1.61 GB. A new size needs a count chosen the same way.
const Throughput Sizes[] = {
    {"640x480", 640, 480, 5000},
    {"2048x2048", 2048, 2048, 360},
    {"16384x4096 line-scan", 16384, 4096, 24},
};

// A few different images of the web at that size, GRAY8, as the library holds them.
std::vector<QImage> webImages(int width, int height)
{
    WebPattern pattern;
    pattern.reset(width, 1);
    std::vector<QImage> images;
    for (int n = 0; n < 4; ++n) {
        // With the grey colour table, the index stored in each byte stands for its grey level, so
        // the GRAY8 bytes can be copied in as they are.
        QImage image(width, height, QImage::Format_Indexed8);
        image.setColorTable(PixelFormatInfo::greyColorTable());
        std::vector<uint8_t> pixels(size_t(width) * height);
        pattern.render(n, height, PixelFormat::GRAY8, 1.0, 0.5, pixels.data());
        // Copied line by line because QImage pads each line to a multiple of 4 bytes, while the
        // rendered rows are packed.
        for (int y = 0; y < height; ++y)
            std::copy_n(&pixels[size_t(y) * width], width, image.scanLine(y));
        images.push_back(image);
    }
    return images;
}

// Plain write() of the images' bytes, one after the other, into one file.
double plainWrite(const std::vector<QImage>& images, int count, double* seconds)
{
    const QByteArray path = QFile::encodeName(QString::fromLatin1(Scratch) + QStringLiteral("/plain.bin"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 0;
    // Opening the file is not timed, but the fdatasync after the loop is, as in recorderWrite.
    const Clock::time_point start = Clock::now();
    int64_t bytes = 0;
    for (int n = 0; n < count; ++n) {
        // Goes round the prepared images: with four of them, n = 5 writes image 1 again.
        const QImage& image = images[size_t(n) % images.size()];
        const char* data = reinterpret_cast<const char*>(image.constBits());
        int64_t left = image.sizeInBytes();
        while (left > 0) {
            // A write may take fewer bytes than offered, so the pointer and the remainder move on
            // by what it took.
            const ssize_t w = ::write(fd, data, size_t(left));
            if (w <= 0)
                break;
            data += w;
            left -= w;
        }
        bytes += image.sizeInBytes();
    }
    ::fdatasync(fd);
    ::close(fd);
    *seconds = secondsSince(start);
    ::unlink(path.constData());
    return double(bytes);
}

// The recorder fed as fast as it takes images: an image it drops is offered
// again, so that every one is recorded and the rate is the recorder's own.
double recorderWrite(const std::vector<QImage>& images, int count, ztRecordingCodec::Codec codec, double* seconds,
                     double* cpuPerImageMs, int64_t* stored)
{
    const QString folder = QString::fromLatin1(Scratch) + QStringLiteral("/rec");
    // Files left by an earlier run would otherwise be among those syncFolder flushes within the
    // timed part.
    QDir(folder).removeRecursively();
    CRecorder recorder;
    CRecorder::Options options;
    options.folder = folder;
    options.codec = codec;
    QString error;
    if (!recorder.start(options, &error)) {
        std::fprintf(stderr, "bench_record: %s\n", qPrintable(error));
        return 0;
    }
    // Both clocks start after the recorder has started, so its start-up is left out.
    const double cpuStart = processCpuSeconds();
    const Clock::time_point start = Clock::now();
    int64_t bytes = 0;
    // The drop counter as last seen, which the loop below compares with its new value.
    int64_t dropped = 0;
    for (int n = 0; n < count; ++n) {
        CImageTap::Image image;
        image.camera = QStringLiteral("bench");
        image.pixels = images[size_t(n) % images.size()];
        image.format = PixelFormat::GRAY8;
        image.number = n;
        image.verdict = QStringLiteral("OK");
        // Whether an image was taken is read from the camera's drop counter, so this relies on the
        // counter having risen by the time tapped returns. With dropped at 3, a count still at 3
        // means taken, and the next image follows. A count of 4 means refused: 4 is remembered and
        // the same image is offered again.
        for (;;) {
            recorder.tapped(image);
            const int64_t now = recorder.counts().value(image.camera).dropped;
            if (now == dropped)
                break;
            dropped = now;
            // A short pause gives the recorder's threads time to make room, where offering again
            // at once would burn CPU that is charged to the recorder.
            QThread::usleep(200);
        }
        // Counted once per image, however often it had to be offered.
        bytes += image.pixels.sizeInBytes();
    }
    // The order matters: finish first, so that everything is in the files, then the flush, then
    // the clocks. Time and CPU thus cover the whole way to the disk, and the byte count is read
    // when nothing more is added.
    recorder.finish();
    syncFolder(folder);
    *seconds = secondsSince(start);
    *cpuPerImageMs = (processCpuSeconds() - cpuStart) * 1e3 / count;
    *stored = recorder.bytesWritten();
    QDir(folder).removeRecursively();
    return double(bytes);
}

void measureThroughput()
{
    std::printf("\n== recorder against plain write() of the same bytes, /tmp/recorder, fdatasync included\n");
    std::printf("%-22s %-12s %10s %10s %9s %12s %8s\n", "image", "writer", "MB/s", "images/s", "x plain", "CPU ms/img", "ratio");
    for (const Throughput& t : Sizes) {
        const std::vector<QImage> images = webImages(t.width, t.height);
        double plainSeconds = 0;
        const double plainBytes = plainWrite(images, t.images, &plainSeconds);
        // The plain rate is the yardstick for the recorder's rows: at 2000 MB/s plain, a recorder
        // at 1500 MB/s shows 0.75 in the column "x plain".
        const double plainRate = plainBytes / plainSeconds;
        std::printf("%-22s %-12s %10.0f %10.0f %9s %12s %8s\n", t.name, "write()", plainRate / 1e6, t.images / plainSeconds,
                    "1.00", "-", "-");
        // Both runs get the same images and count as the plain write, so the rows of one size
        // differ only in the way of writing.
        for (ztRecordingCodec::Codec codec : {ztRecordingCodec::Raw, ztRecordingCodec::Zstd}) {
            double seconds = 0;
            double cpu = 0;
            int64_t stored = 0;
            const double bytes = recorderWrite(images, t.images, codec, &seconds, &cpu, &stored);
            std::printf("%-22s %-12s %10.0f %10.0f %9.2f %12.2f %8.2f\n", t.name,
                        codec == ztRecordingCodec::Raw ? "rec raw" : "rec zstd", bytes / seconds / 1e6,
                        t.images / seconds, bytes / seconds / plainRate, cpu, stored > 0 ? bytes / double(stored) : 0.0);
        }
    }
}

// The demo's area camera asking for 1000 frames/s: the workers' rate is
// the inspection rate.
bool saturatedDemo(const QString& folder)
{
    // Has to go first: QFile::copy does not overwrite, so a file left from an earlier run would
    // make the copying below fail.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder + QStringLiteral("/config")))
        return false;
    const QString demo = QStringLiteral(ZT_DEMO_DIR "/config/");
    for (const QString& name : QDir(demo).entryList(QDir::Files)) {
        if (!QFile::copy(demo + name, folder + QStringLiteral("/config/") + name))
            return false;
    }
    // Done after the copying, so that it replaces the demo's own settings for this camera. Only
    // the copy changes, not the demo.
    QFile area(folder + QStringLiteral("/config/vcam-area.json"));
    if (!area.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    area.write("{\"fps\": 1000, \"defect_rate\": 0.5, \"seed\": 1}\n");
    return true;
}

// Results per second of one zthost run, from its summary; 0 when it failed.
double inspectionRate(const QString& workdir, double seconds, bool record, QString* recordLine)
{
    // Runs the host as a separate process and reads its printed summary, so the patterns below
    // must follow any change to the wording of that output.
    QStringList arguments{QStringLiteral("--workdir"), workdir, QStringLiteral("--seconds"), QString::number(seconds)};
    const QString folder = QString::fromLatin1(Scratch) + QStringLiteral("/demo-rec");
    QDir(folder).removeRecursively();
    if (record)
        arguments << QStringLiteral("--record") << folder;
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces an inherited value instead of adding to it, and only for the child process.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(ZT_PLUGIN_DIR));
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(ZT_ZTHOST), arguments);
    // The run's length plus a minute for starting and stopping: 8 s give 68000 ms. The output is
    // read only after this wait.
    host.waitForFinished(int(seconds * 1000) + 60000);
    const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
    // Each recording is deleted at once, so that they do not pile up on the disk from round to
    // round.
    QDir(folder).removeRecursively();
    // Multiline matching lets ^ find the row anywhere in the output. The second number of the row
    // is the one used for the rate.
    const QRegularExpressionMatch all = QRegularExpression(QStringLiteral("^all\\s+(\\d+)\\s+(\\d+)"),
                                                           QRegularExpression::MultilineOption).match(out);
    const QRegularExpressionMatch after = QRegularExpression(QStringLiteral("Summary after ([0-9.]+) s")).match(out);
    const QRegularExpressionMatch rec = QRegularExpression(QStringLiteral("^recording, camera area: .*$"),
                                                           QRegularExpression::MultilineOption).match(out);
    if (recordLine)
        *recordLine = rec.captured(0);
    if (!all.hasMatch() || !after.hasMatch())
        return 0;
    // Divides by the duration the host reports, not the one asked for: 4000 results after 8.0 s
    // give 500 a second.
    return all.captured(2).toDouble() / after.captured(1).toDouble();
}

void measureInspection(double seconds)
{
    std::printf("\n== zthost on the demo, its area camera saturated, %.0f s a run, in turns\n", seconds);
    const QString workdir = QString::fromLatin1(Scratch) + QStringLiteral("/demo");
    if (!saturatedDemo(workdir)) {
        std::printf("cannot copy the demo into %s\n", qPrintable(workdir));
        return;
    }
    double off = 0;
    double on = 0;
    const int rounds = 2;
    // Each round has one run without and one with recording, so that a slow drift of the machine
    // touches both sides alike.
    for (int round = 0; round < rounds; ++round) {
        const double a = inspectionRate(workdir, seconds, false, nullptr);
        QString line;
        const double b = inspectionRate(workdir, seconds, true, &line);
        std::printf("round %d: off %.1f results/s, on %.1f results/s (%s)\n", round + 1, a, b, qPrintable(line));
        off += a;
        on += b;
    }
    // The rates are means over the rounds; in the percentage the number of rounds cancels out.
    // From 500 off to 490 on it prints -2.0 %.
    std::printf("recording on: %.1f results/s against %.1f off, %+.1f %%\n", on / rounds, off / rounds,
                off > 0 ? (on - off) / off * 100 : 0.0);
    QDir(workdir).removeRecursively();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 8;
    const QStringList args = app.arguments();
    // Index 0 is the program's name and -1 means not given, hence the test for above 0. The second
    // test makes sure that a value follows.
    const int at = int(args.indexOf(QStringLiteral("--seconds")));
    if (at > 0 && at + 1 < args.size())
        seconds = args.at(at + 1).toDouble();
    if (!QDir().mkpath(QString::fromLatin1(Scratch))) {
        std::fprintf(stderr, "bench_record: cannot make %s\n", Scratch);
        return 1;
    }
    const int onlyAt = int(args.indexOf(QStringLiteral("--only")));
    // 0 runs all three measurements. It also results from a missing value or one that is not a
    // number, as toInt then returns 0.
    const int only = onlyAt > 0 && onlyAt + 1 < args.size() ? args.at(onlyAt + 1).toInt() : 0;
    if (only == 0 || only == 1)
        measureCodecs();
    if (only == 0 || only == 2)
        measureThroughput();
    if (only == 0 || only == 3)
        measureInspection(seconds);
    QDir(QString::fromLatin1(Scratch)).removeRecursively();
    return 0;
}
