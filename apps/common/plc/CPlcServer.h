#ifndef CPLCSERVER_H
#define CPLCSERVER_H

#include <QHostAddress>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcPlc)

// The station's Modbus TCP server, on Qt SerialBus's QModbusTcpServer, which
// parses the requests, answers the functions it serves from its map (reads
// of input and holding registers, writes of holding registers) and gives an
// exception for any other function (illegal function) or a range outside
// the map (illegal data address). On top of it:
//   - the connection gate (CPlcConnectionGate): the allow list and what one
//     client may cost the others;
//   - read-only: every write function is answered with an illegal-function
//     exception, the map left as it was;
//   - the station hears of the PLC's writes of holding registers
//     (onWritten(), once they are stored) and of every read of input
//     registers (onRead(), once the answer is made): what a read answered
//     and what the station changes then come one after the other, never
//     within one request.
// Built without Qt SerialBus (ZT_WITH_PLC off), CPlcServerMissing.cpp takes
// its place: listen() refuses, saying why.
//
// Host's thread only: Qt serves its sockets from that thread's event loop,
// between the host's other work, so a request never sees a block half
// written.
class CPlcServer
{
public:
    // A range of registers that a request wrote or read.
    using RangeFunc = std::function<void(int address, int count)>;

    CPlcServer(const QList<QHostAddress>& allowed, bool readOnly);
    ~CPlcServer();
    CPlcServer(const CPlcServer&) = delete;
    CPlcServer& operator=(const CPlcServer&) = delete;

    void onWritten(RangeFunc f) { m_written = std::move(f); }
    void onRead(RangeFunc f) { m_read = std::move(f); }

    // registers input registers and as many holding registers, all 0.
    void setSize(int registers);
    // false, with the reason in *error, when it cannot listen there.
    bool listen(const QHostAddress& host, quint16 port, QString* error);
    void close();

    void setInputs(int address, const QVector<quint16>& words);
    quint16 holding(int address) const;
    void setHolding(int address, quint16 value);

    // Clients connected now, refused at the door (not allowed, too many),
    // closed by the gate (garbage, not reading, idle).
    int clients() const;
    int64_t refused() const;
    int64_t closed() const;

private:
    class Modbus;

    std::unique_ptr<Modbus> m_modbus;
    RangeFunc m_written;
    RangeFunc m_read;
};

#endif // CPLCSERVER_H
