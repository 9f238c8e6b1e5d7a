// The GigE camera plug-in through the library against a plain Aravis stream
// consumer, on the same fake GigE camera, at the same geometry, packet size
// and frame rate, in one run:
//
//   plain    an ArvStream whose callback counts each completed buffer and
//            gives it back to the stream: the least a consumer can do
//   plug-in  vxCam_120 in a controller (Lib_CoreCtrl_Init), the host counting
//            the images ShowImageFunc hands it; the library copies each
//            frame once, and runs a do-nothing algorithm on it
//
// For each: frames per second, and the CPU time of this process per frame
// (the fake camera runs as a process of its own, arv-fake-gv-camera-0.8).
// The two take turns, several rounds, and the medians are compared: the
// fake's own sending rate wanders on a busy machine. Lists and opens GigE
// devices, so it runs only inside a private network namespace:
//
//   scripts/netns.sh build/normal/bench/bench_gige [seconds per run] [rounds]

#include "AravisTransport.h"
#include "ICoreCtrl.h"
#include "PrivateNetwork.h"

#include <arv.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int kWidth = 1024;
const int kHeight = 768;
const int kPacketSize = 8000;
const double kFrameRate = 1000; // the fake camera's most
const int kBuffers = 16;

double cpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures
{
    double framesPerSecond = 0;
    double cpuUsPerFrame = 0;
};

// Each figure's median over the rounds, taken apart.
Figures median(std::vector<Figures> runs)
{
    Figures m;
    const size_t middle = runs.size() / 2;
    std::nth_element(runs.begin(), runs.begin() + middle, runs.end(),
                     [](const Figures& a, const Figures& b) { return a.framesPerSecond < b.framesPerSecond; });
    m.framesPerSecond = runs[middle].framesPerSecond;
    std::nth_element(runs.begin(), runs.begin() + middle, runs.end(),
                     [](const Figures& a, const Figures& b) { return a.cpuUsPerFrame < b.cpuUsPerFrame; });
    m.cpuUsPerFrame = runs[middle].cpuUsPerFrame;
    return m;
}

// Runs the event loop for ms milliseconds.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts frames over a measured window after a warm-up second.
template <typename Count>
Figures measure(int seconds, Count count)
{
    spin(1000);
    const long long first = count();
    const double cpu = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    spin(seconds * 1000);
    const long long frames = count() - first;
    Figures f;
    f.framesPerSecond = frames / (timer.elapsed() / 1000.0);
    f.cpuUsPerFrame = frames > 0 ? (cpuSeconds() - cpu) * 1e6 / frames : 0;
    return f;
}

std::atomic<long long> g_plainFrames{0};

void plainCallback(void* stream, ArvStreamCallbackType type, ArvBuffer* buffer)
{
    if (type != ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE || !buffer)
        return;
    if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS)
        ++g_plainFrames;
    while (ArvBuffer* done = arv_stream_try_pop_buffer(static_cast<ArvStream*>(stream)))
        arv_stream_push_buffer(static_cast<ArvStream*>(stream), done);
}

bool check(GError* error, const char* what)
{
    if (!error)
        return true;
    std::fprintf(stderr, "bench_gige: %s: %s\n", what, error->message);
    g_error_free(error);
    return false;
}

bool runPlain(int seconds, Figures* out)
{
    QString why;
    ArvDevice* device = AravisTransport::openDevice(QStringLiteral("127.0.0.1"), &why);
    if (!device) {
        std::fprintf(stderr, "bench_gige: cannot open the fake camera: %s\n", qPrintable(why));
        return false;
    }
    GError* error = nullptr;
    ArvCamera* camera = arv_camera_new_with_device(device, &error);
    g_object_unref(device);
    if (!check(error, "camera"))
        return false;
    arv_camera_set_pixel_format(camera, ARV_PIXEL_FORMAT_MONO_8, &error);
    if (!error)
        arv_camera_set_region(camera, -1, -1, kWidth, kHeight, &error);
    if (!error)
        arv_camera_set_frame_rate(camera, kFrameRate, &error);
    arv_camera_gv_set_packet_size_adjustment(camera, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
    if (!error)
        arv_camera_gv_set_packet_size(camera, kPacketSize, &error);
    if (!error)
        arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
    const guint payload = error ? 0 : arv_camera_get_payload(camera, &error);
    ArvStream* stream = nullptr;
    if (!error) {
        // The stream is its own callback's user data, known only once made:
        // the callback reads it from a variable set before acquisition starts.
        static ArvStream* s_stream = nullptr;
        stream = arv_camera_create_stream(
            camera, [](void*, ArvStreamCallbackType type, ArvBuffer* buffer) { plainCallback(s_stream, type, buffer); },
            nullptr, &error);
        s_stream = stream;
    }
    if (!check(error, "setting up the plain consumer")) {
        g_object_unref(camera);
        return false;
    }
    for (int i = 0; i < kBuffers; ++i)
        arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
    arv_camera_start_acquisition(camera, &error);
    const bool ok = check(error, "starting the plain consumer");
    if (ok)
        *out = measure(seconds, [] { return g_plainFrames.load(); });
    arv_camera_stop_acquisition(camera, nullptr);
    g_object_unref(stream);
    g_object_unref(camera);
    return ok;
}

bool runPlugin(int seconds, Figures* out)
{
    QTemporaryDir dir;
    auto write = [&dir](const char* name, const QByteArray& content) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("config"))
        || !write("config/corectrl.json", R"({"core_setting": {"image_threads": 2}})")
        || !write("config/gige.json", QByteArray(R"({"device": "127.0.0.1", "packet_size": )")
                                          + QByteArray::number(kPacketSize) + R"(, "frame_rate": )"
                                          + QByteArray::number(kFrameRate) + R"(, "buffers": )"
                                          + QByteArray::number(kBuffers) + "}")
        || !write("config/camera.json", QByteArray(R"({"devices": {"bench": {"id": 1, "type": 120, "width": )")
                                            + QByteArray::number(kWidth) + R"(, "height": )"
                                            + QByteArray::number(kHeight)
                                            + R"(, "format": "GRAY8", "camera_file": "config/gige.json"}}})")) {
        std::fprintf(stderr, "bench_gige: cannot write the working directory\n");
        return false;
    }
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    ICoreCtrl* core = Lib_CoreCtrl_Init();
    long long shown = 0;
    core->ISetShowImageFunc([&shown](const QString&, QImage) { ++shown; });
    core->IStart();
    *out = measure(seconds, [&shown] { return shown; });
    core->IStop();
    Lib_CoreCtrl_Free(core);
    QDir::setCurrent(previous);
    return shown > 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // The library loads the plug-in and the do-nothing algorithm by name.
    if (!std::getenv("ZT_BENCH_GIGE_LIBRARY_PATH_SET")) {
        setenv("LD_LIBRARY_PATH", ZT_BENCH_LIBRARY_PATH, 1);
        setenv("ZT_BENCH_GIGE_LIBRARY_PATH_SET", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("bench_gige: re-executing itself");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QString others = nonLoopbackInterfaces();
    if (!others.isEmpty()) {
        std::fprintf(stderr, "bench_gige: refusing to run where GigE discovery would reach the networks of %s; "
                             "run it through scripts/netns.sh\n", qPrintable(others));
        return 1;
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QProcess fake;
    fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake.start(QStringLiteral("arv-fake-gv-camera-0.8"), {QStringLiteral("-i"), QStringLiteral("127.0.0.1")});
    if (!fake.waitForStarted()) {
        std::fprintf(stderr, "bench_gige: cannot start arv-fake-gv-camera-0.8 (package aravis-tools)\n");
        return 1;
    }
    QThread::msleep(500);

    std::printf("fake GigE camera, %dx%d Mono8, packet size %d, %g frames/s asked, %d buffers, %d s a run\n", kWidth,
                kHeight, kPacketSize, kFrameRate, kBuffers, seconds);
    std::printf("%-6s %-10s %12s %16s\n", "round", "consumer", "frames/s", "CPU us/frame");
    std::vector<Figures> plain(rounds);
    std::vector<Figures> plugin(rounds);
    bool ok = true;
    for (int r = 0; ok && r < rounds; ++r) {
        ok = runPlain(seconds, &plain[r]) && runPlugin(seconds, &plugin[r]);
        std::printf("%-6d %-10s %12.1f %16.1f\n", r + 1, "plain", plain[r].framesPerSecond, plain[r].cpuUsPerFrame);
        std::printf("%-6d %-10s %12.1f %16.1f\n", r + 1, "plug-in", plugin[r].framesPerSecond,
                    plugin[r].cpuUsPerFrame);
    }
    fake.terminate();
    fake.waitForFinished();
    if (!ok)
        return 1;
    const Figures p = median(plain);
    const Figures q = median(plugin);
    std::printf("%-6s %-10s %12.1f %16.1f\n", "median", "plain", p.framesPerSecond, p.cpuUsPerFrame);
    std::printf("%-6s %-10s %12.1f %16.1f\n", "median", "plug-in", q.framesPerSecond, q.cpuUsPerFrame);
    std::printf("plug-in / plain frames/s: %.3f\n", p.framesPerSecond > 0 ? q.framesPerSecond / p.framesPerSecond : 0.0);
    return 0;
}
