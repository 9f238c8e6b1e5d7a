/*
 * Runs the core session for the viewer and passes what it reports on to the feeds, the alarm list
 * and the window. start() registers the optional stations as listeners, created() makes one feed
 * per camera, and result(), lost(), part() and commandOutcome() take in events. message() queues
 * log lines, which reach the window when drainMessages() is called. Alarm changes go through
 * keepAlarm(), which emits records just while m_running is set; stop() prints the summaries before
 * it clears that flag and frees the session.
 */
#include "CViewerSession.h"

#include "CCameraFeed.h"
#include "CCameraTally.h"

#include "ICoreCtrl.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

CViewerSession::CViewerSession(QObject* parent)
    : QObject(parent)
{
    m_session.addListener(this);
}

CViewerSession::~CViewerSession()
{
    // The stations are members and listeners of m_session, so it is stopped and freed here, before
    // the members are destroyed.
    stop();
}

bool CViewerSession::start(const ViewerOptions& options, QString* error)
{
    if (options.line.isEnabled()) {
        m_line = std::make_unique<CLineStation>(options.line, QStringLiteral("ztviewer"));
        connect(m_line.get(), &CLineStation::notice, this, [this](const QString& text) { message(QtInfoMsg, "default", text); });
        m_session.addListener(m_line.get());
    }
    if (options.metrics.isEnabled()) {
        m_metrics = std::make_unique<CStationMetrics>(options.metrics, QStringLiteral("ztviewer"),
                                                      QStringLiteral(ZTVIEWER_VERSION));
        // The line station is created above so that it can be handed over here; the pointer is
        // null when the line is not enabled.
        m_metrics->setLine(m_line.get());
        m_session.addListener(m_metrics.get());
    }
    m_workdir = options.workdir;
    m_recording = std::make_unique<CStationRecorder>(options.record);
    m_session.addListener(m_recording.get());
    if (options.plc.isEnabled()) {
        m_plc = std::make_unique<CPlcStation>(options.plc);
        m_session.addListener(m_plc.get());
    }
    // last, so that it keeps what the others emit as they stop too
    if (options.history.enabled) {
        m_history = std::make_unique<CStationHistory>(options.history);
        m_session.addListener(m_history.get());
        if (m_plc)
            m_plc->watchHistory(m_history->writer());
    }
    if (m_history) {
        // the archive's files, told to the history from the archive's thread
        CStationHistory* history = m_history.get();
        // The lambda runs on the archive's thread and holds a plain pointer to the history, which
        // therefore has to outlive the archive's work. The writer is asked for at each file
        // because it can be null.
        m_recording->setHistoryAttach([history](auto&&... file) {
            if (CHistoryWriter* writer = history->writer())
                writer->attachImage(file...);
        });
    }
    // the run's station record names the program and its version
    QCoreApplication::setApplicationVersion(QStringLiteral(ZTVIEWER_VERSION));
    if (!m_session.start(options, error)) {
        // m_running is still false, so this cleans up without printing any summary.
        stop();
        return false;
    }
    // Set before the states are read and the start failures raised, because keepAlarm() emits
    // nothing while it is false.
    m_running = true;
    readStates();
    for (CCameraFeed* camera : m_feeds) {
        // Just cameras with a recorded cause get the start failure text. Their alarm key,
        // "camera:" and the camera's key, is the one readStates() clears once the camera is
        // Running.
        if (!m_session.causeAtStart(camera->key()).isEmpty()) {
            camera->setStartFailure(tr("%1 after the start; %2")
                                        .arg(CCameraTally::stateName(camera->state()),
                                             m_session.whyNotRunning(camera->key())));
            keepAlarm(m_alarms.raise(QStringLiteral("camera:") + camera->key(), camera->key(),
                                     camera->startFailure()));
        }
    }
    return true;
}

bool CViewerSession::created(CCoreSession& session, const QStringList& warnings, QString*)
{
    for (const QString& warning : warnings)
        message(QtWarningMsg, "default", warning);
    for (CCameraTally* tally : session.cameras()) {
        // The feed is built from the configuration the core returns, and this object is its
        // parent, so Qt deletes it with the session.
        CameraRecord record;
        session.core()->IGetCameraConfig(tally->key(), record);
        m_feeds.append(new CCameraFeed(tally, record, this));
    }
    return true;
}

QString CViewerSession::lineStatus() const
{
    return m_line ? m_line->statusText() : QString();
}

bool CViewerSession::setRecording(const QString& key, bool on, QString* error)
{
    if (!m_recording)
        return false;
    CRecorder* recorder = m_recording->recorder();
    if (recorder && recorder->isRecording()) {
        // A recording is already running, so the camera is just switched within it and no new
        // folder is made.
        recorder->setCameraOn(key, on);
        return true;
    }
    // With no recording running the camera is already off, which counts as success.
    if (!on)
        return true;
    // the recording of --record ended, or none was asked for: a new folder each time
    const QString folder = QDir(m_workdir).filePath(
        QStringLiteral("out/recordings/%1-%2").arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")), key));
    m_recording->stopRecording();
    if (!m_recording->startRecording(folder, error))
        return false;
    // The recorder is fetched again after the start; the pointer from the top of the method
    // belongs to the time before it.
    CRecorder* started = m_recording->recorder();
    // Of cameras A, B and C with key B, A and C are switched off, so the new recording begins with
    // the asked camera alone. Later calls add others through the branch above.
    for (const CCameraFeed* feed : m_feeds)
        started->setCameraOn(feed->key(), feed->key() == key);
    message(QtInfoMsg, "default", tr("recording camera %1 into %2").arg(key, folder));
    return true;
}

bool CViewerSession::isRecording(const QString& key) const
{
    const CRecorder* recorder = m_recording ? m_recording->recorder() : nullptr;
    return recorder && recorder->isRecording() && recorder->cameraOn(key);
}

QString CViewerSession::recordingStatus() const
{
    return m_recording ? m_recording->statusText() : QString();
}

void CViewerSession::stop()
{
    // The session stops first, so that the summaries below are taken after the stations have
    // finished.
    m_session.stop();
    // m_running limits the summaries to one printing: the destructor calls stop() again after an
    // explicit stop, and finds it false.
    if (m_recording && m_running) {
        for (const QString& line : m_recording->summary())
            std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }
    if (m_line && m_running) {
        std::printf("%s\n", qPrintable(m_line->summaryText()));
        std::fflush(stdout);
        const QString failure = m_line->neverConnectedText();
        // The flag keeps the outcome after the session is freed; it is set when the line station
        // has a text saying that it never connected.
        m_brokerNeverReached = !failure.isEmpty();
        if (m_brokerNeverReached)
            std::fprintf(stderr, "ztviewer: %s\n", qPrintable(failure));
    }
    if (m_plc && m_running) {
        std::printf("%s\n", qPrintable(m_plc->summaryText()));
        std::fflush(stdout);
    }
    if (m_history && m_running) {
        std::printf("%s\n", qPrintable(m_history->summaryText()));
        std::fflush(stdout);
    }
    m_running = false;
    m_session.free();
}

CCameraFeed* CViewerSession::feed(const QString& key) const
{
    for (CCameraFeed* feed : m_feeds) {
        if (feed->key() == key)
            return feed;
    }
    return nullptr;
}

void CViewerSession::display(CCameraTally& camera, const QImage& image)
{
    // An image of a camera without a feed is dropped.
    if (CCameraFeed* shown = feed(camera.key()))
        shown->offerDisplay(image);
}

void CViewerSession::part(const PartRecord& record)
{
    // only what the banner shows: a fast line's parts cost a few fields each
    m_part.text = record.summary();
    m_part.verdict = record.verdict;
    ++m_part.parts;
    if (record.verdict == QLatin1String("NG"))
        ++m_part.ng;
    if (!record.complete)
        ++m_part.incomplete;
    m_partChanged = true;
}

bool CViewerSession::takePart(PartBanner* banner)
{
    // Without a new part the caller's banner is left untouched. Parts that came between two calls
    // are merged: after three parts with the second NG, the text is the third's, parts has grown
    // by 3 and ng by 1.
    if (!m_partChanged)
        return false;
    m_partChanged = false;
    *banner = m_part;
    return true;
}

void CViewerSession::result(const CCoreSession::Result& result)
{
    const QString& cameraKey = result.camera.key();
    CCameraFeed* camera = feed(cameraKey);
    if (!camera)
        return;
    // images flow again: the loss is over
    if (!m_lostStanding.isEmpty() && m_lostStanding.remove(cameraKey))
        keepAlarm(m_alarms.clear(QStringLiteral("lost:") + cameraKey));
    // The result goes in with its image number, so that the feed can tell which image it belongs
    // to.
    camera->offerResult(result.paired.number, result.map);

    ResultEntry entry;
    entry.arrived = QDateTime::currentDateTime();
    entry.cameraKey = cameraKey;
    // A result with ui_error has no usable verdict; it is listed as "error" and counted as NG.
    if (result.map.contains(QStringLiteral("ui_error"))) {
        entry.verdict = QStringLiteral("error");
        entry.ng = true;
    } else {
        entry.verdict = result.map.value(QStringLiteral("verdict")).toString();
        entry.ng = entry.verdict == QLatin1String("NG");
    }
    entry.defects = result.map.value(QStringLiteral("defect_count")).toInt();
    // processingMs is set just when the value exists and converts to a number, so a missing time
    // is not shown as a measured 0. 12500 µs becomes 12.5 ms.
    bool known = false;
    const qint64 us = result.map.value(QStringLiteral("processing_us")).toLongLong(&known);
    if (known)
        entry.processingMs = double(us) / 1000.0;
    emit resultArrived(entry);
}

void CViewerSession::commandOutcome(const QString& cameraKey, int state, bool ok)
{
    CCameraFeed* camera = feed(cameraKey);
    if (!camera)
        return;
    // The warning that says why came through the message handler before the
    // outcome was posted; take it in first.
    drainMessages();
    // The feed's state is refreshed before commandDone(), so whoever reacts to the outcome finds
    // the state and the reason already in place.
    readStates();
    camera->commandDone(state, ok);
}

void CViewerSession::lost(const CCoreSession::Lost& lost)
{
    const QString& key = lost.camera.key();
    const QString kind = lost.map.value(QStringLiteral("kind")).toString();
    const QString text = tr("%1: %2 %3 lost: %4")
                             .arg(key)
                             .arg(lost.map.value(QStringLiteral("count")).toLongLong())
                             .arg(kind == QLatin1String("trigger") ? tr("trigger(s)") : tr("image(s)"),
                                  lost.map.value(QStringLiteral("reason")).toString());
    // Remembered so that the camera's next result clears the alarm, which has the same "lost:"
    // key.
    m_lostStanding.insert(key);
    keepAlarm(m_alarms.raise(QStringLiteral("lost:") + key, key, text));
}

void CViewerSession::readStates()
{
    // There is no core to ask before the start or after the session is freed.
    if (!m_session.core())
        return;
    for (CCameraFeed* camera : m_feeds) {
        camera->setState(m_session.stateOf(camera->key()));
        if (camera->state() == CameraState::Running)
            keepAlarm(m_alarms.clear(QStringLiteral("camera:") + camera->key()));
    }
}

void CViewerSession::checkHistory()
{
    const QString problem = m_history ? m_history->statusText() : QString();
    // Acts on a change of the text alone, so repeated calls with the same problem raise nothing. A
    // different problem raises the same "history" key again, and an empty text clears it.
    if (problem == m_historyProblem)
        return;
    m_historyProblem = problem;
    if (problem.isEmpty())
        keepAlarm(m_alarms.clear(QStringLiteral("history")));
    else
        keepAlarm(m_alarms.raise(QStringLiteral("history"), QString(), problem));
}

StationRecord CViewerSession::acknowledgeAlarm(int row)
{
    // who runs the viewer is who stands at it
    QString who = qEnvironmentVariable("USER");
    if (who.isEmpty())
        who = qEnvironmentVariable("LOGNAME", QStringLiteral("unknown"));
    const QJsonObject members = m_alarms.acknowledge(row, who);
    // An empty record means that nothing was acknowledged or that the session is not running. In
    // the second case the alarm list has still taken the acknowledgement.
    if (members.isEmpty() || !m_running)
        return StationRecord();
    return m_session.emitRecord(StationRecord::Alarm, members);
}

void CViewerSession::keepAlarm(const QJsonObject& members)
{
    // The alarm list's answer is passed in directly; empty members mean there is nothing to
    // record.
    if (!members.isEmpty() && m_running)
        m_session.emitRecord(StationRecord::Alarm, members);
}

void CViewerSession::message(QtMsgType type, const char* category, const QString& text)
{
    const QString line = MessageRouter::line(type, text);
    std::fprintf(stderr, "%s\n", qPrintable(line));
    ztMutexLocker lock(m_pendingMutex);
    // When the queue is full the oldest line gives way and is counted, so a burst cannot grow the
    // memory without limit. stderr already has the line by then.
    if (m_pending.size() >= MaxPending) {
        m_pending.pop_front();
        ++m_droppedMessages;
    }
    // The category is judged now because the queue keeps the resulting flag, not the category.
    m_pending.push_back(Pending{type, text, CCameraWarnings::isInformation(category, text)});
}

void CViewerSession::drainMessages()
{
    // Comes before the swap, so the notice that a recording ended is part of this batch. It also
    // has to stay outside the lock, since message() takes the same mutex.
    const QString ended = m_recording ? m_recording->takeEnd() : QString();
    if (!ended.isEmpty())
        message(QtWarningMsg, "default",
                tr("ztviewer: the recording into %1 ended: %2; the station goes on inspecting")
                    .arg(m_recording->recorder()->options().folder, ended));
    std::deque<Pending> pending;
    int64_t dropped = 0;
    {
        // The lock covers just the swap and the counter. The signals go out after it is released,
        // because a slot that logs would come back to message() and its lock.
        ztMutexLocker lock(m_pendingMutex);
        pending.swap(m_pending);
        dropped = m_droppedMessages;
        m_droppedMessages = 0;
    }
    if (dropped > 0)
        emit messageLogged(QtWarningMsg, tr("%1 messages left out; the log on stderr holds them all").arg(dropped),
                           false);
    for (const Pending& p : pending) {
        ++m_messagesShown;
        emit messageLogged(p.type, MessageRouter::line(p.type, p.text), p.information);
    }
    // Without new lines there is no news about a camera, so the search through the feeds is
    // skipped.
    if (pending.empty())
        return;
    for (CCameraFeed* camera : m_feeds) {
        const QString last = m_session.lastWarningAbout(camera->key());
        // the same text again is news too when one of these lines made it
        const bool again = std::any_of(pending.begin(), pending.end(),
                                       [&last](const Pending& p) { return last.endsWith(p.text); });
        // The warning is noted when its text differs from the feed's last one, or when a line of
        // this batch repeats it. An old warning is thus not raised again by unrelated lines.
        if (!last.isEmpty() && (last != camera->lastMessage() || again)) {
            camera->noteMessage(last);
            keepAlarm(m_alarms.raise(QStringLiteral("camera:") + camera->key(), camera->key(), last));
        }
    }
}
