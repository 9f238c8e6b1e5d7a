// CMetricsServer in a build without libmicrohttpd (ZT_WITH_METRICS off): it
// refuses to start, saying so, and the host's --metrics with it.
#include "CMetricsServer.h"

CMetricsServer::CMetricsServer() = default;

CMetricsServer::~CMetricsServer() = default;

bool CMetricsServer::start(const CMetricsAddress& address, QString* error)
{
    *error = QStringLiteral("cannot serve metrics on %1: this build has no metrics endpoint (configured with "
                            "ZT_WITH_METRICS off, without libmicrohttpd)")
                 .arg(address.text());
    return false;
}

void CMetricsServer::publish(const QByteArray&) {}

void CMetricsServer::stop() {}

std::shared_ptr<const QByteArray> CMetricsServer::snapshot() const
{
    return nullptr;
}
