#include "HostPlatform.h"

#include <QNetworkInterface>

#include <algorithm>

bool onlyLoopbackNetwork()
{
    // QNetworkInterface asks netlink, so it sees the process's own network
    // namespace (/sys/class/net shows the one sysfs was mounted in).
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    return std::all_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& i) {
        return i.flags().testFlag(QNetworkInterface::IsLoopBack);
    });
}
