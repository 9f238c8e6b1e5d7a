#include "CMetricsServer.h"

#include "CMetricsExposition.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const unsigned ConnectionLimit = 32;
const unsigned IdleSeconds = 10;

MHD_Result reply(MHD_Connection* connection, unsigned status, const char* type, const QByteArray& body)
{
    // a copy of a few KB for each scrape, so that the snapshot may go
    // while the answer is still being sent
    MHD_Response* response =
        MHD_create_response_from_buffer(size_t(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// libmicrohttpd's thread, once a request's header is in.
MHD_Result answer(void* server, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t*, void**)
{
    const char* text = "text/plain; charset=utf-8";
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, text, "only GET and HEAD\n");
    if (std::strcmp(url, "/metrics") != 0)
        return reply(connection, MHD_HTTP_NOT_FOUND, text, "the metrics are at /metrics\n");
    static const QByteArray none;
    const std::shared_ptr<const QByteArray> snapshot = static_cast<CMetricsServer*>(server)->snapshot();
    return reply(connection, MHD_HTTP_OK, CMetricsExposition::ContentType, snapshot ? *snapshot : none);
}

// A listening socket on address, or -1 with the system's reason.
int listenOn(const CMetricsAddress& address, QString* why)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool v6 = address.host().protocol() == QAbstractSocket::IPv6Protocol;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port());
        const Q_IPV6ADDR bytes = address.host().toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof(in6->sin6_addr));
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(address.port());
        in4->sin_addr.s_addr = htonl(address.host().toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    const int on = 1;
    // a restarted station takes its port back at once, past the old connections' TIME_WAIT
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (v6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || listen(fd, int(ConnectionLimit)) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

CMetricsServer::CMetricsServer() = default;

CMetricsServer::~CMetricsServer()
{
    stop();
}

bool CMetricsServer::start(const CMetricsAddress& address, QString* error)
{
    QString why;
    m_socket = listenOn(address, &why);
    if (m_socket < 0) {
        *error = QStringLiteral("cannot listen for metrics on %1: %2").arg(address.text(), why);
        return false;
    }
    // ITC: so that quiesce hands the socket back, for this class to close
    m_daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ITC, 0, nullptr, nullptr,
                                &answer, this, MHD_OPTION_LISTEN_SOCKET, MHD_socket(m_socket),
                                MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
                                IdleSeconds, MHD_OPTION_END);
    if (!m_daemon) {
        close(m_socket);
        m_socket = -1;
        *error = QStringLiteral("cannot start the metrics server on %1 (libmicrohttpd refused)").arg(address.text());
        return false;
    }
    return true;
}

void CMetricsServer::publish(const QByteArray& exposition)
{
    // made outside the lock: inside it only the pointers change hands
    std::shared_ptr<const QByteArray> next = std::make_shared<const QByteArray>(exposition);
    ztMutexLocker lock(m_mutex);
    m_snapshot.swap(next);
}

std::shared_ptr<const QByteArray> CMetricsServer::snapshot() const
{
    ztMutexLocker lock(m_mutex);
    return m_snapshot;
}

void CMetricsServer::stop()
{
    if (!m_daemon)
        return;
    MHD_quiesce_daemon(m_daemon);
    // waits for the server's thread, and for an answer in progress
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    close(m_socket);
    m_socket = -1;
}
