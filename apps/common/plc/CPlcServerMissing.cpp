// CPlcServer in a build without Qt SerialBus (ZT_WITH_PLC off): the hosts
// take --plc all the same and refuse it at the start, saying why.
#include "CPlcServer.h"

Q_LOGGING_CATEGORY(lcPlc, "zt.host.plc")

class CPlcServer::Modbus
{
};

CPlcServer::CPlcServer(const QList<QHostAddress>&, bool)
{
}

CPlcServer::~CPlcServer() = default;

void CPlcServer::setSize(int)
{
}

bool CPlcServer::listen(const QHostAddress&, quint16, QString* error)
{
    *error = QStringLiteral("this build has no Modbus server (built without Qt SerialBus, ZT_WITH_PLC)");
    return false;
}

void CPlcServer::close()
{
}

void CPlcServer::setInputs(int, const QVector<quint16>&)
{
}

quint16 CPlcServer::holding(int) const
{
    return 0;
}

void CPlcServer::setHolding(int, quint16)
{
}

int CPlcServer::clients() const
{
    return 0;
}

int64_t CPlcServer::refused() const
{
    return 0;
}

int64_t CPlcServer::closed() const
{
    return 0;
}
