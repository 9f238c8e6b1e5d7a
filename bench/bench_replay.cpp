// The virtual camera playing a recording through the library, as ztreplay
// runs it: the "fast" timing's rate against the camera's own synthetic web at
// its highest frame rate (and the web's drawing alone), per geometry, and how
// close the "original" timing keeps to the recorded intervals. The
// algorithm is the benchmark's null one, so the figures are the camera's and
// the pipeline's. Each run is a process of its own (the library reads its
// configuration once per process): this program again, with --run.
//
//   bench_replay [--images N] [--folder DIR]   (default /tmp/replay-bench)
//
// The recordings are written under DIR and deleted at the end.
#include "BenchPlugins.h"
#include "CCoreSession.h"
#include "IAlgorithmPlugin.h"
#include "VirtualSettings.h"
#include "WebPattern.h"
#include "ztRecordingCodec.h"
#include "ztRecordingWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>
#include <cstdio>
#include <vector>

namespace {

// The size of one camera's images, the bands each is delivered in, and how many to record when
// --images is not given.
struct Geometry
{
    const char* name;
    int width;
    int height;
    int bands;
    int images;
};

// A child process is told its geometry by index into this table. The first entry is also the
// reference for --images and the one measured with the original timing.
const Geometry Geometries[] = {
    {"640x480", 640, 480, 1, 4000},
    {"2048x2048", 2048, 2048, 1, 400},
    {"4096x1024, 16 bands", 4096, 1024, 16, 400},
};

// The recording of a geometry: the synthetic web, zstd, 30 images a second
// with up to 5 ms of jitter.
bool writeRecording(const QString& folder, const Geometry& g, int images, QString* error)
{
    // A false return leaves the reason in *error for the caller to print. Closing the writer
    // counts too: its result is the function's own.
    ztRecordingWriter writer;
    if (!writer.open(folder, ztRecordingWriter::Options(), error))
        return false;
    ztRecordingCodec codec;
    WebPattern pattern;
    pattern.reset(g.width, 1);
    std::vector<uint8_t> pixels(size_t(g.width) * size_t(g.height));
    // The seed and the draws, one per image, must stay the same as in runOne, which repeats them
    // to know the recorded arrivals instead of reading them back.
    QRandomGenerator jitter(7);
    for (int n = 0; n < images; ++n) {
        pattern.render(n, g.height, PixelFormat::GRAY8, 1.0, 1.0, pixels.data());
        QByteArray stored;
        ztRecordingEntry e;
        e.camera = QStringLiteral("cam");
        e.number = n;
        // Names the codec compress really used, which can differ from the one asked for, so that
        // the entry matches its stored bytes.
        e.codec = QLatin1String(ztRecordingCodec::name(
            codec.compress(ztRecordingCodec::Zstd, reinterpret_cast<const char*>(pixels.data()), pixels.size(), &stored)));
        e.format = PixelFormat::GRAY8;
        e.width = g.width;
        e.height = g.height;
        e.bytesPerLine = g.width;
        // The jitter runs from -5000 to +4999 us, so two neighbours lie between 23334 and 43332 us
        // apart and the arrivals always rise. The first second of offset keeps the earliest one
        // positive.
        e.arrivalMonotonicUs = 1000000 + int64_t(n) * 33333 + int64_t(jitter.bounded(10000)) - 5000;
        // A fixed distance between the two clocks, so both show the same intervals.
        e.arrivalUtcUs = 1798761600000000 + e.arrivalMonotonicUs;
        QJsonObject frame{{QStringLiteral("bands"), g.bands}};
        // The last band comes 20 ms after the image's first arrival, which is still before the
        // next image, at least 23.3 ms away.
        if (g.bands > 1)
            frame.insert(QStringLiteral("last_arrival_monotonic_us"), qint64(e.arrivalMonotonicUs + 20000));
        e.frame = QJsonDocument(frame).toJson(QJsonDocument::Compact);
        if (writer.appendImage(e, stored) != ztRecordingWriter::Written) {
            *error = writer.error();
            return false;
        }
    }
    return writer.close(QStringLiteral("stopped"));
}

// One run, in this process: a virtual camera with camera_file settings,
// through the library and the null algorithm, until it has seen images
// images. The null algorithm publishes nothing: its probe, called in the
// workers' threads, takes each image's arrival from its frame text.
class Run : public CCoreSession::Listener, public MessageRouter::Sink
{
public:
    // Passes on warnings and worse. The notice that a recording has played to its end is expected
    // here and left out.
    void message(QtMsgType type, const char*, const QString& text) override
    {
        if (type != QtDebugMsg && type != QtInfoMsg && !text.contains(QLatin1String("played to its end")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    // Standard output has to carry nothing but the JSON line of runOne, because the parent parses
    // all of it.
    bool writesStandardErrorOnly() const override { return true; }
    // Static because it is handed over as a plain function pointer. Its results are therefore
    // static too and never reset, which suits one run per process.
    static void probe(IImageObject* image)
    {
        const QJsonObject frame = QJsonDocument::fromJson(image->IGetImage().text(QStringLiteral("frame")).toUtf8()).object();
        std::lock_guard<std::mutex> lock(s_mutex);
        // The clock starts with the first image, so the library's start-up is not in the rate. N
        // images then span N - 1 intervals.
        if (s_arrivals.empty())
            s_clock.start();
        // JSON numbers are doubles, exact for whole numbers up to 2^53, which is ample for
        // microseconds.
        s_arrivals.push_back(int64_t(frame.value(QStringLiteral("arrival_monotonic_us")).toDouble()));
        // Overwritten by each image under the lock, so it ends as the time of the last one seen.
        s_lastNs = s_clock.nsecsElapsed();
    }
    static size_t seen()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_arrivals.size();
    }

    // the mutex protects the fields below; the probe runs in every worker
    static std::mutex s_mutex;
    static std::vector<int64_t> s_arrivals;
    static QElapsedTimer s_clock;
    static qint64 s_lastNs;
};

std::mutex Run::s_mutex;
std::vector<int64_t> Run::s_arrivals;
QElapsedTimer Run::s_clock;
qint64 Run::s_lastNs = 0;

// The kind is "synthetic" for the camera's own web; any other value is passed on as the timing of
// the recording. Returns 0 after printing the result, or 1 when the probe or the session cannot be
// set up.
int runOne(const QString& kind, const Geometry& g, int images, const QString& recording)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    QJsonObject settings;
    // The synthetic camera stops by its frame limit. Its band height comes from the table: 1024
    // lines in 16 bands give 64, and 0 is written for an undivided image.
    if (kind == QLatin1String("synthetic"))
        settings = {{QStringLiteral("fps"), 1000}, {QStringLiteral("frame_limit"), images},
                    {QStringLiteral("band_lines"), g.bands > 1 ? g.height / g.bands : 0}};
    else
        settings = {{QStringLiteral("recording"), recording}, {QStringLiteral("timing"), kind}};
    QFile file(QDir(dir.path()).filePath(QStringLiteral("config/vcam.json")));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(settings).toJson());
    // Closed before the session starts, so that the text is in the file and not in a buffer when
    // the library reads it.
    file.close();
    QFile cameras(QDir(dir.path()).filePath(QStringLiteral("config/camera.json")));
    cameras.open(QIODevice::WriteOnly);
    cameras.write(QJsonDocument(QJsonObject{{QStringLiteral("devices"),
                                             QJsonObject{{QStringLiteral("cam"),
                                                          QJsonObject{{QStringLiteral("id"), 1},
                                                                      {QStringLiteral("type"), 100},
                                                                      {QStringLiteral("width"), g.width},
                                                                      {QStringLiteral("height"), g.height},
                                                                      {QStringLiteral("format"), QStringLiteral("GRAY8")},
                                                                      {QStringLiteral("camera_file"),
                                                                       QStringLiteral("config/vcam.json")}}}}}})
                      .toJson());
    cameras.close();
    Run run;
    // The temporary QLibrary may go at once: its destructor does not unload the library, so the
    // function stays valid.
    const auto setProbe = reinterpret_cast<BenchSetProbeFunc>(
        QLibrary(QStringLiteral(ZT_BENCH_ALGORITHM)).resolve(BenchSetProbeName));
    if (!setProbe)
        return 1;
    // Set before the session starts, so that the first image is already counted.
    setProbe(&Run::probe);
    CCoreSession session(run);
    session.addListener(&run);
    CCoreSession::Options options;
    options.workdir = dir.path();
    options.library = QStringLiteral(ZT_BENCH_LIBRARY);
    options.withoutDisplays = true;
    QString error;
    if (!session.start(options, &error)) {
        std::fprintf(stderr, "bench_replay: %s\n", qPrintable(error));
        return 1;
    }
    QEventLoop loop;
    QTimer poll;
    // The probe runs in worker threads, so the main thread polls the count instead of being woken
    // by it. The delay of up to about 5 ms does not touch the rate, since the probe itself takes
    // the time of each image.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Run::seen() >= size_t(images))
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    // The session is stopped and freed before the lock is taken: a worker still in the probe needs
    // the same mutex to finish.
    session.stop();
    session.free();
    std::lock_guard<std::mutex> lock(Run::s_mutex);
    const double seconds = Run::s_lastNs / 1e9;
    const std::vector<int64_t>& arrivals0 = Run::s_arrivals;
    // the intervals between images against the recorded ones (30 a second, jittered)
    QJsonObject out{{QStringLiteral("rate"), (arrivals0.size() - 1) / std::max(seconds, 1e-9)}};
    if (kind == QLatin1String("original")) {
        // The same seed as in writeRecording gives the same jitter. The constant second is left
        // out, as only differences are compared. A run shorter than the recording still matches,
        // since it needs just the first draws.
        QRandomGenerator jitter(7);
        std::vector<int64_t> recorded;
        for (int n = 0; n < images; ++n)
            recorded.push_back(int64_t(n) * 33333 + int64_t(jitter.bounded(10000)) - 5000);
        std::vector<int64_t> errors;
        // Several workers call the probe, so the arrivals may have been noted out of order.
        // Sorting a copy restores the order in which the recorded ones are built.
        std::vector<int64_t> arrivals = arrivals0;
        std::sort(arrivals.begin(), arrivals.end());
        // Compares intervals, not absolute times, so a constant delay cancels out. Recorded 33333
        // us apart and played 33433 us apart gives an error of 100.
        for (size_t i = 1; i < arrivals.size(); ++i)
            errors.push_back(std::abs((arrivals[i] - arrivals[i - 1]) - (recorded[i] - recorded[i - 1])));
        std::sort(errors.begin(), errors.end());
        // The element at the rounded-down position of the sorted errors: for 299 errors and q =
        // 0.99, 0.99 * 298 = 295.02 gives index 295.
        const auto at = [&errors](double q) { return errors[size_t(q * (errors.size() - 1))]; };
        out.insert(QStringLiteral("p50_us"), qint64(at(0.5)));
        out.insert(QStringLiteral("p99_us"), qint64(at(0.99)));
        out.insert(QStringLiteral("max_us"), qint64(errors.back()));
        out.insert(QStringLiteral("over_1ms"), qint64(std::count_if(errors.begin(), errors.end(),
                                                                    [](int64_t e) { return e > 1000; })));
    }
    // The only thing a run prints to standard output; child reads it back as one JSON object.
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// Images a second the web's drawing alone makes, in one thread.
double drawRate(const Geometry& g)
{
    WebPattern pattern;
    pattern.reset(g.width, 1);
    std::vector<uint8_t> pixels(size_t(g.width) * size_t(g.height));
    QElapsedTimer clock;
    clock.start();
    int n = 0;
    // The time is looked at between images, so the last one may end after the second is over. The
    // division therefore uses the time really taken.
    while (clock.elapsed() < 1000)
        pattern.render(n++, g.height, PixelFormat::GRAY8, 1.0, 1.0, pixels.data());
    return n / (clock.nsecsElapsed() / 1e9);
}

// Waits without a time limit. Errors go straight to this program's standard error, which leaves
// standard output as pure JSON. A child that printed no result gives an empty object, so its rate
// reads as 0.
QJsonObject child(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    process.waitForFinished(-1);
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchPluginDirsFirst(ZT_BENCH_PLUGIN_DIRS);
    QStringList args = app.arguments().mid(1);
    // The form child processes are started with: --run, kind, geometry index, number of images,
    // recording. All five are needed, so the synthetic run is given the recording too, although it
    // does not use it.
    if (args.size() == 5 && args[0] == QLatin1String("--run"))
        return runOne(args[1], Geometries[args[2].toInt()], args[3].toInt(), args[4]);
    // --images sets the count of the first geometry and scales the others with it: 2000 instead of
    // 4000 gives 0.5, so the other two get 200 each.
    double scale = 1;
    QString folder = QStringLiteral("/tmp/replay-bench");
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--images"))
            scale = args[i + 1].toDouble() / Geometries[0].images;
        else if (args[i] == QLatin1String("--folder"))
            folder = args[i + 1];
    }
    std::printf("%-22s %12s %12s %12s %12s\n", "geometry", "fast img/s", "synth img/s", "draw img/s", "fast MB/s");
    for (int i = 0; i < int(std::size(Geometries)); ++i) {
        const Geometry& g = Geometries[i];
        // At least 10 images, so that a small --images still leaves intervals to measure.
        const int images = std::max(10, int(g.images * scale));
        const QString recording = QDir(folder).filePath(QString::number(i));
        // Clears what an interrupted earlier run may have left under the same index.
        QDir(recording).removeRecursively();
        QString error;
        if (!writeRecording(recording, g, images, &error)) {
            std::fprintf(stderr, "bench_replay: %s\n", qPrintable(error));
            return 1;
        }
        const QString n = QString::number(i);
        // The runs follow one another, each child ending before the next starts, so they do not
        // compete for the processor.
        const double fast = child({QStringLiteral("--run"), QStringLiteral("fast"), n, QString::number(images), recording})
                                .value(QStringLiteral("rate")).toDouble();
        const double synthetic = child({QStringLiteral("--run"), QStringLiteral("synthetic"), n,
                                        QString::number(images), recording})
                                     .value(QStringLiteral("rate")).toDouble();
        // The last column takes one byte per pixel, as all images are GRAY8: 640x480 at 1000
        // images a second is 307 MB/s.
        std::printf("%-22s %12.0f %12.0f %12.0f %12.0f\n", g.name, fast, synthetic, drawRate(g),
                    fast * g.width * g.height / 1e6);
        // The original timing plays in real time, so only the first geometry is run and at most
        // 300 images, about 10 s at 30 a second.
        if (i == 0) {
            const QJsonObject original = child({QStringLiteral("--run"), QStringLiteral("original"), n,
                                                QString::number(std::min(images, 300)), recording});
            std::printf("  original timing, %d images at 30/s: interval error p50 %lld us, p99 %lld us, max %lld us, "
                        "%lld over 1 ms\n",
                        std::min(images, 300), original.value(QStringLiteral("p50_us")).toVariant().toLongLong(),
                        original.value(QStringLiteral("p99_us")).toVariant().toLongLong(),
                        original.value(QStringLiteral("max_us")).toVariant().toLongLong(),
                        original.value(QStringLiteral("over_1ms")).toVariant().toLongLong());
        }
        // Removed before the next one is written, so that only one recording takes up disk space
        // at a time.
        QDir(recording).removeRecursively();
    }
    // Removes the folder itself with everything in it, also when it was given with --folder.
    QDir(folder).removeRecursively();
    return 0;
}
