#include "CLineStation.h"

#include "CCameraTally.h"

#include "ICoreCtrl.h"

#include <QCommandLineParser>

namespace {

const int TickMs = 250;
const int TicksPerStats = 4;

} // namespace

void CLineStation::addOptions(QCommandLineParser& parser)
{
    CMqttSettings::addOptions(parser, true);
    CStationLink::addOptions(parser);
}

bool CLineStation::fromParser(const QCommandLineParser& parser, Options& out, QString* error)
{
    return CMqttSettings::fromParser(parser, out.mqtt, error)
           && CStationLink::fromParser(parser, out.mqtt.isEnabled(), out.station, error);
}

CLineStation::CLineStation(const Options& options, const QString& program, QObject* parent)
    : QObject(parent)
    , m_link(options.mqtt, options.station, program)
{
    connect(&m_link, &CStationLink::notice, this, &CLineStation::notice);
    connect(&m_link, &CStationLink::commandReceived, this, &CLineStation::run);
    connect(&m_link, &CStationLink::stationCommandReceived, this, &CLineStation::runForStation);
    connect(&m_timer, &QTimer::timeout, this, &CLineStation::tick);
    connect(&m_triggerTimer, &QTimer::timeout, this, &CLineStation::handOnTrigger);
}

CLineStation::~CLineStation()
{
    // the session may be gone by now: no last look at it
    m_session = nullptr;
    if (m_started && !m_stopped)
        m_link.stop(1000);
}

bool CLineStation::created(CCoreSession& session, const QStringList&, QString* error)
{
    QStringList keys;
    for (const CCameraTally* camera : session.cameras()) {
        keys.append(camera->key());
        m_state.insert(camera->key(), Camera());
    }
    if (!m_link.start(keys, error))
        return false;
    m_session = &session;
    m_started = true;
    publishRecipe(QString(), true, QString());
    // the first states at the first tick, once the session has started the cameras
    m_timer.start(TickMs);
    return true;
}

void CLineStation::record(const StationRecord& record)
{
    switch (record.kind()) {
    case StationRecord::Result:
        m_link.publishResult(record.camera(), record.json());
        break;
    case StationRecord::Lost:
        m_link.publishLost(record.camera(), record.json());
        break;
    case StationRecord::Part:
        m_link.publishPart(record.json());
        break;
    case StationRecord::Station:
        m_link.publishStation(record.json());
        break;
    default:
        break;
    }
}

void CLineStation::commandOutcome(const QString& cameraKey, int state, bool ok)
{
    auto it = m_state.find(cameraKey);
    if (it == m_state.end())
        return;
    Camera& camera = it.value();
    camera.ok = ok;
    // a command from elsewhere (the host's own) is named by where it aimed
    if (camera.pending.empty()) {
        camera.command = QStringLiteral("to ") + CCameraTally::stateName(state);
    } else {
        camera.command = camera.pending.front();
        camera.pending.pop_front();
    }
    publishState(cameraKey, camera, stateOf(cameraKey));
}

void CLineStation::stopped()
{
    if (!m_started || m_stopped)
        return;
    m_timer.stop();
    m_triggerTimer.stop();
    for (auto it = m_state.begin(); it != m_state.end(); ++it)
        dropTriggers(it.key(), it.value(), QStringLiteral("the station stops"));
    tick();
    publishStats();
    m_link.stop(GoodbyeMs);
    m_stopped = true;
    m_session = nullptr;
}

void CLineStation::run(const QString& cameraKey, const CStationCommand& command)
{
    auto it = m_state.find(cameraKey);
    if (it == m_state.end() || !m_session)
        return;
    Camera& camera = it.value();
    emit notice(QStringLiteral("mqtt: command %1 for %2").arg(command.name(), cameraKey));
    // a stop or a close makes the camera's waiting triggers moot, and must
    // not wait behind them
    if (command.kind == CStationCommand::Stop || command.kind == CStationCommand::Close)
        dropTriggers(cameraKey, camera, QStringLiteral("a %1 came").arg(command.name()));
    const bool waits = command.kind != CStationCommand::Set;
    if (waits && int(camera.pending.size()) + camera.triggers >= PendingLimit) {
        emit notice(QStringLiteral("mqtt: %1 has %2 commands waiting; %3 refused")
                        .arg(cameraKey)
                        .arg(PendingLimit)
                        .arg(command.name()));
        camera.ok = false;
        camera.command = command.name();
        publishState(cameraKey, camera, stateOf(cameraKey));
        return;
    }
    bool queued = false;
    switch (command.kind) {
    case CStationCommand::Open:
        queued = m_session->core()->IOpenCameraAsync(cameraKey);
        break;
    case CStationCommand::Close:
        queued = m_session->core()->ICloseCameraAsync(cameraKey);
        break;
    case CStationCommand::Start:
        queued = m_session->core()->IStartCameraAsync(cameraKey);
        break;
    case CStationCommand::Stop:
        queued = m_session->core()->IStopCameraAsync(cameraKey);
        break;
    case CStationCommand::Recipe:
        // the station's, never a camera's (CStationLink)
        return;
    case CStationCommand::Trigger:
        // answered when it is handed on
        ++camera.triggers;
        if (!m_triggerTimer.isActive())
            m_triggerTimer.start(TriggerPaceMs);
        return;
    case CStationCommand::Set: {
        // done at once
        bool ok = true;
        if (command.setsExposure)
            ok = m_session->core()->ISetCameraExposure(cameraKey, &command.exposure) && ok;
        if (command.setsGain)
            ok = m_session->core()->ISetCameraGain(cameraKey, &command.gain) && ok;
        camera.ok = ok;
        camera.command = command.name();
        publishState(cameraKey, camera, stateOf(cameraKey));
        return;
    }
    }
    if (!queued) {
        camera.ok = false;
        camera.command = command.name();
        publishState(cameraKey, camera, stateOf(cameraKey));
        return;
    }
    camera.pending.push_back(command.name());
}

void CLineStation::runForStation(const CStationCommand& command)
{
    if (!m_session || command.kind != CStationCommand::Recipe)
        return;
    emit notice(QStringLiteral("mqtt: recipe \"%1\" asked").arg(CLineProtocol::printable(command.recipe)));
    QString why;
    const bool ok = m_session->selectRecipe(command.recipe, &why);
    if (!ok)
        emit notice(QStringLiteral("mqtt: recipe \"%1\" refused: %2").arg(CLineProtocol::printable(command.recipe), why));
    publishRecipe(command.recipe.isEmpty() ? QStringLiteral("(none)") : command.recipe, ok, why);
}

void CLineStation::publishRecipe(const QString& asked, bool ok, const QString& error)
{
    CLineProtocol::RecipeState state;
    m_session->recipe(&state.recipe, &state.hash);
    state.asked = asked;
    state.ok = ok;
    state.error = error;
    m_link.publishRecipe(state);
}

void CLineStation::handOnTrigger()
{
    QStringList keys = m_state.keys();
    keys.sort();
    const int last = keys.indexOf(m_lastTriggered);
    for (int i = 1; i <= keys.size(); ++i) {
        const QString& key = keys.at((last + i) % keys.size());
        Camera& camera = m_state[key];
        if (camera.triggers == 0)
            continue;
        --camera.triggers;
        m_lastTriggered = key;
        if (m_session)
            m_session->core()->ITriggerCamerasAsync({key});
        camera.ok = m_session != nullptr;
        camera.command = QStringLiteral("trigger");
        publishState(key, camera, stateOf(key));
        return;
    }
    m_triggerTimer.stop();
}

void CLineStation::dropTriggers(const QString& cameraKey, Camera& camera, const QString& why)
{
    if (camera.triggers == 0)
        return;
    emit notice(QStringLiteral("mqtt: %1 waiting triggers of %2 dropped: %3").arg(camera.triggers).arg(cameraKey, why));
    camera.triggers = 0;
}

void CLineStation::tick()
{
    for (auto it = m_state.begin(); it != m_state.end(); ++it) {
        const int state = stateOf(it.key());
        if (state != it.value().published)
            publishState(it.key(), it.value(), state);
    }
    if (++m_ticks % TicksPerStats == 0)
        publishStats();
}

void CLineStation::publishState(const QString& cameraKey, Camera& camera, int state)
{
    camera.published = state;
    m_link.publishState(cameraKey, {CCameraTally::stateName(state), camera.ok, camera.command});
}

void CLineStation::publishStats()
{
    const int64_t now = CLatencyStats::nowUs();
    for (CCameraTally* camera : m_session->cameras()) {
        CLineProtocol::CameraStats stats;
        stats.imagesPerSecond = camera->imagesPerSecond();
        stats.images = camera->images();
        stats.results = camera->results();
        stats.ng = camera->ng();
        stats.refused = camera->refused();
        stats.crashes = camera->crashes();
        stats.p99LatencyMs = camera->p99LatencyMs();
        stats.latencyMs = camera->lastMinuteLatencies(now);
        stats.lostTriggers = camera->lostTriggers();
        stats.lostImages = camera->lostImages();
        m_link.publishStats(camera->key(), stats);
    }
}

int CLineStation::stateOf(const QString& cameraKey) const
{
    return m_session ? m_session->stateOf(cameraKey) : -1;
}
