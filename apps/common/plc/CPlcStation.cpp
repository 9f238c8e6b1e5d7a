/*
 * Turns Modbus register traffic into camera triggers, and session events into registers the PLC
 * can read. Writes arrive through written(), which runs the commands found there. Results, part
 * records and losses go from the session to a CPlcBlock, which works out the answer, and
 * publishStation() and publishBlock() copy the state to the input registers. created() has to come
 * first, as it stores the session, builds the blocks and sizes the map before the server listens.
 * A change to m_faults, m_recipe or a block stays invisible to the PLC until it is published, so
 * handlers finish by publishing.
 */
#include "CPlcStation.h"

#include "CCameraTally.h"
#include "CHistoryWriter.h"
#include "CPartAssembler.h"
#include "PartRecord.h"

#include "ICameraPlugin.h"

#include <QCommandLineParser>
#include <QVariant>

#include <algorithm>
#include <climits>

using namespace PlcRegisterMap;

namespace {

// fromParser() strips this prefix before parsing the address and address() puts it back, so both
// sides have to keep the same text.
const QString Scheme = QStringLiteral("modbus://");
// Also keeps the deadline inside the one 16-bit register that publishStation() gives it, which
// ends at 65535.
const int MaxDeadlineMs = 60000;

// Only the exact text "OK" passes; a missing verdict, "ok" in small letters or any other word
// counts as NG.
VerdictCode verdictOf(const QVariantMap& result)
{
    // The key's presence decides, whatever its value, so a result with both ui_error and the
    // verdict "OK" is still NG.
    if (result.contains(QStringLiteral("ui_error")))
        return VerdictNg;
    const QString verdict = result.value(QStringLiteral("verdict")).toString();
    // a result that says neither is no reason to let a part pass
    return verdict == QLatin1String("OK") ? VerdictOk : VerdictNg;
}

// Code n gives bit n - 1, so RecipeRefused, 7, gives 1 << 6 = 64, which is RecipeRefusedBit.
// NoFault is handled apart because it would shift by -1, which is undefined.
quint16 faultBit(FaultCode code)
{
    return code == NoFault ? 0 : quint16(1u << (code - 1));
}

// Fills words[at] and words[at + 1], high word first: 70000 becomes 1 and 4464. The caller must
// have room for both.
void put32(QVector<quint16>& words, int at, int64_t value)
{
    // Clamped before narrowing, so a negative count shows 0 and one too large stays at 4294967295
    // instead of wrapping to a small number.
    const auto v = uint32_t(std::clamp<int64_t>(value, 0, UINT32_MAX));
    words[at] = quint16(v >> 16);
    words[at + 1] = quint16(v & 0xffffu);
}

} // namespace

void CPlcStation::addOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("plc"),
         QStringLiteral("Serve the line's PLC over Modbus TCP on ADDRESS:PORT, such as modbus://192.168.10.5:502 "
                        "(docs/plc.md). The address is required: 0.0.0.0 opens it to every network the machine "
                        "is on, and Modbus has no authentication."),
         QStringLiteral("modbus://ADDRESS:PORT")},
        {QStringLiteral("plc-deadline-ms"),
         QStringLiteral("With --plc: answer a trigger no-result when its verdict has not come MS milliseconds "
                        "after it (default 500)."),
         QStringLiteral("MS")},
        {QStringLiteral("plc-handshake"),
         QStringLiteral("With --plc: \"toggle\" (the default: a bit flips with every answer) or \"strobe\" (an "
                        "answer is held until the PLC acknowledges it)."),
         QStringLiteral("MODE")},
        {QStringLiteral("plc-allow"),
         QStringLiteral("With --plc: only these client addresses may connect (comma-separated); others are "
                        "closed at once and counted."),
         QStringLiteral("A,B")},
        {QStringLiteral("plc-read-only"),
         QStringLiteral("With --plc: answer every write with an exception; the PLC can read, not trigger.")},
    });
}

// Each value goes into out as soon as it has been checked, so after a false return out may be half
// filled and should not be used. Without --plc, out is left as it came and the result is true.
bool CPlcStation::fromParser(const QCommandLineParser& parser, Options& out, QString* error)
{
    if (!parser.isSet(QStringLiteral("plc"))) {
        // The other options mean nothing alone, so giving one without --plc stops the start
        // instead of being ignored in silence.
        for (const char* name : {"plc-deadline-ms", "plc-handshake", "plc-allow", "plc-read-only"}) {
            if (parser.isSet(QLatin1String(name))) {
                *error = QStringLiteral("--%1 needs --plc").arg(QLatin1String(name));
                return false;
            }
        }
        return true;
    }
    const QString url = parser.value(QStringLiteral("plc"));
    if (!url.startsWith(Scheme)) {
        *error = QStringLiteral("--plc \"%1\": must be modbus://ADDRESS:PORT").arg(url);
        return false;
    }
    QString why;
    if (!CMetricsAddress::parse(url.mid(Scheme.size()), out.address, &why)) {
        *error = QStringLiteral("--plc \"%1\": %2").arg(url, why);
        return false;
    }
    if (parser.isSet(QStringLiteral("plc-deadline-ms"))) {
        bool ok = false;
        const int ms = parser.value(QStringLiteral("plc-deadline-ms")).toInt(&ok);
        // toInt() takes the whole text or fails, so "500ms" is refused just like 0 or 60001.
        if (!ok || ms < 1 || ms > MaxDeadlineMs) {
            *error = QStringLiteral("--plc-deadline-ms \"%1\": must be a whole number of 1 to %2")
                         .arg(parser.value(QStringLiteral("plc-deadline-ms")))
                         .arg(MaxDeadlineMs);
            return false;
        }
        out.deadlineMs = ms;
    }
    if (parser.isSet(QStringLiteral("plc-handshake"))) {
        const QString mode = parser.value(QStringLiteral("plc-handshake"));
        if (mode == QLatin1String("toggle"))
            out.handshake = CPlcBlock::Handshake::Toggle;
        else if (mode == QLatin1String("strobe"))
            out.handshake = CPlcBlock::Handshake::Strobe;
        else {
            *error = QStringLiteral("--plc-handshake \"%1\": must be \"toggle\" or \"strobe\"").arg(mode);
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("plc-allow"))) {
        const QString list = parser.value(QStringLiteral("plc-allow"));
        for (const QString& item : list.split(QLatin1Char(','))) {
            const QHostAddress address(item.trimmed());
            // Host names are not looked up and come out null, as does the empty item that a
            // trailing comma leaves. Refusing them keeps a typing error from shortening the list
            // unnoticed.
            if (address.isNull()) {
                *error = QStringLiteral("--plc-allow \"%1\": \"%2\" is no IP address").arg(list, item.trimmed());
                return false;
            }
            out.allowed << address;
        }
    }
    out.readOnly = parser.isSet(QStringLiteral("plc-read-only"));
    return true;
}

// Connects everything but starts nothing: the server does not listen and no timer runs until
// created() succeeds.
CPlcStation::CPlcStation(const Options& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_server(options.allowed, options.readOnly)
{
    m_server.onWritten([this](int address, int count) { written(address, count); });
    m_server.onRead([this](int address, int count) { read(address, count); });
    m_heartbeatTimer.setTimerType(Qt::PreciseTimer);
    m_heartbeatTimer.setInterval(HeartbeatMs);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &CPlcStation::heartbeat);
    // The tick bounds how late a missed deadline is noticed: about DeadlineTickMs, as long as the
    // host's thread is free to run the timer.
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    m_deadlineTimer.setInterval(DeadlineTickMs);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &CPlcStation::tick);
}

CPlcStation::~CPlcStation() = default;

QString CPlcStation::address() const
{
    return Scheme + m_options.address.text();
}

// The order matters: blocks first, then the map's size, then its contents, and listening last, so
// that the first client reads a filled map. The session is kept by pointer and has to outlive its
// use here.
bool CPlcStation::created(CCoreSession& session, const QStringList&, QString* error)
{
    m_session = &session;
    if (!session.canTriggerNow()) {
        *error = QStringLiteral("--plc: the library %1 cannot trigger at once (Lib_CoreCtrl_TriggerNow)")
                     .arg(session.libraryFile());
        return false;
    }
    // Blocks report their faults through this, so they end up latched in the station's registers
    // and not only in the block.
    const auto faults = [this](FaultCode code) { fault(code); };
    // With a parts file the blocks are the part definitions and part() answers them; without one
    // each camera is a block of its own and result() answers it.
    if (!session.parts().isEmpty()) {
        for (const PartDefinition& definition : session.parts().definitions())
            m_blocks.push_back(std::make_unique<CPlcBlock>(PartBlock, definition.name, definition.cameras,
                                                           m_options.handshake, m_options.deadlineMs, faults));
    } else {
        for (const CCameraTally* camera : session.cameras())
            m_blocks.push_back(std::make_unique<CPlcBlock>(CameraBlock, camera->key(), QStringList{camera->key()},
                                                           m_options.handshake, m_options.deadlineMs, faults));
    }
    if (int(m_blocks.size()) > MaxBlocks) {
        *error = QStringLiteral("--plc: %1 blocks, at most %2 fit the register map")
                     .arg(m_blocks.size())
                     .arg(MaxBlocks);
        return false;
    }
    // One Stride more than the blocks need, for the station's area in front: 3 blocks take 32 * 4
    // = 128 registers.
    m_server.setSize(Stride * (int(m_blocks.size()) + 1));
    publishStation();
    for (int b = 0; b < int(m_blocks.size()); ++b)
        publishBlock(b);
    QString why;
    if (!m_server.listen(m_options.address.host(), m_options.address.port(), &why)) {
        *error = QStringLiteral("--plc: cannot listen on %1: %2").arg(address(), why);
        return false;
    }
    // Set only once the server listens. The status register shows it with the next
    // publishStation(), at the latest on the first heartbeat.
    m_running = true;
    m_heartbeatTimer.start();
    m_deadlineTimer.start();
    return true;
}

// A camera that belongs to a part block is passed over here, since its single result is not the
// verdict of the whole part; that comes through part().
void CPlcStation::result(const CCoreSession::Result& result)
{
    int camera = -1;
    CPlcBlock* block = blockOf(result.camera.key(), &camera);
    if (!block || block->kind() != CameraBlock)
        return;
    // A result without defect_count reports 0 defects, as an invalid QVariant converts to 0.
    block->result(camera, result.paired.number, verdictOf(result.map),
                  result.map.value(QStringLiteral("defect_count")).toInt(), CPartAssembler::monotonicNowUs());
    publishBlock(indexOf(block));
}

// Only a lost software trigger can belong to a command of the PLC, so only that goes to the block;
// other losses on a block's camera just raise the station's fault. A camera in no block is
// ignored.
void CPlcStation::lost(const CCoreSession::Lost& lost)
{
    int camera = -1;
    CPlcBlock* block = blockOf(lost.camera.key(), &camera);
    if (!block)
        return;
    if (lost.map.value(QStringLiteral("kind")).toString() == QLatin1String("trigger")
        && lost.map.value(QStringLiteral("source")).toString() == QLatin1String("software")) {
        // The library's own send time lets the block tell which of its triggers was lost;
        // trigger() takes its stamp before sending, so this one is not earlier.
        block->lost(camera, lost.map.value(QStringLiteral("sent_monotonic_us")).toLongLong(),
                    CPartAssembler::monotonicNowUs());
        publishBlock(indexOf(block));
    } else {
        fault(LostTrigger);
    }
}

// Finds the block by the definition's name and stops at the first match; a record whose name has
// no part block is dropped.
void CPlcStation::part(const PartRecord& record)
{
    for (int b = 0; b < int(m_blocks.size()); ++b) {
        if (m_blocks[size_t(b)]->kind() == PartBlock && m_blocks[size_t(b)]->name() == record.name) {
            m_blocks[size_t(b)]->part(record, CPartAssembler::monotonicNowUs());
            publishBlock(b);
            return;
        }
    }
}

void CPlcStation::stopped()
{
    // the last answers: the parts the stop closed
    tick();
    // Cleared before publishing, so the PLC sees Running and Ready go to 0. The server is not
    // closed here, and the last answers can still be read.
    m_running = false;
    // Stopped before the blocks are marked, as a later heartbeat would set their camera state anew
    // from the session.
    m_heartbeatTimer.stop();
    m_deadlineTimer.stop();
    for (const auto& block : m_blocks)
        block->setCamerasRunning(false);
    publishStation();
    for (int b = 0; b < int(m_blocks.size()); ++b)
        publishBlock(b);
}

// A command runs only if the write covers its Commands register. For block 0 that is register 32:
// writing 32 to 34 brings the command and part id together, while writing 33 and 34 only stores
// the id for later.
void CPlcStation::written(int address, int count)
{
    const int end = address + count;
    if (address <= StationControl::Commands && StationControl::Commands < end)
        stationCommands();
    for (int b = 0; b < int(m_blocks.size()); ++b) {
        const int commands = Stride * (b + 1) + BlockControl::Commands;
        if (address <= commands && commands < end)
            blockCommands(b);
    }
}

// For block 0 the result registers are 34 to 41: 32 + 2, and 8 of them. A read of 32 to 63 covers
// them and counts, one of 34 to 37 does not.
void CPlcStation::read(int address, int count)
{
    const int end = address + count;
    for (int b = 0; b < int(m_blocks.size()); ++b) {
        const int first = Stride * (b + 1) + Block::ResultFirst;
        // only a read of the whole result block counts as its answer read
        if (address <= first && first + Block::ResultCount <= end) {
            m_blocks[size_t(b)]->resultRead();
            publishBlock(b);
        }
    }
}

void CPlcStation::stationCommands()
{
    const quint16 commands = m_server.holding(StationControl::Commands);
    // Also ends the case of a PLC that writes 0 to clear its own command bits.
    if (commands == 0)
        return;
    // taken: the bits read 0 again, so that the next 1 is the next command
    m_server.setHolding(StationControl::Commands, 0);
    if (commands & ResetCounts) {
        for (int b = 0; b < int(m_blocks.size()); ++b) {
            m_blocks[size_t(b)]->resetCounts();
            publishBlock(b);
        }
    }
    // Clears only what is latched. A camera still down or a history still failing keeps its bit,
    // because publishStation() adds those from their own flags.
    if (commands & ClearFaults) {
        m_faults = 0;
        m_lastError = NoFault;
    }
    // Comes after the clearing, so that a write of 6, ClearFaults and SelectRecipe together, still
    // shows the fault of a recipe refused just now.
    if (commands & SelectRecipe)
        selectRecipe();
    publishStation();
}

// Commands of one write run in a fixed order: counts reset, then acknowledge, then trigger. A
// write of 3 thus acknowledges the old answer before the new trigger is handed to the block.
void CPlcStation::blockCommands(int block)
{
    const int base = Stride * (block + 1);
    const quint16 commands = m_server.holding(base + BlockControl::Commands);
    if (commands == 0)
        return;
    m_server.setHolding(base + BlockControl::Commands, 0);
    CPlcBlock& b = *m_blocks[size_t(block)];
    if (commands & ResetBlockCounts)
        b.resetCounts();
    if (commands & Acknowledge)
        b.acknowledge();
    // The id is read from the holding registers at this moment, high word first: 1 and 4464 give
    // 70000. The cast comes before the shift, so that a high word of 32768 or more does not
    // overflow an int.
    if (commands & Trigger)
        trigger(block, uint32_t(m_server.holding(base + BlockControl::PartId)) << 16 | m_server.holding(base + BlockControl::PartId + 1));
    publishBlock(block);
}

// Sends to each camera, tells the block what was sent, then ties the id to the images the block
// expects. A camera that refuses does not keep the others from being triggered.
void CPlcStation::trigger(int block, uint32_t id)
{
    CPlcBlock& b = *m_blocks[size_t(block)];
    // stamped before the first camera's trigger: the library's own stamp of
    // it, which a lost record carries, comes after
    const int64_t sentUs = CPartAssembler::monotonicNowUs();
    // -1 marks a camera the trigger did not reach; a value of 0 or more is the number of images it
    // had before.
    QVector<int64_t> imagesBefore(b.cameras().size(), -1);
    QStringList notSent;
    for (int c = 0; c < b.cameras().size(); ++c) {
        const QString& key = b.cameras().at(c);
        const CCameraTally* tally = m_session->tallies().byKey(key);
        // Read before triggerNow(), so that the image this trigger causes cannot already be
        // counted in it.
        const int64_t before = tally ? tally->images() : 0;
        QString reason;
        if (m_session->triggerNow(key, &reason))
            imagesBefore[c] = before;
        else
            notSent << QStringLiteral("%1: %2").arg(key, reason);
    }
    // At most one warning a second, so a PLC that keeps triggering a stopped camera does not flood
    // the log. m_notSentLoggedMs starts far below 0 to let the first one through.
    if (!notSent.isEmpty() && m_session->elapsedMs() - m_notSentLoggedMs >= 1000) {
        m_notSentLoggedMs = m_session->elapsedMs();
        qCWarning(lcPlc).noquote() << QStringLiteral("PLC trigger of part %1 (block %2) not sent to %3")
                                          .arg(id)
                                          .arg(b.name(), notSent.join(QStringLiteral(", ")));
    }
    // Called even when no camera took the trigger, so that the block knows of it. It returns one
    // entry per camera, in the order of cameras().
    const QVector<int64_t> expected = b.triggered(id, imagesBefore, sentUs);
    // Only part blocks have an assembler, so for a camera block the id lives in the block alone.
    CPartAssembler* assembler = b.kind() == PartBlock ? m_session->parts().byName(b.name()) : nullptr;
    if (!assembler)
        return;
    for (int c = 0; c < expected.size(); ++c) {
        // A negative entry means no image is expected from that camera, so there is nothing to tie
        // the id to.
        if (expected[c] >= 0)
            assembler->bindId(QString::number(id), b.cameras().at(c), expected[c]);
    }
}

// Recipe numbers count from 1 in the order of recipeNames(), and 0 asks for none. With 3 names, 3
// picks the last and 4 is refused. After a refusal m_recipe keeps the former number.
void CPlcStation::selectRecipe()
{
    const int number = m_server.holding(StationControl::RecipeNumber);
    const QStringList names = CCoreSession::recipeNames();
    if (number > names.size()) {
        // Set before fault(), which publishes at once, so the answer and the fault show up
        // together.
        m_recipeAnswer = RecipeNoSuchNumber;
        qCWarning(lcPlc).noquote() << QStringLiteral("PLC recipe %1: no such recipe, %2 in ./config/recipes")
                                          .arg(number)
                                          .arg(names.size());
        fault(RecipeRefused);
        return;
    }
    const QString name = number == 0 ? QString() : names.at(number - 1);
    QString reason;
    if (!m_session->selectRecipe(name, &reason)) {
        m_recipeAnswer = RecipeNotPut;
        fault(RecipeRefused);
        return;
    }
    m_recipe = quint16(number);
    m_recipeAnswer = RecipeInForce;
}

// The bit stays until the PLC sends ClearFaults, while m_lastError holds just the newest code.
void CPlcStation::fault(FaultCode code)
{
    m_faults |= faultBit(code);
    m_lastError = code;
    publishStation();
}

void CPlcStation::heartbeat()
{
    // Unsigned 16-bit, so 65535 is followed by 0; the PLC should watch for change, not for growth.
    ++m_heartbeat;
    bool down = false;
    for (const auto& block : m_blocks) {
        bool running = true;
        // One camera that is not Running makes its whole block not ready, and one such block makes
        // the station's camera fault.
        for (const QString& key : block->cameras())
            running = running && m_session->stateOf(key) == int(CameraState::Running);
        block->setCamerasRunning(running);
        down = down || !running;
    }
    // a camera down and a history file that cannot be written are faults
    // while they last (publishStation() adds their bits), not latched
    if (down && !m_cameraDown)
        m_lastError = CameraDown;
    m_cameraDown = down;
    if (m_history) {
        const CHistoryWriter::Counts history = m_history->counts();
        // Only the change to failing sets the last error; otherwise each beat would bring it back
        // after ClearFaults.
        if (history.failing && !m_historyFailing)
            m_lastError = HistoryFault;
        m_historyFailing = history.failing;
        // records lost for good are latched
        if (history.dropped > m_historyDropped)
            fault(HistoryFault);
        // Remembered so that the same lost records raise the fault once; after ClearFaults only
        // new losses raise it again.
        m_historyDropped = history.dropped;
    }
    for (int b = 0; b < int(m_blocks.size()); ++b)
        publishBlock(b);
    publishStation();
}

// Runs every DeadlineTickMs, so blocks without a waiting trigger are skipped and not published.
// All blocks are measured against the same time.
void CPlcStation::tick()
{
    const int64_t now = CPartAssembler::monotonicNowUs();
    for (int b = 0; b < int(m_blocks.size()); ++b) {
        if (!m_blocks[size_t(b)]->busy())
            continue;
        m_blocks[size_t(b)]->tick(now);
        publishBlock(b);
    }
}

// The first block that has the camera wins. *camera is written only on a match, so callers check
// the pointer before using the index.
CPlcBlock* CPlcStation::blockOf(const QString& cameraKey, int* camera) const
{
    for (const auto& block : m_blocks) {
        const int c = int(block->cameras().indexOf(cameraKey));
        if (c >= 0) {
            *camera = c;
            return block.get();
        }
    }
    return nullptr;
}

// The -1 for a block not found is harmless to the callers, as publishBlock() ignores negative
// indexes.
int CPlcStation::indexOf(const CPlcBlock* block) const
{
    for (int b = 0; b < int(m_blocks.size()); ++b) {
        if (m_blocks[size_t(b)].get() == block)
            return b;
    }
    return -1;
}

// Builds the whole area and hands it over in one call. Registers without a meaning stay 0.
void CPlcStation::publishStation()
{
    QVector<quint16> words(Stride, 0);
    // Lasting faults are mixed in here and not stored in m_faults, so their bits vanish by
    // themselves once the cause is gone.
    const quint16 faults =
        quint16(m_faults | (m_cameraDown ? CameraDownBit : 0) | (m_historyFailing ? HistoryBit : 0));
    words[Station::MapVersion] = Version;
    words[Station::Status] = quint16((m_running && !m_cameraDown ? Ready : 0) | (m_running ? Running : 0)
                                     | (faults ? Fault : 0) | (faults & HistoryBit ? HistoryProblem : 0)
                                     | (m_options.readOnly ? ReadOnly : 0));
    words[Station::Heartbeat] = m_heartbeat;
    words[Station::Faults] = faults;
    words[Station::LastError] = m_lastError;
    words[Station::Blocks] = quint16(m_blocks.size());
    words[Station::BlockStride] = Stride;
    words[Station::DeadlineMs] = quint16(m_options.deadlineMs);
    words[Station::Handshake] = m_options.handshake == CPlcBlock::Handshake::Strobe ? 1 : 0;
    words[Station::Recipe] = m_recipe;
    words[Station::RecipeStatus] = m_recipeAnswer;
    words[Station::Clients] = quint16(m_server.clients());
    // Each takes two registers, 12 and 13 here and 14 and 15 for the next, so a new register must
    // not start on an odd half.
    put32(words, Station::Refused, m_server.refused());
    put32(words, Station::Closed, m_server.closed());
    m_server.setInputs(0, words);
}

// Block 0 goes to register 32, block 1 to 64, as the first Stride registers are the station's.
void CPlcStation::publishBlock(int block)
{
    if (block < 0)
        return;
    m_server.setInputs(Stride * (block + 1), m_blocks[size_t(block)]->registers());
}

QString CPlcStation::summaryText() const
{
    CPlcBlock::Counts all;
    for (const auto& block : m_blocks) {
        const CPlcBlock::Counts& c = block->counts();
        all.triggers += c.triggers;
        all.ok += c.ok;
        all.ng += c.ng;
        all.incomplete += c.incomplete;
        all.noResult += c.noResult;
        all.lostTriggers += c.lostTriggers;
        all.overlapped += c.overlapped;
        all.late += c.late;
        all.notSent += c.notSent;
        all.dropped += c.dropped;
    }
    // Each arg() fills the lowest placeholder still left, so the calls below have to stay in the
    // order of the numbers.
    return QStringLiteral("plc %1: %2 triggers, answered %3 OK, %4 NG, %5 incomplete, %6 no-result (deadline %7 ms); "
                          "%8 lost, %9 while another waited, %10 late, %11 not sent, %12 answers dropped; "
                          "clients refused %13, closed %14")
        .arg(address())
        .arg(all.triggers)
        .arg(all.ok)
        .arg(all.ng)
        .arg(all.incomplete)
        .arg(all.noResult)
        .arg(m_options.deadlineMs)
        .arg(all.lostTriggers)
        .arg(all.overlapped)
        .arg(all.late)
        .arg(all.notSent)
        .arg(all.dropped)
        .arg(m_server.refused())
        .arg(m_server.closed());
}
