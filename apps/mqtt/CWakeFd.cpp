/*
 * Carries a wake-up into a Qt event loop through an eventfd. ring() adds one to its counter, the
 * notifier then calls take(), and reading resets the counter to zero, so several rings before the
 * read give a single rung().
 */
#include "CWakeFd.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

CWakeFd::CWakeFd(QObject* parent)
    : QObject(parent)
    , m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0) {
        qWarning("cannot create an eventfd: %s", std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CWakeFd::take);
}

CWakeFd::~CWakeFd()
{
    // Goes before the close, so the notifier never watches a closed descriptor.
    delete m_notifier;
    if (m_fd >= 0)
        close(m_fd);
}

void CWakeFd::ring()
{
    const uint64_t one = 1;
    if (m_fd >= 0 && write(m_fd, &one, sizeof(one)) < 0) {
        // EAGAIN: the counter is full, so a wake-up is pending anyway
    }
}

void CWakeFd::take()
{
    uint64_t count = 0;
    if (read(m_fd, &count, sizeof(count)) == sizeof(count))
        emit rung();
}
