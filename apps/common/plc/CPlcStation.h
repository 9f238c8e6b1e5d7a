#ifndef CPLCSTATION_H
#define CPLCSTATION_H

#include "CCoreSession.h"
#include "CMetricsAddress.h"
#include "CPlcBlock.h"
#include "CPlcServer.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class CHistoryWriter;
class QCommandLineParser;

// The station as a Modbus TCP server for the line's PLC (--plc
// modbus://ADDRESS:PORT, docs/plc.md): the register map of PlcRegisterMap,
// a block per part definition of the parts file (CPartSet) or, without
// one, per camera (CPlcBlock). A trigger the PLC writes sends the block's
// cameras a software trigger at once (CCoreSession::triggerNow), ties the
// PLC's part id to the images expected (CPartAssembler::bindId, so that the
// part record carries it) and the block answers it with the verdict, or
// no-result once --plc-deadline-ms has passed. The station's area has the
// status bits, a heartbeat counted every HeartbeatMs, the faults and the
// last error.
//
// A listener of the host's session, after the host's own: it listens in
// created(), before IStart, so that an address it cannot have stops the
// start before any camera runs.
//
// Host's thread only: the server, its timers and every listener call run
// there, so the registers change only between two requests.
class CPlcStation : public QObject, public CCoreSession::Listener
{
    Q_OBJECT
public:
    struct Options
    {
        CMetricsAddress address;
        QList<QHostAddress> allowed; // empty: every client
        bool readOnly = false;
        int deadlineMs = 500;
        CPlcBlock::Handshake handshake = CPlcBlock::Handshake::Toggle;
        bool isEnabled() const { return address.isValid(); }
    };

    static constexpr int HeartbeatMs = 100;
    // How often the deadlines are looked at.
    static constexpr int DeadlineTickMs = 2;

    // --plc, --plc-deadline-ms, --plc-handshake, --plc-allow, --plc-read-only.
    static void addOptions(QCommandLineParser& parser);
    // false, with the reason in *error, for a malformed value.
    static bool fromParser(const QCommandLineParser& parser, Options& out, QString* error);

    explicit CPlcStation(const Options& options, QObject* parent = nullptr);
    ~CPlcStation() override;

    // "modbus://127.0.0.1:5020".
    QString address() const;
    // One line for a host's summary: triggers, answers, what was refused.
    QString summaryText() const;
    const std::vector<std::unique_ptr<CPlcBlock>>& blocks() const { return m_blocks; }
    // The station's history, whose trouble is the PLC's history fault: set
    // while its file cannot be written, and when it drops records. writer
    // stays the caller's and outlives this object's last heartbeat.
    void watchHistory(const CHistoryWriter* writer) { m_history = writer; }

    // CCoreSession::Listener
    bool created(CCoreSession& session, const QStringList& warnings, QString* error) override;
    void result(const CCoreSession::Result& result) override;
    void lost(const CCoreSession::Lost& lost) override;
    void part(const PartRecord& record) override;
    void stopped() override;

private:
    // The PLC wrote holding registers [address, address + count).
    void written(int address, int count);
    // A client read input registers [address, address + count).
    void read(int address, int count);
    void stationCommands();
    void blockCommands(int block);
    void trigger(int block, uint32_t id);
    void selectRecipe();
    void fault(PlcRegisterMap::FaultCode code);
    void heartbeat();
    void tick();
    // The block whose cameras include cameraKey, and its index there; null
    // for none.
    CPlcBlock* blockOf(const QString& cameraKey, int* camera) const;
    int indexOf(const CPlcBlock* block) const;
    void publishStation();
    void publishBlock(int block);

    const Options m_options;
    CPlcServer m_server;
    CCoreSession* m_session = nullptr; // from created() on
    std::vector<std::unique_ptr<CPlcBlock>> m_blocks;
    QTimer m_heartbeatTimer;
    QTimer m_deadlineTimer;
    quint16 m_heartbeat = 0;
    quint16 m_faults = 0;   // PlcRegisterMap::FaultBit, latched until cleared
    bool m_cameraDown = false;
    const CHistoryWriter* m_history = nullptr;
    bool m_historyFailing = false;
    int64_t m_historyDropped = 0;
    bool m_running = false;
    PlcRegisterMap::FaultCode m_lastError = PlcRegisterMap::NoFault;
    quint16 m_recipe = 0;
    PlcRegisterMap::RecipeAnswer m_recipeAnswer = PlcRegisterMap::RecipeNone;
    qint64 m_notSentLoggedMs = -1000000; // when a trigger not sent was last logged
};

#endif // CPLCSTATION_H
