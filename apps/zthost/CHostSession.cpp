/*
 * Carries one host run from setup to exit status. run() takes the steps in a fixed order, and a
 * step that fails ends the run with an exit status; after the last step the event loop has
 * control. Timers, signals and the library's callbacks then work on the shared camera tallies, and
 * a reason to stop goes through requestStop(), which quits the loop. Control returns to run(),
 * which stops the controller, lets the last results in, and then prints the summary and frees the
 * controller. m_line is null when no broker is used, and the methods test it before use.
 */
#include "CHostSession.h"

#include "CCameraTally.h"
#include "CMessageRouter.h"
#include "CResultRecord.h"

#include "ICoreCtrl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <csignal>
#include <new>

namespace {

// How often the library's command thread carries out a queued command.
const int CommandIntervalMs = 50;
// How long a stopping zthost waits for the broker to take what is queued.
const int LineGoodbyeMs = 3000;

} // namespace

CHostSession::CHostSession(const HostOptions& options)
    : m_options(options)
{
    // Installed before the library is loaded, so that what is logged during loading and creation
    // already passes through m_warnings.
    CMessageRouter::install(&m_warnings, options.verbose);
    connect(&m_signals, &CSignalWatcher::stopRequested, this, [this](int signalNumber) {
        requestStop(signalNumber == SIGINT ? QStringLiteral("Ctrl+C") : QStringLiteral("SIGTERM"));
    });
    connect(&m_refreshTimer, &QTimer::timeout, this, &CHostSession::refresh);
    m_triggerTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_triggerTimer, &QTimer::timeout, this, &CHostSession::trigger);
    m_endTimer.setSingleShot(true);
    m_endTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_endTimer, &QTimer::timeout, this,
            [this]() { requestStop(QStringLiteral("%1 s passed").arg(m_options.seconds)); });
}

// The early returns of run() leave the controller to this destructor. It is freed while the
// message handler is still installed, and the handler goes before m_warnings, which it points to,
// is destroyed.
CHostSession::~CHostSession()
{
    freeController();
    CMessageRouter::uninstall();
}

int CHostSession::run()
{
    if (!prepare())
        return ExitSetup;
    // Comes after prepare(), which has made the working directory current: the library reads
    // config/ relative to it.
    if (!m_library.load(m_options.library)) {
        m_printer.message(QStringLiteral("zthost: ") + m_library.failure());
        return ExitNoLibrary;
    }
    m_printer.event(QStringLiteral("library: %1").arg(m_library.fileName()));
    if (!createController())
        return ExitNoLibrary;
    // Without this test startCameras() would find 0 of 0 cameras running, take that for success,
    // and the loop would run with nothing to wait for.
    if (m_cameras.isEmpty()) {
        m_printer.message(QStringLiteral("zthost: %1 configures no camera")
                              .arg(QDir::current().filePath(QStringLiteral("config/camera.json"))));
        return ExitNoCamera;
    }
    // The line is up before the callbacks are registered, so takeResult() and cameraState() find
    // m_line settled from their first call on.
    if (!startLine())
        return ExitSetup;
    registerCallbacks();
    if (!startCameras())
        return ExitNoCamera;
    // The cameras are running by now, so a refused interval has to stop them here; startCameras()
    // does the same itself when it fails.
    if (!startTriggers()) {
        stopController();
        return ExitSetup;
    }

    m_refreshTimer.start(m_printer.refreshMs());
    // counted from IStart on, as the summary's time is; a QTimer counts in int milliseconds
    if (m_options.seconds > 0)
        m_endTimer.start(int(std::clamp(m_options.seconds * 1000 - double(m_clock.elapsed()), 0.0, double(INT_MAX))));
    QCoreApplication::exec();

    const double seconds = m_clock.elapsed() / 1000.0;
    stopController();
    m_printer.summary(seconds, m_stopReason, m_cameras.cameras(), CMessageRouter::refusedWithoutCamera());
    if (m_line)
        m_printer.event(m_line->summaryText());
    const bool written = reportOutputs();
    freeController();
    // Lost output outranks cameras that did not start: when both happened, the status is
    // ExitOutput.
    if (!written)
        return ExitOutput;
    return m_someNotRunning ? ExitSomeCameras : ExitOk;
}

bool CHostSession::prepare()
{
    if (!QDir::setCurrent(m_options.workdir)) {
        m_printer.message(QStringLiteral("zthost: cannot change to the working directory %1").arg(m_options.workdir));
        return false;
    }
    if (!QFileInfo(QStringLiteral("config")).isDir()) {
        m_printer.message(QStringLiteral("zthost: %1 has no config/ folder, where the library reads "
                                         "corectrl.json and camera.json")
                              .arg(m_options.workdir));
        return false;
    }
    m_printer.event(QStringLiteral("working directory: %1").arg(m_options.workdir));
    QString error;
    // An empty path means the output was not asked for. Both outputs are opened before the library
    // is loaded, so a bad path ends the run before any camera is touched.
    if (!m_options.results.isEmpty() && !m_results.open(m_options.results, &error)) {
        m_printer.message(QStringLiteral("zthost: ") + error);
        return false;
    }
    if (!m_options.snapshots.isEmpty() && !m_snapshots.open(m_options.snapshots, m_options.snapshotEvery, &error)) {
        m_printer.message(QStringLiteral("zthost: ") + error);
        return false;
    }
    return true;
}

bool CHostSession::createController()
{
    try {
        m_core = m_library.init()();
    } catch (const std::bad_alloc&) {
        m_printer.message(QStringLiteral("zthost: Lib_CoreCtrl_Init ran out of memory"));
        return false;
    }
    // Warnings from populate() are printed but do not end the run; run() checks afterwards whether
    // any camera is left.
    for (const QString& warning : m_cameras.populate(m_core))
        m_printer.message(QStringLiteral("zthost: ") + warning);
    m_warnings.setKeys(m_core->IGetCameraKeys());
    for (const CCameraTally* camera : m_cameras.cameras()) {
        CameraRecord record;
        if (m_core->IGetCameraConfig(camera->key(), record))
            m_snapshots.setPixelFormat(camera->key(), record.format);
    }
    return true;
}

void CHostSession::registerCallbacks()
{
    // Called in the thread that pushes the image, unlike the three below, so it must not touch the
    // session's other state. All four capture this, so the controller must not outlive the
    // session.
    m_core->ISetImageVariantFunc([this](int cameraId) { return m_cameras.tag(cameraId); });
    m_core->ISetShowImageFunc([this](const QString& key, QImage image) { showImage(key, image); });
    m_core->ISetAlgorithmResultFunc([this](const QString& key, const QVariantMap& result) { takeResult(key, result); });
    m_core->ISetCameraStateFunc([this](const QString& key, int state, bool ok) { cameraState(key, state, ok); });
}

bool CHostSession::startLine()
{
    if (!m_options.line.isEnabled())
        return true;
    m_line = std::make_unique<CLineStation>(m_options.line, QStringLiteral("zthost"));
    connect(m_line.get(), &CLineStation::notice, this, [this](const QString& text) { m_printer.event(text); });
    QString error;
    if (m_line->start(m_core, m_cameras, &error))
        return true;
    m_printer.message(QStringLiteral("zthost: ") + error);
    m_line.reset();
    return false;
}

bool CHostSession::startCameras()
{
    // Started before IStart, so the time the cameras take to come up counts towards the time limit
    // and the summary.
    m_clock.start();
    const int workers = m_core->IStart();
    m_printer.event(QStringLiteral("image workers: %1").arg(workers));
    const int running = lookAtStates();
    if (running == m_cameras.cameras().size())
        return true;
    // each camera that did not get there, with the last the log said of it
    const QString heading = running > 0 ? QStringLiteral("not running") : QStringLiteral("no camera reached Running");
    for (const CCameraTally* camera : m_cameras.cameras()) {
        if (camera->state == CameraState::Running)
            continue;
        CameraRecord record;
        m_core->IGetCameraConfig(camera->key(), record);
        const QString last = m_warnings.lastAbout(camera->key());
        // The warning text goes in with the last arg() call, so a percent sign followed by a digit
        // inside it is not taken for a placeholder.
        m_printer.message(QStringLiteral("zthost: %1: %2 (type %3) is %4; %5")
                              .arg(heading, camera->key())
                              .arg(record.type)
                              .arg(CCameraTally::stateName(camera->state),
                                   last.isEmpty() ? QStringLiteral("no warning named it (--verbose shows more)")
                                                  : QStringLiteral("the last warning about it: ") + last));
    }
    if (running > 0) {
        // Decided once, right after IStart: a camera that comes up later does not clear it, and
        // one that drops out later does not set it.
        m_someNotRunning = true;
        return true;
    }
    stopController();
    return false;
}

int CHostSession::lookAtStates()
{
    int running = 0;
    for (CCameraTally* camera : m_cameras.cameras()) {
        CameraRecord record;
        // A camera whose record cannot be read gets -1, which is also the tally's value before the
        // first look, so no change is printed for it then.
        const int state = m_core->IGetCameraConfig(camera->key(), record) ? record.state : -1;
        if (state != camera->state) {
            camera->state = state;
            m_printer.event(QStringLiteral("%1: state %2").arg(camera->key(), CCameraTally::stateName(state)));
        }
        if (state == CameraState::Running)
            ++running;
    }
    return running;
}

void CHostSession::refresh()
{
    lookAtStates();
    m_printer.refresh(m_clock.elapsed() / 1000.0, m_cameras.cameras(), m_line ? m_line->statusText() : QString());
}

bool CHostSession::startTriggers()
{
    if (m_options.triggerEveryMs <= 0)
        return true;
    // The library's command thread carries out one queued command every
    // 50 ms; triggers queued faster would pile up in its queue.
    const int cameras = int(m_cameras.cameras().size());
    // One tick queues one command for each camera. With 3 cameras that is 3 * 50 = 150 ms of work,
    // so an interval of 150 is accepted and 149 is refused.
    const int shortest = CommandIntervalMs * cameras;
    if (m_options.triggerEveryMs < shortest) {
        m_printer.message(QStringLiteral("zthost: --trigger-every %1 is shorter than the library carries the triggers "
                                         "out in: one command every %2 ms, %3 cameras: at least %4 ms")
                              .arg(m_options.triggerEveryMs)
                              .arg(CommandIntervalMs)
                              .arg(cameras)
                              .arg(shortest));
        return false;
    }
    m_printer.event(QStringLiteral("software trigger: every camera every %1 ms").arg(m_options.triggerEveryMs));
    m_triggerTimer.start(m_options.triggerEveryMs);
    return true;
}

void CHostSession::trigger()
{
    // ITriggerCamerasAsync triggers the first camera of its list only.
    for (const CCameraTally* camera : m_cameras.cameras())
        m_core->ITriggerCamerasAsync(QStringList{camera->key()});
}

// The first reason wins: if the frame limit is reached and the end timer fires before the loop has
// returned, the summary still names the frame limit.
void CHostSession::requestStop(const QString& why)
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_stopReason = why;
    QCoreApplication::quit();
}

// Needs a controller, and runs before freeController(). The timers stop first, so that no trigger
// or refresh reaches a controller that is stopping. m_stopping is set here as well, so results
// delivered below cannot ask for another stop.
void CHostSession::stopController()
{
    m_stopping = true;
    m_refreshTimer.stop();
    m_endTimer.stop();
    m_triggerTimer.stop();
    m_core->IStop();
    // The workers have stopped; their last results are still queued for this
    // thread, and the summary should count them.
    QCoreApplication::sendPostedEvents();
    // Closed only after the queued results are in. CResultWriter::write() on a closed file returns
    // false without counting the result as unwritten, so a later one would vanish from the totals.
    m_snapshots.finish();
    m_results.close();
    // after the last results, so that the line gets them before "offline"
    if (m_line)
        m_line->stop(LineGoodbyeMs);
}

// Clearing m_core makes a second call harmless: run() frees the controller at its end, and the
// destructor calls this again. The library's own function does the freeing, so m_library must
// still be there.
void CHostSession::freeController()
{
    if (!m_core)
        return;
    m_library.free()(m_core);
    m_core = nullptr;
}

// Meant for after stopController(), when the counts no longer change. Each line is built with an
// open bracket that the last append closes.
bool CHostSession::reportOutputs()
{
    bool written = true;
    if (!m_options.results.isEmpty()) {
        QString line = QStringLiteral("results: %1 (%2 lines").arg(m_results.path()).arg(m_results.lines());
        if (m_results.unwritten() > 0) {
            line += QStringLiteral("; %1 results not written: %2").arg(m_results.unwritten()).arg(m_results.failure());
            written = false;
        }
        m_printer.event(line + QLatin1Char(')'));
    }
    if (!m_options.snapshots.isEmpty()) {
        QString line = QStringLiteral("snapshots: %1 (%2 PNG files, one in %3 images of each camera")
                           .arg(m_snapshots.folder())
                           .arg(m_snapshots.saved())
                           .arg(m_options.snapshotEvery);
        // Skipped snapshots are reported but leave the exit status alone; only those that failed
        // to be written turn it into ExitOutput.
        if (m_snapshots.skipped() > 0)
            line += QStringLiteral(", %1 skipped: the display, the results or the writer fell behind").arg(m_snapshots.skipped());
        if (m_snapshots.failed() > 0) {
            line += QStringLiteral("; %1 could not be written").arg(m_snapshots.failed());
            m_printer.message(QStringLiteral("zthost: %1 snapshots could not be written; the first: %2")
                                  .arg(m_snapshots.failed())
                                  .arg(m_snapshots.firstFailure()));
            written = false;
        }
        m_printer.event(line + QLatin1Char(')'));
    }
    return written;
}

void CHostSession::showImage(const QString& cameraKey, const QImage& image)
{
    if (m_cameras.byKey(cameraKey))
        m_snapshots.offerDisplay(cameraKey, image);
}

// Pairs the result with its image first, so the latency does not include the JSON and file work
// below. The record is built once, and the file and the line get the same bytes.
void CHostSession::takeResult(const QString& cameraKey, const QVariantMap& result)
{
    CCameraTally* camera = m_cameras.byKey(cameraKey);
    if (!camera)
        return;
    const CCameraTally::Result paired = camera->countResult(result);
    const QByteArray record = CResultRecord::json(cameraKey, paired.number, paired.latencyMs, result);
    // unwritten() is 1 only at the first failure, so a full disk gives one message, not one a
    // result. Without a results file write() also returns false, but unwritten() stays 0 and
    // nothing is printed.
    if (!m_results.write(record) && m_results.unwritten() == 1)
        m_printer.message(QStringLiteral("zthost: cannot write the results to %1: %2; no more results are written")
                              .arg(m_results.path(), m_results.failure()));
    if (m_line)
        m_line->result(cameraKey, record);
    m_snapshots.offerResult(cameraKey, paired.number, result);
    ++m_resultCount;
    // Counts all cameras together: with a limit of 100, 60 results of one and 40 of another end
    // the run. Results that arrive before the stop is complete are still written and counted, so
    // the total can pass the limit.
    if (m_options.frames > 0 && m_resultCount >= m_options.frames)
        requestStop(QStringLiteral("%1 images have results").arg(m_options.frames));
}

// The state is the one the command aimed at, not necessarily the one reached; the tally's state is
// therefore left to lookAtStates().
void CHostSession::cameraState(const QString& cameraKey, int state, bool ok)
{
    if (m_line)
        m_line->commandOutcome(cameraKey, state, ok);
    m_printer.event(QStringLiteral("%1: command to reach %2 %3")
                        .arg(cameraKey, CCameraTally::stateName(state),
                             ok ? QStringLiteral("succeeded") : QStringLiteral("failed")));
}
