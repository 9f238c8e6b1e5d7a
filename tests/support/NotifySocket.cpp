/*
 * Binds a non-blocking Unix datagram socket to a file path and hands over what has queued up
 * there.
 */
#include "NotifySocket.h"

#include <QFile>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(const QString& path)
    : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte stays free for the terminating zero; a longer path leaves the object invalid.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

NotifySocket::~NotifySocket()
{
    // A failed bind leaves m_fd at -1, so a file that already held the path is not removed.
    if (m_fd >= 0) {
        ::close(m_fd);
        QFile::remove(m_path);
    }
}

QByteArrayList NotifySocket::take()
{
    QByteArrayList datagrams;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        // An empty queue ends the loop; an empty datagram gives 0 and is kept.
        if (got < 0)
            break;
        datagrams.append(QByteArray(buffer, int(got)));
    }
    return datagrams;
}
