/*
 * Turns the state of a running session into metrics text and keeps the server supplied with it.
 * prepare() opens the endpoint, created() takes the session and starts the timer, and from then on
 * each timeout runs publish(), which builds a whole new text with exposition() and hands it over.
 * stopped() ends the timer and publishes once more. The server's thread sees just the finished
 * text, so the session, the cameras and the line are read from the host's thread without a lock
 * here.
 */
#include "CStationMetrics.h"

#include "CCameraTally.h"
#include "CLatencyStats.h"
#include "CLineStation.h"
#include "CameraNames.h"
#include "MessageRouter.h"
#include "ProcessFigures.h"

#include <QCommandLineParser>

namespace {

using Labels = CMetricsExposition::Labels;

Labels cameraLabel(const CCameraTally& camera)
{
    // The key goes in as it is; CMetricsExposition escapes it when the label is written.
    return Labels{{"camera", camera.key()}};
}

// A family with one sample per camera.
template <typename Value>
void perCamera(CMetricsExposition& out, const QList<CCameraTally*>& cameras, const QByteArray& name,
               CMetricsExposition::Type type, const QString& help, Value value)
{
    // The family's two lines are written once, ahead of the loop, because all the cameras' samples
    // belong to the same family. With no cameras the family stands there without samples.
    out.family(name, type, help);
    for (const CCameraTally* camera : cameras)
        out.sample(name, cameraLabel(*camera), double(value(*camera)));
}

void single(CMetricsExposition& out, const QByteArray& name, CMetricsExposition::Type type, const QString& help,
            double value)
{
    // Labels() is empty, so the sample's name is followed directly by its value, with no braces.
    out.family(name, type, help);
    out.sample(name, Labels(), value);
}

void processFigures(CMetricsExposition& out)
{
    const ProcessFigures p = ProcessFigures::now();
    const auto figure = [&out](const QByteArray& name, CMetricsExposition::Type type, const char* help, double value) {
        // A figure the system did not give is -1 and is left out, family and all, so that a graph
        // shows a gap and not a false -1. Zero is a real value and is written.
        if (value >= 0)
            single(out, name, type, QString::fromLatin1(help), value);
    };
    figure("process_resident_memory_bytes", CMetricsExposition::Gauge, "Resident memory size in bytes.",
           double(p.residentBytes));
    figure("process_virtual_memory_bytes", CMetricsExposition::Gauge, "Virtual memory size in bytes.",
           double(p.virtualBytes));
    figure("process_threads", CMetricsExposition::Gauge, "Threads of the process.", double(p.threads));
    figure("process_open_fds", CMetricsExposition::Gauge, "Open file descriptors.", double(p.openFds));
    figure("process_max_fds", CMetricsExposition::Gauge, "The limit of open file descriptors.", double(p.maxFds));
    figure("process_cpu_seconds_total", CMetricsExposition::Counter, "User and system CPU time spent in seconds.",
           p.cpuSeconds);
    figure("process_start_time_seconds", CMetricsExposition::Gauge,
           "Start time of the process since unix epoch in seconds.", p.startTimeSeconds);
}

} // namespace

void CStationMetrics::addOptions(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("metrics"),
                      QStringLiteral("Serve the station's metrics for Prometheus at http://ADDRESS:PORT/metrics, "
                                     "such as 127.0.0.1:9464 (this machine only; 0.0.0.0:9464 opens it to every "
                                     "network the machine is on)."),
                      QStringLiteral("ADDRESS:PORT")});
}

bool CStationMetrics::fromParser(const QCommandLineParser& parser, Options& out, QString* error)
{
    // Without the option out stays as the caller made it and the call still succeeds: metrics are
    // optional. Options::isEnabled() then tells, by the address, whether there is anything to
    // serve.
    if (!parser.isSet(QStringLiteral("metrics")))
        return true;
    return CMetricsAddress::parse(parser.value(QStringLiteral("metrics")), out.address, error);
}

CStationMetrics::CStationMetrics(const Options& options, const QString& program, const QString& version,
                                 QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_program(program)
    , m_version(version)
{
    // The timer is connected here but not started: before created() there is no session to take a
    // snapshot of.
    connect(&m_timer, &QTimer::timeout, this, &CStationMetrics::publish);
}

CStationMetrics::~CStationMetrics()
{
    // Ends the server's thread before any member is destroyed. It does nothing if the server never
    // started or has stopped already.
    m_server.stop();
}

bool CStationMetrics::prepare(QString* error)
{
    // From here until created() publishes, the endpoint already answers, with an empty body, since
    // the server has no snapshot yet.
    return m_server.start(m_options.address, error);
}

bool CStationMetrics::created(CCoreSession& session, const QStringList&, QString*)
{
    // The pointer is kept and never cleared, so the session must stay usable for as long as
    // snapshots are made, the one in stopped() included.
    m_session = &session;
    // The first snapshot is made at once; the timer alone would leave the endpoint empty for
    // another SnapshotMs.
    publish();
    m_timer.start(SnapshotMs);
    return true;
}

void CStationMetrics::stopped()
{
    // Stopped first, so that no later timeout replaces the final snapshot.
    m_timer.stop();
    // the last counts, for a scrape between the stop and the end of the process
    publish();
}

void CStationMetrics::publish()
{
    m_server.publish(exposition());
}

QByteArray CStationMetrics::exposition() const
{
    CMetricsExposition out;
    out.family("zt_build_info", CMetricsExposition::Gauge,
               QStringLiteral("Always 1: the host and the library it runs, by their versions."));
    // Versions are text and a sample holds a number, so they travel as labels on a constant 1.
    // Before created() the library's version is an empty label.
    out.sample("zt_build_info",
               Labels{{"host", m_program},
                      {"host_version", m_version},
                      {"library_version", m_session ? m_session->libraryVersion() : QString()}},
               1);
    // The session's families are left out as a whole until created() has set the pointer; the
    // line's and the process's figures below do not depend on it.
    if (m_session) {
        const QList<CCameraTally*>& cameras = m_session->cameras();
        single(out, "zt_image_workers", CMetricsExposition::Gauge,
               QStringLiteral("Image workers the library runs the algorithm on."), m_session->workers());

        out.family("zt_camera_state", CMetricsExposition::Gauge,
                   QStringLiteral("1 for the camera's state as the library has it now, 0 for the others."));
        for (const CCameraTally* camera : cameras) {
            const int state = m_session->stateOf(camera->key());
            // One sample for each known state, so that a state the camera has left falls to 0 and
            // does not linger at 1. A state that is not in cameraStateNames gives 0 in all of
            // them.
            for (auto name = cameraStateNames.constBegin(); name != cameraStateNames.constEnd(); ++name)
                out.sample("zt_camera_state", Labels{{"camera", camera->key()}, {"state", name.value()}},
                           name.key() == state ? 1 : 0);
        }

        perCamera(out, cameras, "zt_images_total", CMetricsExposition::Counter,
                  QStringLiteral("Images the library completed and handed on (ImageVariantFunc)."),
                  [](const CCameraTally& c) { return c.images(); });
        perCamera(out, cameras, "zt_results_total", CMetricsExposition::Counter,
                  QStringLiteral("Results that reached the host, crash reports included."),
                  [](const CCameraTally& c) { return c.results(); });
        perCamera(out, cameras, "zt_ng_total", CMetricsExposition::Counter,
                  QStringLiteral("Results with the verdict NG."), [](const CCameraTally& c) { return c.ng(); });
        perCamera(out, cameras, "zt_algorithm_crashes_total", CMetricsExposition::Counter,
                  QStringLiteral("Images whose algorithm call threw (ui_error results)."),
                  [](const CCameraTally& c) { return c.crashes(); });
        perCamera(out, cameras, "zt_triggers_lost_total", CMetricsExposition::Counter,
                  QStringLiteral("Triggers that gave no image, as the library's lost records count them."),
                  [](const CCameraTally& c) { return c.lostTriggers(); });
        perCamera(out, cameras, "zt_images_lost_total", CMetricsExposition::Counter,
                  QStringLiteral("Frame ids the device used that never came, as the library's lost records count them."),
                  [](const CCameraTally& c) { return c.lostImages(); });
        perCamera(out, cameras, "zt_frames_refused_total", CMetricsExposition::Counter,
                  QStringLiteral("Frames the library refused while its image queue was full."),
                  [](const CCameraTally& c) { return c.refused(); });
        // This count is kept for no particular camera, so it is a family of its own with a single
        // unlabelled sample; adding it to a camera's count would blame the wrong one.
        single(out, "zt_frames_refused_unattributed_total", CMetricsExposition::Counter,
               QStringLiteral("Refused frames from a thread that had delivered no image yet, so of no known camera."),
               double(MessageRouter::refusedWithoutCamera()));
        perCamera(out, cameras, "zt_displays_not_shown_total", CMetricsExposition::Counter,
                  QStringLiteral("Display images the library left out because the host's thread was behind."),
                  [](const CCameraTally& c) { return c.notShown(); });

        // the queue is every camera's: the newest result's view of it
        const CCameraTally* newest = nullptr;
        for (const CCameraTally* camera : cameras) {
            // A negative depth means the camera has none to offer, and it is passed over however
            // recent its result. With (depth, time) of (-1, 900), (4, 500) and (2, 700) the third
            // camera is chosen and 2 is written. On equal times the earlier camera in the list
            // stays.
            if (camera->lastQueueDepth() >= 0 && (!newest || camera->lastResultUs() > newest->lastResultUs()))
                newest = camera;
        }
        // Until some camera has a depth the family is not written at all, since a 0 would claim an
        // empty queue.
        if (newest)
            single(out, "zt_queue_depth", CMetricsExposition::Gauge,
                   QStringLiteral("Images waiting in the library's queue (at most 32), as the newest result's "
                                  "image left it when a worker took it."),
                   newest->lastQueueDepth());

        // Begun once, outside both loops: the histograms of all cameras and stages are one family,
        // told apart by their labels.
        out.family("zt_stage_latency_seconds", CMetricsExposition::Histogram,
                   QStringLiteral("Latency of each stage of an image's way: assembly (first frame to complete "
                                  "image), queue, algorithm, delivery (to the host's thread), total."));
        for (const CCameraTally* camera : cameras) {
            for (int stage = 0; stage < CCameraTally::StageCount; ++stage) {
                const CLatencyStats& stats = camera->stage(stage);
                std::vector<std::pair<double, uint64_t>> buckets;
                // Bounds are kept in microseconds and written in seconds, as the family's name
                // says: 5000 becomes 0.005. countUpTo() supplies the running count that
                // histogram() expects, not the count of one bucket alone.
                for (size_t b = 0; b < CLatencyStats::BucketBoundsUs.size(); ++b)
                    buckets.emplace_back(double(CLatencyStats::BucketBoundsUs[b]) / 1e6, stats.countUpTo(b));
                out.histogram("zt_stage_latency_seconds",
                              Labels{{"camera", camera->key()},
                                     {"stage", QString::fromLatin1(CCameraTally::stageName(stage))}},
                              buckets, stats.sumSeconds(), stats.count());
            }
        }
    }
    if (m_line) {
        // Taken once, so that the queued, published and dropped figures below come from the same
        // call.
        const CMqttClient::Counts counts = m_line->mqttCounts();
        single(out, "zt_mqtt_connected", CMetricsExposition::Gauge,
               QStringLiteral("1 while the station is connected to its broker."), m_line->isConnected() ? 1 : 0);
        single(out, "zt_mqtt_queued_messages", CMetricsExposition::Gauge,
               QStringLiteral("Results waiting for the broker or on their way to it."), double(counts.queued));
        single(out, "zt_mqtt_published_total", CMetricsExposition::Counter,
               QStringLiteral("Results the broker took."), double(counts.published));
        single(out, "zt_mqtt_dropped_total", CMetricsExposition::Counter,
               QStringLiteral("Results dropped, the oldest first, while the queue for the broker was full."),
               double(counts.dropped));
    }
    // Written with or without a session or a line.
    processFigures(out);
    return out.text();
}
