#include "CServiceNotifier.h"

#ifdef ZT_WITH_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include <cstdint>

CServiceNotifier::CServiceNotifier()
{
    m_watchdog.setTimerType(Qt::CoarseTimer);
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] { send("WATCHDOG=1"); });
}

void CServiceNotifier::ready(const QString& status)
{
    send("READY=1\nSTATUS=" + status.toUtf8());
#ifdef ZT_WITH_SYSTEMD
    // the period the manager asked for (WATCHDOG_USEC), for this process
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        m_watchdog.start(int(qBound<uint64_t>(1, usec / 2000, INT32_MAX)));
#endif
}

void CServiceNotifier::stopping()
{
    send("STOPPING=1");
}

void CServiceNotifier::send(const QByteArray& state)
{
#ifdef ZT_WITH_SYSTEMD
    // nothing where NOTIFY_SOCKET is not set; a failure to tell the
    // manager is no reason to stop inspecting
    sd_notify(0, state.constData());
#else
    Q_UNUSED(state);
#endif
}
