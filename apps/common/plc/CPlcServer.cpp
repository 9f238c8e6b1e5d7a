/*
 * Puts the station's register map on Modbus TCP and turns the clients' requests into callbacks.
 * The nested server class overrides two hooks of Qt's server: one sees each request before and
 * after Qt handles it, the other sees each store into the map. A flag shared by the two tells a
 * client's write from the station's own. The outer class forwards to the nested one, which calls
 * back through the owner's two range functions, so both live and end together.
 */
#include "CPlcServer.h"

#include "CPlcConnectionGate.h"

#include <QModbusDataUnit>
#include <QModbusDataUnitMap>
#include <QModbusTcpServer>

Q_LOGGING_CATEGORY(lcPlc, "zt.host.plc")

namespace {

// ReadWriteMultipleRegisters counts as a write although it also returns data. Codes not listed go
// on to Qt's server even in read-only mode.
bool isWrite(QModbusPdu::FunctionCode code)
{
    switch (code) {
    case QModbusPdu::WriteSingleCoil:
    case QModbusPdu::WriteSingleRegister:
    case QModbusPdu::WriteMultipleCoils:
    case QModbusPdu::WriteMultipleRegisters:
    case QModbusPdu::MaskWriteRegister:
    case QModbusPdu::ReadWriteMultipleRegisters:
    case QModbusPdu::WriteFileRecord:
        return true;
    default:
        return false;
    }
}

} // namespace

// Qt's server with the hooks CPlcServer's comment names.
class CPlcServer::Modbus : public QModbusTcpServer
{
public:
    Modbus(CPlcServer& owner, const QList<QHostAddress>& allowed, bool readOnly)
        : m_owner(owner)
        , m_readOnly(readOnly)
        , m_gate(new CPlcConnectionGate(allowed))
    {
        // Ownership passes to the server here; m_gate stays a plain pointer for reading the
        // counts.
        installConnectionObserver(m_gate);
        setServerAddress(CPlcConnectionGate::UnitId);
    }

    const CPlcConnectionGate& gate() const { return *m_gate; }

protected:
    QModbusResponse processRequest(const QModbusPdu& request) override
    {
        if (m_readOnly && isWrite(request.functionCode()))
            return QModbusExceptionResponse(request.functionCode(), QModbusExceptionResponse::IllegalFunction);
        // Qt's handling of a write request calls writeData() before it returns, so the flag must
        // be set around exactly this call.
        m_inRequest = true;
        const QModbusResponse response = QModbusTcpServer::processRequest(request);
        m_inRequest = false;
        // Runs with the flag cleared and the response already built, so registers changed by the
        // callback first show in the next read. A read of 40 registers from address 80 calls
        // m_read(80, 40); one answered with an exception calls nothing.
        if (m_owner.m_read && !response.isException() && request.functionCode() == QModbusPdu::ReadInputRegisters) {
            quint16 address = 0;
            quint16 count = 0;
            request.decodeData(&address, &count);
            m_owner.m_read(address, count);
        }
        return response;
    }

    bool writeData(const QModbusDataUnit& unit) override
    {
        // Stored first, so that the callback finds the new values through holding().
        if (!QModbusTcpServer::writeData(unit))
            return false;
        // setData() comes here too: the station's own writes are not the PLC's
        if (m_inRequest && m_owner.m_written && unit.registerType() == QModbusDataUnit::HoldingRegisters)
            m_owner.m_written(unit.startAddress(), int(unit.valueCount()));
        return true;
    }

private:
    CPlcServer& m_owner;
    const bool m_readOnly;
    CPlcConnectionGate* m_gate; // the server's, through installConnectionObserver
    bool m_inRequest = false;   // serving a client's request, not the station's own setData()
};

CPlcServer::CPlcServer(const QList<QHostAddress>& allowed, bool readOnly)
    : m_modbus(std::make_unique<Modbus>(*this, allowed, readOnly))
{
}

CPlcServer::~CPlcServer()
{
    // Disconnects while m_written and m_read still exist: as later members they are destroyed
    // before m_modbus.
    close();
}

void CPlcServer::setSize(int registers)
{
    // Replaces the whole map, so earlier values are lost. Valid addresses run from 0 to registers
    // - 1, and the count must fit 16 bits.
    QModbusDataUnitMap map;
    map.insert(QModbusDataUnit::InputRegisters,
               QModbusDataUnit(QModbusDataUnit::InputRegisters, 0, quint16(registers)));
    map.insert(QModbusDataUnit::HoldingRegisters,
               QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 0, quint16(registers)));
    m_modbus->setMap(map);
}

bool CPlcServer::listen(const QHostAddress& host, quint16 port, QString* error)
{
    m_modbus->setConnectionParameter(QModbusDevice::NetworkAddressParameter, host.toString());
    m_modbus->setConnectionParameter(QModbusDevice::NetworkPortParameter, port);
    if (m_modbus->connectDevice() && m_modbus->state() == QModbusDevice::ConnectedState)
        return true;
    *error = m_modbus->errorString();
    return false;
}

void CPlcServer::close()
{
    m_modbus->disconnectDevice();
}

void CPlcServer::setInputs(int address, const QVector<quint16>& words)
{
    m_modbus->setData(QModbusDataUnit(QModbusDataUnit::InputRegisters, address, words));
}

quint16 CPlcServer::holding(int address) const
{
    // Stays 0 for an address outside the map, which the caller cannot tell from a stored 0.
    quint16 value = 0;
    m_modbus->data(QModbusDataUnit::HoldingRegisters, quint16(address), &value);
    return value;
}

void CPlcServer::setHolding(int address, quint16 value)
{
    m_modbus->setData(QModbusDataUnit::HoldingRegisters, quint16(address), value);
}

int CPlcServer::clients() const
{
    return m_modbus->gate().clients();
}

int64_t CPlcServer::refused() const
{
    return m_modbus->gate().refused();
}

int64_t CPlcServer::closed() const
{
    return m_modbus->gate().closed();
}
