#ifndef CSERVICENOTIFIER_H
#define CSERVICENOTIFIER_H

#include <QString>
#include <QTimer>

// What a host tells the service manager that runs it (systemd, through
// sd_notify; a unit of Type=notify such as zthost@.service): that it is
// ready, what it is doing, that it stops, and, while the manager's watchdog
// is on (WatchdogSec=), that it is alive, every half watchdog period from
// the thread that made it, the host's: a host thread that hangs stops
// telling it, and the manager restarts the host. Outside a service, and in
// a build without libsystemd, nothing is sent.
//
// Host's thread only.
class CServiceNotifier
{
public:
    CServiceNotifier();
    CServiceNotifier(const CServiceNotifier&) = delete;
    CServiceNotifier& operator=(const CServiceNotifier&) = delete;

    // READY=1 with a status line; the watchdog's keep-alives start.
    void ready(const QString& status);
    // STOPPING=1; the keep-alives go on until the host's thread is done.
    void stopping();

private:
    void send(const QByteArray& state);

    QTimer m_watchdog;
};

#endif // CSERVICENOTIFIER_H
