/*
 * Runs one session of a host with the controller library: start() sets up logging, the working
 * directory, the parts, the library, the controller and the callbacks in that order, and stop()
 * and free() take it down again. Results arriving through the callbacks are paired with their
 * images by the tallies, made into records, handed to the listeners and then offered to the parts.
 * A step that fails sets an error text and a failure code and returns at once; free(), which the
 * destructor calls too, undoes whatever had been set up.
 */
#include "CCoreSession.h"

#include "PartsFile.h"
#include "ResultRecord.h"

#include "ICoreCtrl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSysInfo>
#include <QRegularExpression>

#include <new>

// The journal and the warnings are given references to each other. Log lines enter at m_warnings,
// which start() installs, and go on from there to m_journal.
CCoreSession::CCoreSession(MessageRouter::Sink& sink)
    : m_journal(sink, m_warnings)
    , m_warnings(m_journal)
    , m_parts([this](const PartRecord& part) {
        // One time serves both the members and the record, so the two can't differ.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        emitRecord(StationRecord::Part, part.members(now), now);
        for (Listener* listener : m_listeners)
            listener->part(part);
    })
{
}

CCoreSession::~CCoreSession()
{
    free();
}

void CCoreSession::addListener(Listener* listener)
{
    m_listeners.append(listener);
}

bool CCoreSession::start(const Options& options, QString* error)
{
    // Installed before the first step that can warn, so that the warnings kept cover the whole
    // start.
    MessageRouter::install(&m_warnings, options.verbose);
    m_run = StationRecord::Run::begin(options.station.isEmpty() ? QSysInfo::machineHostName() : options.station);
    // From here on free() has the message routing to undo, even if a later step fails.
    m_routing = true;
    // Comes before the parts, as their default path and the configuration are looked up from the
    // working directory.
    if (!prepareWorkdir(options, error))
        return fail(WorkdirFailure);
    if (!readParts(options, error))
        return fail(PartsFailure);
    // Qt works the program's path out on the first call and keeps it
    // without a lock: threads the listeners start (the history's SQL driver
    // through Qt's plug-in loader) ask for it while this thread does to find
    // the library, and two such first calls leak a copy or worse. Asked
    // here, before any of them, it is only read afterwards.
    QCoreApplication::applicationFilePath();
    for (Listener* listener : m_listeners) {
        if (!listener->prepare(error))
            return fail(ListenerFailure);
    }
    if (!m_library.load(options.library)) {
        *error = m_library.failure();
        return fail(LibraryFailure);
    }
    for (Listener* listener : m_listeners)
        listener->libraryLoaded(m_library.fileName());
    if (!createController(error))
        return fail(InitFailure);
    // Lib_CoreCtrl_Init reads corectrl.json and camera.json: whatever it
    // warned about first is where a configuration went wrong
    m_configurationProblem = m_warnings.firstWarning();
    // The tallies must exist before the callbacks are registered, which look cameras up in them.
    const QStringList warnings = m_tallies.populate(m_core);
    MessageRouter::countDisplaysFor(&m_tallies);
    // The keys are known only once there is a controller. Lines logged earlier are not filed under
    // a camera, which is why the configuration's first problem is taken from firstWarning().
    m_warnings.setKeys(m_core->IGetCameraKeys());
    if (!PartsFile::checkCameras(m_partsFile, m_parts.definitions(), m_core->IGetCameraKeys())) {
        *error = QStringLiteral("%1 names cameras that are not configured (above)").arg(m_partsFile);
        return fail(PartsFailure);
    }
    // first, so that every record of the run comes after the one that says what ran
    emitStationRecord();
    for (Listener* listener : m_listeners) {
        if (!listener->created(*this, warnings, error))
            return fail(ListenerFailure);
    }
    // Registered after each listener has accepted the controller and before IStart, so that the
    // first image already finds its tag and its result a receiver.
    registerCallbacks(options.withoutDisplays);
    m_parts.start();
    // the hosts' times count from here, as their summaries say
    m_clock.start();
    m_workers = m_core->IStart();
    // Set before the checks below, so that a failure there still stops the running library through
    // free().
    m_started = true;
    noteWhyNotRunning();
    if (!options.withoutAlgorithm && !notInspected().isEmpty()) {
        // the library's reason, without its own words around it
        static const QRegularExpression library(
            QStringLiteral("^Images will not be inspected, the algorithm is not usable: (.*) - CCoreCtrl::IStart$"));
        const QRegularExpressionMatch said = library.match(notInspected());
        *error = QStringLiteral("no usable algorithm, so no image would be inspected: %1; --no-algorithm runs without one")
                     .arg(said.hasMatch() ? said.captured(1) : notInspected());
        return fail(AlgorithmFailure);
    }
    // Counts the cameras that noteWhyNotRunning() did not list: with four cameras and one listed,
    // the service is told "3 of 4 cameras Running". A camera that is not running does not fail the
    // start.
    int running = 0;
    for (CCameraTally* camera : cameras())
        running += m_notRunning.contains(camera->key()) ? 0 : 1;
    m_service.ready(QStringLiteral("%1 of %2 cameras Running").arg(running).arg(cameras().size()));
    return true;
}

void CCoreSession::stop()
{
    if (!m_started)
        return;
    // Cleared first, so that a second call, such as the one from free() after an explicit stop(),
    // does nothing.
    m_started = false;
    m_service.stopping();
    m_core->IStop();
    // The workers have stopped; their last results are still posted to this
    // thread, and the hosts' counts, files and the line should have them.
    QCoreApplication::sendPostedEvents();
    // no more results: what is still open is incomplete
    m_parts.finish();
    // Told last, when the final results and the parts left open have gone through the listeners.
    for (Listener* listener : m_listeners)
        listener->stopped();
}

void CCoreSession::free()
{
    stop();
    if (m_core) {
        // The controller goes back through the library's own export, the counterpart of the one
        // that made it. Clearing the pointer lets free() run again, and makes the calls below
        // answer that there is no controller.
        m_library.free()(m_core);
        m_core = nullptr;
    }
    // after the library's threads have ended: none of them logs into a gone sink
    if (m_routing)
        MessageRouter::uninstall();
    m_routing = false;
}

StationRecord CCoreSession::emitRecord(StationRecord::Kind kind, const QJsonObject& members, const QDateTime& time)
{
    // The record is also returned, so that the result and lost callbacks can hand the same one on
    // with their own data. The listeners get it through record() before that second call.
    const StationRecord record = StationRecord::make(m_run, kind, members, time);
    for (Listener* listener : m_listeners)
        listener->record(record);
    return record;
}

void CCoreSession::emitStationRecord()
{
    QJsonArray cameras;
    for (const CCameraTally* camera : m_tallies.cameras())
        cameras.append(camera->key());
    // Stamped with the run's start instead of the present time, the same instant as its "started"
    // member.
    emitRecord(StationRecord::Station,
               QJsonObject{
                   {QStringLiteral("program"), QCoreApplication::applicationName()},
                   {QStringLiteral("program_version"), QCoreApplication::applicationVersion()},
                   {QStringLiteral("library"), m_library.fileName()},
                   {QStringLiteral("library_version"), libraryVersion()},
                   {QStringLiteral("host"), QSysInfo::machineHostName()},
                   {QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
                   {QStringLiteral("started"), StationRecord::timeText(m_run.started)},
                   {QStringLiteral("cameras"), cameras},
               },
               m_run.started);
}

bool CCoreSession::selectRecipe(const QString& name, QString* reason)
{
    // Two cases end here: no controller, before start() or after free(), and a library that lacks
    // the export. The reason tells them apart, and must point to a string.
    if (!m_core || !m_library.selectRecipe()) {
        *reason = m_core ? QStringLiteral("the library %1 has no recipes").arg(m_library.fileName())
                         : QStringLiteral("no controller");
        return false;
    }
    return m_library.selectRecipe()(m_core, name, reason);
}

bool CCoreSession::triggerNow(const QString& cameraKey, QString* reason)
{
    if (!m_core || !m_library.triggerNow()) {
        *reason = m_core ? QStringLiteral("the library %1 has no immediate software trigger").arg(m_library.fileName())
                         : QStringLiteral("no controller");
        return false;
    }
    return m_library.triggerNow()(m_core, cameraKey, reason);
}

bool CCoreSession::recipe(QString* name, QString* hash) const
{
    name->clear();
    hash->clear();
    // False when there is no controller, no such export, or the library says so. Both strings were
    // emptied first, so no earlier recipe remains in them.
    return m_core && m_library.recipe() && m_library.recipe()(m_core, name, hash);
}

QStringList CCoreSession::recipeNames()
{
    QStringList names;
    // Relative to the working directory that start() changed to. A missing folder gives an empty
    // list.
    const QDir folder(QStringLiteral("./config/recipes"));
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // A folder counts as a recipe only with its recipe.json: "partA/recipe.json" lists
        // "partA", an empty "old" folder is left out.
        if (QFileInfo(folder.filePath(name + QStringLiteral("/recipe.json"))).isFile())
            names.append(name);
    }
    return names;
}

int CCoreSession::stateOf(const QString& cameraKey) const
{
    CameraRecord record;
    // -1 stands for a missing controller as well as for a key that the controller does not know;
    // CCameraTally::stateName() shows it as "unknown".
    return m_core && m_core->IGetCameraConfig(cameraKey, record) ? record.state : -1;
}

QString CCoreSession::whyNotRunning(const QString& cameraKey) const
{
    // Asked by presence, not by text: a camera that failed silently has an entry with two empty
    // strings and gets the hint below, one that ran gets an empty answer.
    if (!m_notRunning.contains(cameraKey))
        return QString();
    const StartAccount account = m_notRunning.value(cameraKey);
    if (account.first.isEmpty() && account.last.isEmpty())
        return QStringLiteral("no warning named it (--verbose shows more)");
    // the library's failure line comes with the plug-in's reason before it,
    // which may have been the first warning alone
    if (account.first.isEmpty() || account.last.startsWith(account.first))
        return QStringLiteral("the first warning about it: ") + account.last;
    return QStringLiteral("the first warning about it: %1; the last: %2").arg(account.first, account.last);
}

QString CCoreSession::causeAtStart(const QString& cameraKey) const
{
    // The first warning is preferred, as the last is often a consequence. For a camera that was
    // running at the start, value() gives an empty account and the answer is empty.
    const StartAccount account = m_notRunning.value(cameraKey);
    return account.first.isEmpty() ? account.last : account.first;
}

void CCoreSession::noteWhyNotRunning()
{
    // taken now, before the host's own calls and the operator's commands add
    // their consequences to the camera's warnings
    m_notRunning.clear();
    for (const CCameraTally* camera : m_tallies.cameras()) {
        // Any state but Running is listed, so a camera without a single warning gets an entry too.
        if (stateOf(camera->key()) != CameraState::Running)
            m_notRunning.insert(camera->key(), StartAccount{m_warnings.firstAbout(camera->key()),
                                                            m_warnings.lastAbout(camera->key())});
    }
}

QString CCoreSession::noCameraText() const
{
    QString text = QStringLiteral("%1 configures no camera").arg(QDir::current().filePath(QStringLiteral("config/camera.json")));
    if (!m_configurationProblem.isEmpty())
        text += QStringLiteral("; the first problem reading the configuration: ") + m_configurationProblem;
    return text;
}

bool CCoreSession::fail(Failure failure)
{
    // Returns false so that start() can set the code and leave in one statement.
    m_failure = failure;
    return false;
}

bool CCoreSession::prepareWorkdir(const Options& options, QString* error)
{
    // This changes the directory of the whole process, so relative paths used from here on start
    // at the workdir.
    if (!QDir::setCurrent(options.workdir)) {
        *error = QStringLiteral("cannot change to the working directory %1").arg(options.workdir);
        return false;
    }
    if (!QFileInfo(QStringLiteral("config")).isDir()) {
        *error = QStringLiteral("%1 has no config/ folder, where the library reads corectrl.json and camera.json")
                     .arg(options.workdir);
        return false;
    }
    return true;
}

bool CCoreSession::readParts(const Options& options, QString* error)
{
    m_partsFile = options.partsFile;
    if (m_partsFile.isEmpty()) {
        // No file at the default path is a normal setup without parts: m_partsFile stays empty and
        // the start goes on. A file named in the options gets no such exception and has to be
        // read.
        if (!QFileInfo::exists(QLatin1String(PartsFile::DefaultPath)))
            return true;
        m_partsFile = QDir::current().filePath(QLatin1String(PartsFile::DefaultPath));
    }
    QList<PartDefinition> definitions;
    if (!PartsFile::read(m_partsFile, &definitions)) {
        *error = QStringLiteral("%1 does not read as a parts file (above); no part would be told right").arg(m_partsFile);
        return false;
    }
    m_parts.setDefinitions(definitions);
    return true;
}

bool CCoreSession::createController(QString* error)
{
    try {
        // The first call fetches the export's pointer, the second runs it. If it throws, m_core is
        // not assigned, so free() has no controller to hand back.
        m_core = m_library.init()();
    } catch (const std::bad_alloc&) {
        *error = QStringLiteral("Lib_CoreCtrl_Init ran out of memory");
        return false;
    }
    return true;
}

void CCoreSession::registerCallbacks(bool withoutDisplays)
{
    // Runs in the camera's pushing thread, unlike the counting below, which CCameraTally allows in
    // the host's thread alone.
    m_core->ISetImageVariantFunc([this](int cameraId) { return m_tallies.tag(cameraId); });
    // without a ShowImageFunc the library makes no display at all
    if (!withoutDisplays)
        m_core->ISetShowImageFunc([this](const QString& key, QImage image) {
            // An image or result whose key has no tally is dropped here, since listeners are given
            // the camera by reference.
            CCameraTally* camera = m_tallies.byKey(key);
            if (!camera)
                return;
            for (Listener* listener : m_listeners)
                listener->display(*camera, image);
        });
    m_core->ISetAlgorithmResultFunc([this](const QString& key, const QVariantMap& map) {
        CCameraTally* camera = m_tallies.byKey(key);
        if (!camera)
            return;
        // the library's own record of a trigger without an image: no verdict
        const auto lostEntry = map.constFind(QStringLiteral("lost"));
        // A lost record consists of this entry alone. A map that holds "lost" among other entries
        // is an algorithm's result and is counted as one.
        if (lostEntry != map.constEnd() && map.size() == 1) {
            const QVariantMap lostMap = lostEntry.value().toMap();
            camera->countLost(lostMap);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            const Lost lost(*camera, lostMap,
                            emitRecord(StationRecord::Lost, ResultRecord::lostMembers(key, lostMap, now), now));
            for (Listener* listener : m_listeners)
                listener->lost(lost);
            m_parts.offerLost(key, lost.map);
            return;
        }
        // Must come before the record is made, which carries the image number and latency found
        // here. The latency is NaN when no tag time was left to measure from.
        const CCameraTally::Result paired = camera->countResult(map);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const Result result(
            *camera, paired, map,
            emitRecord(StationRecord::Result, ResultRecord::members(key, paired.number, paired.latencyMs, map, now), now));
        for (Listener* listener : m_listeners)
            listener->result(result);
        // Offered after the listeners have the result, so a part record made during this call
        // follows the result's own.
        m_parts.offer(key, map, result.paired.number);
    });
    // Passed straight on; the outcome of a command changes neither the tallies nor the account
    // taken at the start.
    m_core->ISetCameraStateFunc([this](const QString& key, int state, bool ok) {
        for (Listener* listener : m_listeners)
            listener->commandOutcome(key, state, ok);
    });
}
