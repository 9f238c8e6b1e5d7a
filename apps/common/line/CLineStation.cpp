/*
 * Links a running camera session to the broker, both ways. Records from the session are sorted to
 * the link's topics, and the states, counts and replies made here take the same road, through
 * emitRecord() and back into record(). Commands from the link are carried out at once, queued with
 * the controller until commandOutcome() reports on them, or, for triggers, held and paced by a
 * timer. Each camera's entry in m_state holds its queues and the state last published, shared by
 * the command, outcome and timer paths. The session pointer is valid from created() until
 * stopped(), and much of the code uses it as the sign that publishing still makes sense.
 */
#include "CLineStation.h"

#include "CCameraTally.h"

#include "ICoreCtrl.h"

#include <QCommandLineParser>

namespace {

const int TickMs = 250;
// 4 ticks of 250 ms make the counts go out once a second.
const int TicksPerStats = 4;

} // namespace

void CLineStation::addOptions(QCommandLineParser& parser)
{
    CMqttSettings::addOptions(parser, true);
    CStationLink::addOptions(parser);
}

// The order matters: the station's options are read with out.mqtt.isEnabled(), which holds only
// after the broker's options have been parsed into out.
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
    connect(&m_link, &CStationLink::refused, this, &CLineStation::refuse);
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

// m_state gets its entries here and nowhere else, so a key not among the session's cameras is
// ignored later on. m_session is set only once the link has started, and before publishRecipe(),
// which uses it unchecked.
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
    case StationRecord::State:
        // a camera's, or the station's own: its recipe
        if (record.camera().isEmpty())
            m_link.publishRecipe(record.json());
        else
            m_link.publishState(record.camera(), record.json());
        break;
    case StationRecord::Stats:
        m_link.publishStats(record.camera(), record.json());
        break;
    case StationRecord::Reply:
        m_link.publishReply(record.camera(), record.json());
        break;
    case StationRecord::Error:
        m_link.publishError(record.json());
        break;
    case StationRecord::Alarm:
        // the operator's screen's own account; the station's history keeps it
        break;
    }
}

// An outcome names a camera and a state but no command, so it is matched to the oldest pending
// one. This rests on outcomes coming in the order the commands were queued. Triggers are kept out
// of pending because no outcome would ever take them off it.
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
        publishState(cameraKey, camera, stateOf(cameraKey));
        return;
    }
    // A copy, since pop_front() destroys the element and its name and id are still needed for the
    // reply.
    const Pending command = camera.pending.front();
    camera.pending.pop_front();
    camera.command = command.name;
    publishState(cameraKey, camera, stateOf(cameraKey));
    reply(cameraKey, command, ok,
          ok ? QString()
             : QStringLiteral("did not reach %1: %2")
                   .arg(CCameraTally::stateName(state),
                        m_session && !m_session->lastWarningAbout(cameraKey).isEmpty()
                            ? m_session->lastWarningAbout(cameraKey)
                            : QStringLiteral("no warning named the camera")));
}

// The order is needed: the timers stop first so that nothing new is handed on, the dropped
// triggers are answered and the last states and counts sent while the link is still up, and
// m_session is cleared last because all of these publish through it. A second call does nothing.
void CLineStation::stopped()
{
    if (!m_started || m_stopped)
        return;
    m_timer.stop();
    m_triggerTimer.stop();
    for (auto it = m_state.begin(); it != m_state.end(); ++it)
        dropTriggers(it.key(), it.value(), QStringLiteral("the station stops"));
    // Sends just the states that changed since they were last published; the counts follow in any
    // case, whatever the tick number.
    tick();
    publishStats();
    m_link.stop(GoodbyeMs);
    m_stopped = true;
    m_session = nullptr;
}

// Each command ends in one of three ways: answered here (set, get, a refusal), put in pending for
// commandOutcome() to answer, or put in triggers for handOnTrigger() to answer.
void CLineStation::run(const QString& cameraKey, const CStationCommand& command)
{
    auto it = m_state.find(cameraKey);
    if (it == m_state.end() || !m_session)
        return;
    Camera& camera = it.value();
    const Pending asked{command.name(), command.id};
    emit notice(QStringLiteral("mqtt: command %1 for %2").arg(command.name(), cameraKey));
    // a stop or a close makes the camera's waiting triggers moot, and must
    // not wait behind them
    if (command.kind == CStationCommand::Stop || command.kind == CStationCommand::Close)
        dropTriggers(cameraKey, camera, QStringLiteral("a %1 came").arg(command.name()));
    // Set and get are finished within this call and take no place in a queue, so they are let
    // through even at the limit. The others count together: 60 pending and 4 triggers make 64, and
    // the next is refused. A stop has already cleared the triggers by now, so with 10 pending and
    // 54 triggers it finds 10 waiting and goes through.
    const bool waits = command.kind != CStationCommand::Set && command.kind != CStationCommand::Get;
    if (waits && int(camera.pending.size() + camera.triggers.size()) >= PendingLimit) {
        const QString why = QStringLiteral("%1 has %2 commands waiting; %3 refused")
                                .arg(cameraKey)
                                .arg(PendingLimit)
                                .arg(command.name());
        emit notice(QStringLiteral("mqtt: ") + why);
        camera.ok = false;
        camera.command = command.name();
        publishState(cameraKey, camera, stateOf(cameraKey));
        reply(cameraKey, asked, false, why);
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
        camera.triggers.push_back(command.id);
        // Starting a running QTimer begins its interval anew, so triggers arriving less than 50 ms
        // apart would keep putting off the moment the first is handed on.
        if (!m_triggerTimer.isActive())
            m_triggerTimer.start(TriggerPaceMs);
        return;
    case CStationCommand::Set: {
        // done at once; the reply tells what the camera took, which may not
        // be what was asked
        bool ok = true;
        // The call stands left of && so that a failed exposure does not keep the gain from being
        // tried; ok stays false once either has failed.
        if (command.setsExposure)
            ok = m_session->core()->ISetCameraExposure(cameraKey, &command.exposure) && ok;
        if (command.setsGain)
            ok = m_session->core()->ISetCameraGain(cameraKey, &command.gain) && ok;
        QString why;
        const QVariantMap values = readBack(cameraKey, command.setsExposure, command.setsGain, &why);
        camera.ok = ok;
        camera.command = command.name();
        publishState(cameraKey, camera, stateOf(cameraKey));
        // A failed set outweighs a failed read, so its text replaces the one from readBack(). When
        // the set worked but the read did not, the published state says ok while the reply says
        // not ok and names the value that could not be read.
        if (!ok) {
            const QString warning = m_session->lastWarningAbout(cameraKey);
            why = QStringLiteral("the camera did not take it: %1")
                      .arg(warning.isEmpty() ? QStringLiteral("no warning named the camera") : warning);
        }
        reply(cameraKey, asked, ok && why.isEmpty(), why, values);
        return;
    }
    // Changes nothing on the camera, so the last command and its outcome stay as published and no
    // state goes out.
    case CStationCommand::Get: {
        QString why;
        const QVariantMap values = readBack(cameraKey, command.getsExposure, command.getsGain, &why);
        reply(cameraKey, asked, why.isEmpty(), why, values);
        return;
    }
    }
    // Reached by open, close, start and stop alone; the other kinds have returned above.
    if (!queued) {
        camera.ok = false;
        camera.command = command.name();
        publishState(cameraKey, camera, stateOf(cameraKey));
        reply(cameraKey, asked, false, QStringLiteral("the library did not queue it"));
        return;
    }
    // Added only after the controller took it. An entry for a command that was never queued would
    // be matched to the next command's outcome and shift all later replies by one.
    camera.pending.push_back(asked);
}

// *error is written only when a value asked for could not be read, so callers take an empty text
// as success. Values that were read are returned even if the other one failed.
QVariantMap CLineStation::readBack(const QString& cameraKey, bool exposure, bool gain, QString* error) const
{
    QVariantMap values;
    QStringList unread;
    int value = 0;
    if (exposure) {
        if (m_session->core()->IGetCameraExposure(cameraKey, &value))
            values.insert(QStringLiteral("exposure"), value);
        else
            unread << QStringLiteral("exposure");
    }
    if (gain) {
        if (m_session->core()->IGetCameraGain(cameraKey, &value))
            values.insert(QStringLiteral("gain"), value);
        else
            unread << QStringLiteral("gain");
    }
    if (!unread.isEmpty())
        *error = QStringLiteral("cannot read the %1 of %2").arg(unread.join(QStringLiteral(" and ")), cameraKey);
    return values;
}

void CLineStation::reply(const QString& cameraKey, const Pending& command, bool ok, const QString& error,
                         const QVariantMap& values)
{
    if (!m_session)
        return;
    CLineProtocol::Reply answer;
    answer.camera = cameraKey;
    answer.command = command.name;
    answer.id = command.id;
    answer.ok = ok;
    // An empty key stands for the whole station, which has no camera state to tell.
    answer.state = cameraKey.isEmpty() ? QString() : CCameraTally::stateName(stateOf(cameraKey));
    answer.error = error;
    answer.values = values;
    m_session->emitRecord(StationRecord::Reply, CLineProtocol::replyMembers(answer));
}

void CLineStation::refuse(const QByteArray& topic, const QString& why, const QJsonValue& id)
{
    if (m_session)
        m_session->emitRecord(StationRecord::Error, CLineProtocol::errorMembers(topic, why, id));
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
    // An empty recipe name is a request for none and is shown as "(none)", since an empty "asked"
    // is what created() publishes when nobody asked.
    publishRecipe(command.recipe.isEmpty() ? QStringLiteral("(none)") : command.recipe, ok, why);
    QString inForce;
    QString hash;
    // Read after the switch, so that a refused one is answered with the recipe still in force.
    m_session->recipe(&inForce, &hash);
    reply(QString(), Pending{command.name(), command.id}, ok, why,
          QVariantMap{{QStringLiteral("recipe"), inForce}, {QStringLiteral("hash"), hash}});
}

void CLineStation::publishRecipe(const QString& asked, bool ok, const QString& error)
{
    CLineProtocol::RecipeState state;
    m_session->recipe(&state.recipe, &state.hash);
    state.asked = asked;
    state.ok = ok;
    state.error = error;
    m_session->emitRecord(StationRecord::State, CLineProtocol::recipeMembers(state));
}

// Serves the cameras in turn, one trigger per timeout, so that a camera with many waiting does not
// hold up the others. The timer stops at the first timeout that finds nothing waiting, which keeps
// the pace even for a trigger that comes right after the last one left.
void CLineStation::handOnTrigger()
{
    QStringList keys = m_state.keys();
    // QHash has no fixed order; the turn needs one that is the same at each call.
    keys.sort();
    // With keys A, B, C and B served last, last is 1 and the loop looks at 2, 0, 1: C, A, then B
    // again. Before the first trigger last is -1 and it begins at 0.
    const int last = keys.indexOf(m_lastTriggered);
    for (int i = 1; i <= keys.size(); ++i) {
        const QString& key = keys.at((last + i) % keys.size());
        Camera& camera = m_state[key];
        if (camera.triggers.empty())
            continue;
        const Pending trigger{QStringLiteral("trigger"), camera.triggers.front()};
        camera.triggers.pop_front();
        m_lastTriggered = key;
        if (m_session)
            m_session->core()->ITriggerCamerasAsync({key});
        // A trigger has no outcome to wait for, so ok tells that it was handed on, not that an
        // image came.
        camera.ok = m_session != nullptr;
        camera.command = trigger.name;
        publishState(key, camera, stateOf(key));
        reply(key, trigger, camera.ok, QString());
        return;
    }
    m_triggerTimer.stop();
}

void CLineStation::dropTriggers(const QString& cameraKey, Camera& camera, const QString& why)
{
    if (camera.triggers.empty())
        return;
    emit notice(QStringLiteral("mqtt: %1 waiting triggers of %2 dropped: %3").arg(camera.triggers.size()).arg(cameraKey, why));
    // The ids are moved out first, so the queue is already empty while the replies go out. A
    // moved-from deque has no guaranteed content, hence the clear().
    const std::deque<QJsonValue> dropped = std::move(camera.triggers);
    camera.triggers.clear();
    for (const QJsonValue& id : dropped)
        reply(cameraKey, Pending{QStringLiteral("trigger"), id}, false, QStringLiteral("dropped: ") + why);
}

void CLineStation::tick()
{
    for (auto it = m_state.begin(); it != m_state.end(); ++it) {
        const int state = stateOf(it.key());
        // An entry starts at -2, which differs even from the -1 of stateOf() without a session, so
        // the first tick publishes every camera.
        if (state != it.value().published)
            publishState(it.key(), it.value(), state);
    }
    if (++m_ticks % TicksPerStats == 0)
        publishStats();
}

void CLineStation::publishState(const QString& cameraKey, Camera& camera, int state)
{
    // Noted here for all callers, so a state sent along with a command's outcome is not sent again
    // by the next tick.
    camera.published = state;
    if (m_session)
        m_session->emitRecord(StationRecord::State,
                              CLineProtocol::stateMembers(cameraKey, {CCameraTally::stateName(state), camera.ok,
                                                                      camera.command, QDateTime()}));
}

// Needs m_session, unchecked: it is called from tick() and from stopped() before the pointer is
// cleared.
void CLineStation::publishStats()
{
    // Taken once, so that the last minute ends at the same instant for all cameras.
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
        m_session->emitRecord(StationRecord::Stats, CLineProtocol::statsMembers(camera->key(), stats));
    }
}

int CLineStation::stateOf(const QString& cameraKey) const
{
    return m_session ? m_session->stateOf(cameraKey) : -1;
}
