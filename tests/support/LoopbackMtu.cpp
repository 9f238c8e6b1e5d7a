/*
 * Changes the loopback's MTU through interface ioctls on a throwaway socket. The constructor first
 * checks that no other interface is seen, then keeps the old value in m_old; that value above 0
 * both marks success and tells the destructor to restore it.
 */
#include "LoopbackMtu.h"
#include "PrivateNetwork.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The loopback's MTU set to mtu (when above 0); its MTU before, or 0 with
// the reason in *why.
int exchangeMtu(int mtu, QString* why)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = QStringLiteral("no socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return 0;
    }
    ifreq request;
    memset(&request, 0, sizeof request);
    // The cleared struct and the bound of IFNAMSIZ - 1 keep the name terminated.
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    int old = 0;
    if (ioctl(fd, SIOCGIFMTU, &request) != 0) {
        *why = QStringLiteral("the loopback's MTU cannot be read: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    } else {
        // Saved first, as the next line overwrites the same field.
        old = request.ifr_mtu;
        request.ifr_mtu = mtu;
        if (mtu > 0 && ioctl(fd, SIOCSIFMTU, &request) != 0) {
            *why = QStringLiteral("the loopback's MTU cannot be set: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            // Nothing was changed, so the caller must see 0 and restore nothing.
            old = 0;
        }
    }
    close(fd);
    return old;
}

} // namespace

LoopbackMtu::LoopbackMtu(int mtu)
{
    const QString others = nonLoopbackInterfaces();
    if (!others.isEmpty()) {
        m_problem = QStringLiteral("not in a private network namespace (%1 seen)").arg(others);
        return;
    }
    m_old = exchangeMtu(mtu, &m_problem);
}

LoopbackMtu::~LoopbackMtu()
{
    QString ignored;
    if (m_old > 0)
        exchangeMtu(m_old, &ignored);
}
