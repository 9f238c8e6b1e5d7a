#include "PrivateNetwork.h"

#include <QStringList>

#include <ifaddrs.h>
#include <net/if.h>

QString nonLoopbackInterfaces()
{
    // getifaddrs asks the kernel about this process's own network namespace
    // (unlike /sys/class/net, which shows the namespace sysfs was mounted in).
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return QStringLiteral("(the interfaces cannot be listed)");
    QStringList others;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        const QString name = QString::fromLocal8Bit(i->ifa_name);
        if (!(i->ifa_flags & IFF_LOOPBACK) && !others.contains(name))
            others.append(name);
    }
    freeifaddrs(list);
    return others.join(QStringLiteral(", "));
}
