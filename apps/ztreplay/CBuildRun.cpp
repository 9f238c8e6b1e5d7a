/*
 * Replays a recording through one algorithm build and gathers a result for each image. run() reads
 * the recording's index, writes a temporary working directory from it, starts the session on that
 * directory and then waits in a local event loop. While the loop runs, result() files each map
 * under its recorded number and ends the loop at the last expected image; checkProgress(), driven
 * by a timer, ends it with m_failure set when nothing new arrives. Both change the same counters
 * without a lock, so they belong on the thread that called run(). The timing is worked out only
 * after the session has stopped.
 */
#include "CBuildRun.h"

#include "PixelFormatInfo.h"
#include "ztPluginNames.h"
#include "ztRecordingReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// The name the build is loaded by.
const QString AlgorithmName = QStringLiteral("vxAlgorithm_ztreplay");

bool writeJson(const QString& path, const QJsonObject& object, QString* error)
{
    // toJson() without an argument writes the indented form; these files are configuration, not
    // the byte-compared results.
    return CBuildRun::writeFile(path, QJsonDocument(object).toJson(), error);
}

} // namespace

bool CBuildRun::writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    // The tests run left to right and stop at the first failure. write() may only fill QFile's
    // buffer, so a full disk can first show at flush(); without it the function would report
    // success too early.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

CBuildRun::CBuildRun()
    : m_session(*this)
{
    m_session.addListener(this);
    m_watch.setInterval(200);
    // The lambda holds a bare this, which is sound because the timer is a member and its
    // connection ends with it. The timer itself is started in run().
    QObject::connect(&m_watch, &QTimer::timeout, [this] { checkProgress(); });
}

CBuildRun::~CBuildRun()
{
    // Done in the body, while every member still exists: m_results, m_done and the counters that
    // result() writes are declared after m_session, so they would already be destroyed when its
    // own destructor ran.
    m_session.free();
}

void CBuildRun::message(QtMsgType type, const char* /*category*/, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "ztreplay: %s\n", qPrintable(MessageRouter::line(type, text)));
}

bool CBuildRun::readRecording(const QString& folder, Recording* recording, QString* error)
{
    ztRecordingReader reader;
    if (!reader.open(folder, error))
        return false;
    ztRecordingEntry entry;
    while (reader.next(&entry)) {
        if (entry.kind != ztRecordingEntry::Image)
            continue;
        // operator[] creates the camera's list, which is reached for image entries only, so a
        // camera without images never appears. The position in this list is what result() later
        // uses as index, so the order of the entries must be kept.
        QList<int64_t>& numbers = recording->numbers[entry.camera];
        if (numbers.isEmpty())
            recording->geometry[entry.camera] = {entry.width, entry.height, entry.format};
        numbers.append(entry.number);
        if (!entry.verdict.isEmpty())
            recording->verdicts.addVerdict(entry.camera, entry.number, entry.verdict);
    }
    // A recording that breaks off is not a failure: what was read up to there is replayed, and
    // only a recording with no image at all is refused below.
    if (!reader.closed())
        std::fprintf(stderr, "ztreplay: %s: %s; replaying its images up to there\n", qPrintable(folder),
                     qPrintable(reader.stopReason()));
    if (recording->numbers.isEmpty()) {
        *error = QStringLiteral("%1 holds no image").arg(folder);
        return false;
    }
    return true;
}

bool CBuildRun::writeWorkdir(const Options& options, QString* error)
{
    if (!m_workdir.isValid()) {
        *error = QStringLiteral("no temporary working directory: %1").arg(m_workdir.errorString());
        return false;
    }
    const QDir dir(m_workdir.path());
    if (!dir.mkpath(QStringLiteral("config")) || !dir.mkpath(QStringLiteral("plugins"))) {
        *error = QStringLiteral("%1 cannot be written").arg(dir.path());
        return false;
    }
    const QString plugin = dir.filePath(QStringLiteral("plugins/") + ztPluginNames::fileOf(AlgorithmName));
    // The canonical path resolves relative parts and symbolic links, so the link made in the
    // temporary folder does not depend on where it lies. run() has already checked that the file
    // exists; for a missing one the path would be empty.
    if (!QFile::link(QFileInfo(options.algorithm).canonicalFilePath(), plugin)) {
        *error = QStringLiteral("%1 cannot be linked into %2").arg(options.algorithm, dir.path());
        return false;
    }
    QJsonObject devices;
    QJsonObject algorithms;
    int id = 0;
    for (auto it = m_recording.geometry.cbegin(); it != m_recording.geometry.cend(); ++it) {
        // The increment happens here, so the same id serves the file name and the device entry
        // below: the first camera in key order gets config/replay-1.json and id 1.
        const QString file = QStringLiteral("config/replay-%1.json").arg(++id);
        const QJsonObject replay{{QStringLiteral("recording"), options.recording},
                                 {QStringLiteral("camera"), it.key()},
                                 {QStringLiteral("timing"), QStringLiteral("fast")}};
        if (!writeJson(dir.filePath(file), replay, error))
            return false;
        const PixelFormatInfo* format = PixelFormatInfo::find(it.value().at(2));
        devices.insert(it.key(), QJsonObject{{QStringLiteral("id"), id},
                                             {QStringLiteral("type"), 100},
                                             {QStringLiteral("width"), it.value().at(0)},
                                             {QStringLiteral("height"), it.value().at(1)},
                                             {QStringLiteral("format"), QLatin1String(format ? format->name : "None")},
                                             {QStringLiteral("camera_file"), file}});
        QJsonObject algorithm{{QStringLiteral("plugin"), AlgorithmName}};
        // The member is left out rather than written empty when no settings file was given.
        if (!options.settings.isEmpty())
            algorithm.insert(QStringLiteral("settings"), options.settings);
        algorithms.insert(it.key(), algorithm);
    }
    if (!writeJson(dir.filePath(QStringLiteral("config/camera.json")), QJsonObject{{QStringLiteral("devices"), devices}},
                   error)
        || !writeJson(dir.filePath(QStringLiteral("config/algorithms.json")),
                      QJsonObject{{QStringLiteral("cameras"), algorithms}}, error))
        return false;
    // the library's search for the algorithm's name finds the build here first
    const QByteArray path = qgetenv("LD_LIBRARY_PATH");
    // The old value is appended only when it holds something, since a trailing colon would leave
    // an empty entry, which the dynamic linker takes as the current directory. The change is to
    // the process's environment and has to come before the session starts.
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(dir.filePath(QStringLiteral("plugins")))
                                   + (path.isEmpty() ? QByteArray() : ":" + path));
    return true;
}

bool CBuildRun::run(const Options& options, QString* error)
{
    m_options = options;
    if (!QFileInfo(options.algorithm).isFile()) {
        *error = QStringLiteral("%1: no such file").arg(options.algorithm);
        return false;
    }
    if (!options.settings.isEmpty() && !QFileInfo(options.settings).isFile()) {
        *error = QStringLiteral("%1: no such file").arg(options.settings);
        return false;
    }
    // The order matters: writeWorkdir() walks the geometry that readRecording() fills.
    if (!readRecording(options.recording, &m_recording, error) || !writeWorkdir(options, error))
        return false;
    for (const QList<int64_t>& numbers : m_recording.numbers)
        m_expected += numbers.size();

    CCoreSession::Options session;
    session.workdir = m_workdir.path();
    session.library = options.library;
    session.verbose = options.verbose;
    session.withoutDisplays = true;
    if (!m_session.start(session, error)) {
        if (error->isEmpty())
            *error = QStringLiteral("the library did not start");
        return false;
    }
    // One camera that does not play would leave its images without results and end in the stall
    // message, so each is asked first and the reason is given at once.
    for (const QString& camera : m_recording.numbers.keys()) {
        const QString why = m_session.whyNotRunning(camera);
        if (!why.isEmpty()) {
            *error = QStringLiteral("camera %1 does not play: %2").arg(camera, why);
            m_session.stop();
            return false;
        }
    }
    m_sinceProgress.start();
    m_watch.start();
    // quit() has no effect on a loop that is not running. Had all results come before this point,
    // entering the loop would mean waiting for checkProgress() to call it a stall.
    if (m_withResult < m_expected)
        m_loop.exec();
    m_watch.stop();
    m_session.stop();
    if (!m_failure.isEmpty()) {
        *error = m_failure;
        return false;
    }
    m_timing.images = m_withResult;
    if (m_timed > 0) {
        // Microseconds to milliseconds, averaged over the images with usable stamps. Two images
        // taken at 1000 and 2000 and published at 5000 and 6000 give (4000 + 4000) / 2 / 1000 = 4
        // ms for the algorithm and (6000 - 1000) / 2 / 1000 = 2.5 ms wall: overlapping work makes
        // the second smaller.
        m_timing.algorithmMs = m_algorithmUsSum / m_timed / 1000.0;
        m_timing.wallMs = double(m_lastPublishedUs - m_firstTakenUs) / m_timed / 1000.0;
    }
    return true;
}

void CBuildRun::result(const CCoreSession::Result& result)
{
    const QString& camera = result.camera.key();
    const QList<int64_t> numbers = m_recording.numbers.value(camera);
    const int64_t n = result.paired.number;
    // The paired number counts from 0 within the camera. With recorded numbers 17, 18, 20 a result
    // for n = 2 is stored under 20; one for n = 3 or for an unknown camera, whose list is empty,
    // is dropped.
    if (n < 0 || n >= numbers.size())
        return;
    m_results.add(camera, numbers.at(int(n)), result.map);
    const QVariantMap frame = result.map.value(QStringLiteral("frame")).toMap();
    const int64_t taken = frame.value(QStringLiteral("taken_monotonic_us")).toLongLong();
    const int64_t published = frame.value(QStringLiteral("published_monotonic_us")).toLongLong();
    QSet<int64_t>& done = m_done[camera];
    // A further map for the same image is kept in m_results but must not count again, or the loop
    // would end before every image had a result. It does not restart the stall clock either.
    if (done.contains(n))
        return;
    done.insert(n);
    ++m_withResult;
    m_sinceProgress.restart();
    // Missing stamps read as 0 and leave the image out of the timing, though it still counts as
    // done. The first timed image sets m_firstTakenUs outright, because the initial 0 would win
    // every std::min.
    if (taken > 0 && published >= taken) {
        m_firstTakenUs = m_timed == 0 ? taken : std::min(m_firstTakenUs, taken);
        m_lastPublishedUs = std::max(m_lastPublishedUs, published);
        m_algorithmUsSum += double(published - taken);
        ++m_timed;
    }
    if (m_withResult >= m_expected)
        m_loop.quit();
}

void CBuildRun::checkProgress()
{
    // The limit is on the time since the last new image, not on the whole run. The cast makes the
    // product 64 bits wide.
    if (m_sinceProgress.elapsed() < qint64(m_options.stallSeconds) * 1000)
        return;
    m_failure = QStringLiteral("no result for %1 s: %2 of the recording's %3 images have one")
                    .arg(m_options.stallSeconds)
                    .arg(m_withResult)
                    .arg(m_expected);
    m_loop.quit();
}
