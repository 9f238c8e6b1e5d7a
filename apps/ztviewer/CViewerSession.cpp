/*
 * Runs the camera library from load to free and passes on what it reports. start() builds a feed
 * per camera before it registers the callbacks and starts the controller; stop() ends the
 * controller, then the broker line, then the library. Results and state changes come in through
 * the callbacks, find their feed by key, and also go to the line if there is one. Messages take
 * another path: message() queues them under a mutex, and drainMessages() hands them on in the
 * host's thread.
 */
#include "CViewerSession.h"

#include "CCameraFeed.h"
#include "CCameraTally.h"
#include "CResultRecord.h"

#include "ICoreCtrl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

// How long the stop waits for the broker to take what is still queued.
const int LineGoodbyeMs = 3000;

} // namespace

CViewerSession::CViewerSession(QObject* parent)
    : QObject(parent)
{
}

CViewerSession::~CViewerSession()
{
    stop();
}

bool CViewerSession::start(const ViewerOptions& options, QString* error)
{
    // Comes before the load because config/ is looked up relative to the current directory.
    if (!QDir::setCurrent(options.workdir)) {
        *error = tr("cannot change to the working directory %1").arg(options.workdir);
        return false;
    }
    if (!QFileInfo(QStringLiteral("config")).isDir()) {
        *error = tr("%1 has no config/ folder, where the library reads corectrl.json and camera.json")
                     .arg(options.workdir);
        return false;
    }
    if (!m_library.load(options.library)) {
        *error = m_library.failure();
        return false;
    }
    // In place before the controller is created, so that messages logged meanwhile are caught.
    // m_routing tells stop() to take the sink out again, even if no controller came of it.
    CMessageRouter::install(&m_warnings, options.verbose);
    m_routing = true;
    try {
        m_core = m_library.init()();
    } catch (const std::bad_alloc&) {
        *error = tr("Lib_CoreCtrl_Init ran out of memory");
        return false;
    }
    m_warnings.setKeys(m_core->IGetCameraKeys());
    for (const QString& warning : m_tallies.populate(m_core))
        message(QtWarningMsg, warning);
    for (CCameraTally* tally : m_tallies.cameras()) {
        CameraRecord record;
        m_core->IGetCameraConfig(tally->key(), record);
        m_feeds.append(new CCameraFeed(tally, record, this));
    }
    // The feeds have to exist by now: the callbacks look them up by key and drop what finds none.
    // Registering before IStart() means that nothing it sets off goes unheard.
    registerCallbacks();
    m_core->IStart();
    readStates();
    if (!startLine(options.line, error)) {
        stop();
        return false;
    }
    return true;
}

bool CViewerSession::startLine(const CLineStation::Options& options, QString* error)
{
    if (!options.isEnabled())
        return true;
    m_line = std::make_unique<CLineStation>(options, QStringLiteral("ztviewer"));
    // Connected before the line starts, so that notices from the start itself are logged.
    connect(m_line.get(), &CLineStation::notice, this, [this](const QString& text) { message(QtInfoMsg, text); });
    if (m_line->start(m_core, m_tallies, error))
        return true;
    // With m_line null, the stop() that follows in start() says no goodbye on a line that failed
    // to start.
    m_line.reset();
    return false;
}

QString CViewerSession::lineStatus() const
{
    return m_line ? m_line->statusText() : QString();
}

void CViewerSession::stop()
{
    // The null pointer and the false flag make a repeated call do nothing, so a failed start, the
    // window and the destructor can each call it.
    if (m_core) {
        m_core->IStop();
        if (m_line) {
            // the workers' last results, still queued for this thread, go
            // to the line before "offline"
            QCoreApplication::sendPostedEvents();
            m_line->stop(LineGoodbyeMs);
            std::printf("%s\n", qPrintable(m_line->summaryText()));
            std::fflush(stdout);
            m_line.reset();
        }
        m_library.free()(m_core);
        m_core = nullptr;
    }
    // after the library's threads have ended: none of them logs into a gone sink
    if (m_routing)
        CMessageRouter::uninstall();
    m_routing = false;
}

CCameraFeed* CViewerSession::feed(const QString& key) const
{
    for (CCameraFeed* feed : m_feeds) {
        if (feed->key() == key)
            return feed;
    }
    return nullptr;
}

void CViewerSession::registerCallbacks()
{
    m_core->ISetImageVariantFunc([this](int cameraId) { return m_tallies.tag(cameraId); });
    m_core->ISetShowImageFunc([this](const QString& key, QImage image) {
        if (CCameraFeed* camera = feed(key))
            camera->offerDisplay(image);
    });
    m_core->ISetAlgorithmResultFunc([this](const QString& key, const QVariantMap& result) { takeResult(key, result); });
    m_core->ISetCameraStateFunc([this](const QString& key, int state, bool ok) { cameraState(key, state, ok); });
}

void CViewerSession::takeResult(const QString& cameraKey, const QVariantMap& result)
{
    CCameraFeed* camera = feed(cameraKey);
    if (!camera)
        return;
    // Comes first, as it gives the number and the latency that the feed and the line need.
    const CCameraTally::Result paired = camera->tally()->countResult(result);
    camera->offerResult(paired.number, result);
    if (m_line)
        m_line->result(cameraKey, CResultRecord::json(cameraKey, paired.number, paired.latencyMs, result));

    ResultEntry entry;
    entry.arrived = QDateTime::currentDateTime();
    entry.cameraKey = cameraKey;
    // A result with ui_error counts as NG whatever verdict it holds, and the window's NG filter
    // lets it through as "error".
    if (result.contains(QStringLiteral("ui_error"))) {
        entry.verdict = QStringLiteral("error");
        entry.ng = true;
    } else {
        entry.verdict = result.value(QStringLiteral("verdict")).toString();
        entry.ng = entry.verdict == QLatin1String("NG");
    }
    entry.defects = result.value(QStringLiteral("defect_count")).toInt();
    bool known = false;
    // A missing or unreadable value leaves processingMs at -1, not 0, so the table shows a blank.
    // 1234 becomes 1.234 ms.
    const qint64 us = result.value(QStringLiteral("processing_us")).toLongLong(&known);
    if (known)
        entry.processingMs = double(us) / 1000.0;
    emit resultArrived(entry);
}

void CViewerSession::cameraState(const QString& cameraKey, int state, bool ok)
{
    if (m_line)
        m_line->commandOutcome(cameraKey, state, ok);
    CCameraFeed* camera = feed(cameraKey);
    if (!camera)
        return;
    // The warning that says why came through the message handler before the
    // outcome was posted; take it in first.
    drainMessages();
    // Before commandDone(), so that the feed already has the library's present state when it
    // learns the outcome.
    readStates();
    camera->commandDone(state, ok);
}

void CViewerSession::readStates()
{
    if (!m_core)
        return;
    for (CCameraFeed* camera : m_feeds) {
        CameraRecord record;
        // -1 stands for a camera whose configuration the library does not give.
        camera->setState(m_core->IGetCameraConfig(camera->key(), record) ? record.state : -1);
    }
}

void CViewerSession::message(QtMsgType type, const QString& text)
{
    const QString line = CMessageRouter::line(type, text);
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // stderr has the line already, so only the window misses it: of 300 messages between two
    // drains the oldest 44 go and are counted, and 256 stay.
    if (m_pending.size() >= MaxPending) {
        m_pending.pop_front();
        ++m_droppedMessages;
    }
    m_pending.push_back(Pending{type, text});
}

void CViewerSession::drainMessages()
{
    std::deque<Pending> pending;
    int64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // Swapped out so that the signals are emitted without the lock: a slot that logs can get
        // back into message(), which locks the same non-recursive mutex.
        pending.swap(m_pending);
        dropped = m_droppedMessages;
        m_droppedMessages = 0;
    }
    // The dropped messages were older than those still queued, so the notice goes first. It does
    // not count in m_messagesShown.
    if (dropped > 0)
        emit messageLogged(tr("%1 messages left out; the log on stderr holds them all").arg(dropped));
    for (const Pending& p : pending) {
        ++m_messagesShown;
        emit messageLogged(CMessageRouter::line(p.type, p.text));
    }
    if (pending.empty())
        return;
    for (CCameraFeed* camera : m_feeds) {
        // the same text again is news too when one of these lines made it
        const QString last = m_warnings.lastAbout(camera->key());
        const bool again = std::any_of(pending.begin(), pending.end(),
                                       [&last](const Pending& p) { return last.endsWith(p.text); });
        if (!last.isEmpty() && (last != camera->lastMessage() || again))
            camera->noteMessage(last);
    }
}
