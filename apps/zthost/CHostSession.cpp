/*
 * Runs the camera host as one command-line session, from start-up through the event loop to the
 * exit status. The core session does the work and calls its listeners; this class is one of them
 * and turns the calls into printed lines, result lines and snapshots, while the recording, line,
 * metrics, PLC and history listen on their own. run() starts the session, waits in the event loop
 * until requestStop() ends it, stops the controller, reports and frees the session. That order
 * matters: stopping still brings in results that the reports count, and the reports read from the
 * session before it is freed.
 */
#include "CHostSession.h"

#include "CCameraTally.h"
#include "MessageRouter.h"

#include "ICoreCtrl.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <climits>
#include <csignal>

namespace {

// How often the library's command thread carries out a queued command.
const int CommandIntervalMs = 50;

} // namespace

// Builds the parts the options ask for and registers each as a listener; a part that is off stays
// a null pointer, which the other methods test for. The members here own these objects and the
// session is handed bare pointers. Nothing is started yet, and no timer runs.
CHostSession::CHostSession(const Options& options)
    : m_options(options)
    , m_recording(options.record)
{
    m_session.addListener(this);
    m_session.addListener(&m_recording);
    if (m_options.line.isEnabled()) {
        m_line = std::make_unique<CLineStation>(m_options.line, QStringLiteral("zthost"));
        connect(m_line.get(), &CLineStation::notice, this, [this](const QString& text) { m_printer.event(text); });
        m_session.addListener(m_line.get());
    }
    if (m_options.metrics.isEnabled()) {
        m_metrics = std::make_unique<CStationMetrics>(m_options.metrics, QStringLiteral("zthost"),
                                                      QStringLiteral(ZTHOST_VERSION));
        // Null when the line is off. The line has to be built before the metrics, as the pointer
        // is handed over here.
        m_metrics->setLine(m_line.get());
        m_session.addListener(m_metrics.get());
    }
    if (m_options.plc.isEnabled()) {
        m_plc = std::make_unique<CPlcStation>(m_options.plc);
        m_session.addListener(m_plc.get());
    }
    // last, so that it keeps what the others emit as they stop too
    if (m_options.history.enabled) {
        m_history = std::make_unique<CStationHistory>(m_options.history);
        m_session.addListener(m_history.get());
        if (m_plc)
            m_plc->watchHistory(m_history->writer());
        // the archive's files, told to the history from the archive's thread
        CStationHistory* history = m_history.get();
        // Asks for the writer at each file instead of keeping the pointer, so a file that comes
        // while there is none is passed over. The history is captured as a bare pointer and has to
        // outlive the calls.
        m_recording.setHistoryAttach([history](auto&&... file) {
            if (CHistoryWriter* writer = history->writer())
                writer->attachImage(file...);
        });
    }
    // Any signal but SIGINT is reported as SIGTERM, so a further signal to watch for needs its own
    // text here.
    connect(&m_signals, &CSignalWatcher::stopRequested, this, [this](int signalNumber) {
        requestStop(signalNumber == SIGINT ? QStringLiteral("Ctrl+C") : QStringLiteral("SIGTERM"));
    });
    connect(&m_refreshTimer, &QTimer::timeout, this, &CHostSession::refresh);
    // Qt's default coarse timer may be off by 5 percent, which is 50 ms at a period of 1000 ms.
    m_triggerTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_triggerTimer, &QTimer::timeout, this, &CHostSession::trigger);
    m_endTimer.setSingleShot(true);
    m_endTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_endTimer, &QTimer::timeout, this,
            [this]() { requestStop(QStringLiteral("%1 s passed").arg(m_options.seconds)); });
}

// After a full run() this is the second free(); after a failed start it is the first one made
// here. The body runs before the members are destroyed, so the listeners still exist while the
// session is freed.
CHostSession::~CHostSession()
{
    m_session.free();
}

// A failed start returns its own status at once, without a summary or any of the reports.
int CHostSession::run()
{
    const int started = start();
    if (started != ExitOk)
        return started;

    // The timers fire only once exec() runs. With a limit of 10 s and 400 ms already gone the end
    // timer below gets 9600 ms; when the start took longer than the limit it gets 0 and stops the
    // run as soon as the loop turns.
    m_refreshTimer.start(m_printer.refreshMs());
    // counted from IStart on, as the summary's time is; a QTimer counts in int milliseconds
    if (m_options.seconds > 0)
        m_endTimer.start(int(std::clamp(m_options.seconds * 1000 - double(m_session.elapsedMs()), 0.0, double(INT_MAX))));
    QCoreApplication::exec();

    // Taken before the stop, so the time spent on stopping does not count in the summary.
    const double seconds = m_session.elapsedMs() / 1000.0;
    stopController();
    m_printer.summary(seconds, m_stopReason, m_session.cameras(), MessageRouter::refusedWithoutCamera());
    QString lineFailure;
    if (m_line) {
        m_printer.event(m_line->summaryText());
        lineFailure = m_line->neverConnectedText();
        if (!lineFailure.isEmpty())
            m_printer.message(QStringLiteral("zthost: ") + lineFailure);
    }
    reportParts();
    for (const QString& line : m_recording.summary())
        m_printer.event(line);
    if (m_plc)
        m_printer.event(m_plc->summaryText());
    const bool written = reportOutputs();
    // Only now, because the summary and reportParts() above still read cameras and parts from the
    // session.
    m_session.free();
    // One status has to stand for the whole run, and the order of these tests ranks the failures:
    // output that could not be written comes before a broker never reached, and that before
    // cameras that did not run.
    if (!written)
        return ExitOutput;
    if (!lineFailure.isEmpty())
        return ExitNoBroker;
    return m_someNotRunning ? ExitSomeCameras : ExitOk;
}

// ExitOk means that the session is started, at least one camera runs and the trigger timer is set
// if it was asked for. Any other value is the exit status run() returns.
int CHostSession::start()
{
    QString error;
    if (!m_session.start(m_options, &error)) {
        // The text can be empty: created() prints its own message and does not fill in the error.
        if (!error.isEmpty())
            m_printer.message(QStringLiteral("zthost: ") + error);
        switch (m_session.failure()) {
        case CCoreSession::LibraryFailure:
        case CCoreSession::InitFailure:
            return ExitNoLibrary;
        case CCoreSession::ListenerFailure:
            // Set by created() before it returns false, so that a station without cameras gets its
            // own status.
            return m_failedStatus;
        case CCoreSession::AlgorithmFailure:
            return ExitNoAlgorithm;
        default:
            return ExitSetup;
        }
    }
    m_printer.event(QStringLiteral("image workers: %1").arg(m_session.workers()));
    if (!m_session.partsFile().isEmpty())
        m_printer.event(QStringLiteral("parts: %1").arg(m_session.partsFile()));
    if (m_metrics)
        m_printer.event(QStringLiteral("metrics: http://%1/metrics").arg(m_metrics->address()));
    if (m_plc)
        m_printer.event(QStringLiteral("plc: %1").arg(m_plc->address()));
    // camerasStarted() has already stopped the controller when it answers false; startTriggers()
    // has not, so the stop after it is made here.
    if (!camerasStarted())
        return ExitNoCamera;
    if (!startTriggers()) {
        stopController();
        return ExitSetup;
    }
    return ExitOk;
}

// Opens just the outputs that were asked for. When the results file cannot be opened, the
// snapshots are not tried.
bool CHostSession::prepare(QString* error)
{
    m_printer.event(QStringLiteral("working directory: %1").arg(m_options.workdir));
    if (!m_options.results.isEmpty() && !m_results.open(m_options.results, error))
        return false;
    // a folder of each run's own: a run's image numbers start again at 0
    if (!m_options.snapshots.isEmpty()
        && !m_snapshots.open(QDir(m_options.snapshots).filePath(m_session.run().label()), m_options.snapshotEvery,
                             error))
        return false;
    return true;
}

void CHostSession::libraryLoaded(const QString& file)
{
    m_printer.event(QStringLiteral("library: %1").arg(file));
}

// Warnings are printed and do not end the run. False is returned only when the session has no
// camera at all.
bool CHostSession::created(CCoreSession& session, const QStringList& warnings, QString*)
{
    for (const QString& warning : warnings)
        m_printer.message(QStringLiteral("zthost: ") + warning);
    for (const CCameraTally* camera : session.cameras()) {
        CameraRecord record;
        // A camera whose configuration cannot be read is passed over here and gets no pixel format
        // set.
        if (session.core()->IGetCameraConfig(camera->key(), record))
            m_snapshots.setPixelFormat(camera->key(), record.format);
    }
    if (!session.cameras().isEmpty())
        return true;
    m_printer.message(QStringLiteral("zthost: ") + session.noCameraText());
    m_failedStatus = ExitNoCamera;
    return false;
}

// One running camera is enough to go on: with two of three running, the third is reported and the
// run continues, but ends with ExitSomeCameras if nothing worse happens. With none running the
// controller is stopped here.
bool CHostSession::camerasStarted()
{
    const int running = lookAtStates();
    if (running == m_session.cameras().size())
        return true;
    // each camera that did not get there, with the last the log said of it
    const QString heading = running > 0 ? QStringLiteral("not running") : QStringLiteral("no camera reached Running");
    for (const CCameraTally* camera : m_session.cameras()) {
        if (camera->state == CameraState::Running)
            continue;
        CameraRecord record;
        m_session.core()->IGetCameraConfig(camera->key(), record);
        m_printer.message(QStringLiteral("zthost: %1: %2 (type %3) is %4; %5")
                              .arg(heading, camera->key())
                              .arg(record.type)
                              .arg(CCameraTally::stateName(camera->state), m_session.whyNotRunning(camera->key())));
    }
    if (running > 0) {
        m_someNotRunning = true;
        return true;
    }
    stopController();
    return false;
}

// Asks the session for each camera's state, prints only what changed since the last look and
// returns how many cameras run. A tally starts at -1, so the first look prints any state other
// than that.
int CHostSession::lookAtStates()
{
    int running = 0;
    for (CCameraTally* camera : m_session.cameras()) {
        const int state = m_session.stateOf(camera->key());
        if (state != camera->state) {
            camera->state = state;
            m_printer.event(QStringLiteral("%1: state %2").arg(camera->key(), CCameraTally::stateName(state)));
        }
        if (state == CameraState::Running)
            ++running;
    }
    return running;
}

// States are polled on this timer, so one that comes and goes between two ticks is not printed.
void CHostSession::refresh()
{
    lookAtStates();
    const QString ended = m_recording.takeEnd();
    if (!ended.isEmpty())
        m_printer.message(QStringLiteral("zthost: the recording into %1 ended: %2; the station goes on inspecting")
                              .arg(m_options.record.recorder.folder, ended));
    // Collects only the texts that apply, so the joined line has no empty places between its
    // commas.
    QStringList extra;
    if (m_line)
        extra.append(m_line->statusText());
    if (m_history && !m_history->statusText().isEmpty())
        extra.append(m_history->statusText());
    if (!m_recording.statusText().isEmpty())
        extra.append(m_recording.statusText());
    m_printer.refresh(m_session.elapsedMs() / 1000.0, m_session.cameras(), extra.join(QStringLiteral(", ")));
}

// An interval of 0 or less means that no software trigger was asked for, which counts as success.
bool CHostSession::startTriggers()
{
    if (m_options.triggerEveryMs <= 0)
        return true;
    // The library's command thread carries out one queued command every
    // 50 ms; triggers queued faster would pile up in its queue.
    const int cameras = int(m_session.cameras().size());
    // Each tick queues one command per camera, so the shortest interval grows with their number: 3
    // cameras need 3 * 50 = 150 ms, where 150 is accepted and 149 refused.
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
    // The first trigger comes one full interval from now, not at once.
    m_triggerTimer.start(m_options.triggerEveryMs);
    return true;
}

void CHostSession::trigger()
{
    // ITriggerCamerasAsync triggers the first camera of its list only.
    for (const CCameraTally* camera : m_session.cameras())
        m_session.core()->ITriggerCamerasAsync(QStringList{camera->key()});
}

// Signals, the end timer and the image limit all end the run through here. The first one to ask
// gives the reason the summary prints; later calls change nothing.
void CHostSession::requestStop(const QString& why)
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_stopReason = why;
    QCoreApplication::quit();
}

void CHostSession::stopController()
{
    // Set here as well, because results taken in during the stop can still reach the image limit;
    // requestStop() then leaves the reason alone.
    m_stopping = true;
    m_refreshTimer.stop();
    m_endTimer.stop();
    m_triggerTimer.stop();
    // the summary counts the last results, which the session takes in first
    m_session.stop();
}

void CHostSession::stopped()
{
    m_snapshots.finish();
    m_results.close();
}

// False when a result or a snapshot could not be written, which run() turns into ExitOutput. An
// output that was not asked for is neither reported nor counted as a failure.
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
        // Skipped snapshots are told but leave the return value alone, unlike the failed ones
        // below.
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
    // The history is the station's second store: what it could not keep is
    // said, and leaves the exit status to the results file and snapshots.
    if (m_history && !m_history->summaryText().isEmpty())
        m_printer.event(m_history->summaryText());
    return written;
}

// The image goes over without a number; the image number and the result map reach the snapshots
// separately, through result().
void CHostSession::display(CCameraTally& camera, const QImage& image)
{
    m_snapshots.offerDisplay(camera.key(), image);
}

void CHostSession::result(const CCoreSession::Result& result)
{
    const QString& cameraKey = result.camera.key();
    m_snapshots.offerResult(cameraKey, result.paired.number, result.map);
    // Counts the results of all cameras together: with a limit of 100 and two cameras the run ends
    // after 100 results in total, not 100 from each.
    ++m_resultCount;
    // A limit of 0 means none. Results that still arrive after the limit pass this test again, and
    // requestStop() ignores the repeated request.
    if (m_options.frames > 0 && m_resultCount >= m_options.frames)
        requestStop(QStringLiteral("%1 images have results").arg(m_options.frames));
}

void CHostSession::record(const StationRecord& record)
{
    // the run's own record first, then every result, lost record and part in
    // the order they came: the file accounts for every trigger
    switch (record.kind()) {
    case StationRecord::Station:
    case StationRecord::Result:
    case StationRecord::Lost:
    case StationRecord::Part:
        writeLine(record.json());
        break;
    // Kinds not listed above are left out of the results file, and so is a newly added kind until
    // it gets a case here.
    default:
        break;
    }
}

void CHostSession::writeLine(const QByteArray& record)
{
    // Only the first failure is printed, when the count of unwritten results stands at 1;
    // reportOutputs() gives the total at the end.
    if (!m_results.write(record) && m_results.unwritten() == 1)
        m_printer.message(QStringLiteral("zthost: cannot write the results to %1: %2; no more results are written")
                              .arg(m_results.path(), m_results.failure()));
}

// Prints one line for each defined part. Incomplete parts are not counted on their own but worked
// out: 120 parts with 117 complete leave 3.
void CHostSession::reportParts()
{
    for (const auto& assembler : m_session.parts().assemblers()) {
        const CPartAssembler::Counts& counts = assembler->counts();
        QString line = QStringLiteral("parts \"%1\" (cameras %2, match %3): %4, %5 complete, %6 NG, %7 incomplete")
                           .arg(assembler->definition().name, assembler->definition().cameras.join(QLatin1Char(' ')),
                                PartDefinition::matchName(assembler->definition().match))
                           .arg(counts.parts)
                           .arg(counts.complete)
                           .arg(counts.ng)
                           .arg(counts.parts - counts.complete);
        // The three counts are added only to see whether there is anything to tell; the line then
        // names each of them, zeros included.
        if (counts.late + counts.duplicates + counts.unplaced > 0)
            line += QStringLiteral("; results not in a part: %1 late, %2 further ones of an image, %3 the match cannot place")
                        .arg(counts.late)
                        .arg(counts.duplicates)
                        .arg(counts.unplaced);
        if (counts.forced > 0)
            line += QStringLiteral("; %1 handed on early, %2 parts open at once").arg(counts.forced).arg(CPartAssembler::MaxOpen);
        m_printer.event(line);
    }
}

// The state is the one the command was to reach, not the one the camera is in; the actual state is
// printed by lookAtStates() when it sees a change.
void CHostSession::commandOutcome(const QString& cameraKey, int state, bool ok)
{
    m_printer.event(QStringLiteral("%1: command to reach %2 %3")
                        .arg(cameraKey, CCameraTally::stateName(state),
                             ok ? QStringLiteral("succeeded") : QStringLiteral("failed")));
}
