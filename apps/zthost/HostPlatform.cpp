/*
 * Answers questions about the machine afresh on each call, keeping no result between calls.
 * Network interfaces come from Qt, the loader's cache from the text that ldconfig prints, and the
 * default folders are a fixed list.
 */
#include "HostPlatform.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

bool onlyLoopbackNetwork()
{
    // QNetworkInterface asks netlink, so it sees the process's own network
    // namespace (/sys/class/net shows the one sysfs was mounted in).
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // An empty interface list also gives true.
    return std::all_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& i) {
        return i.flags().testFlag(QNetworkInterface::IsLoopBack);
    });
}

QMap<QString, QString> loaderCache()
{
    QMap<QString, QString> cache;
    QProcess ldconfig;
    // not always on a user's PATH
    for (const QString& program : {QStringLiteral("/sbin/ldconfig"), QStringLiteral("ldconfig")}) {
        ldconfig.start(program, {QStringLiteral("-p")});
        // waitForFinished is false both after ten seconds and when the program could not start;
        // either way the next candidate is tried.
        if (ldconfig.waitForFinished(10000) && ldconfig.exitStatus() == QProcess::NormalExit && ldconfig.exitCode() == 0)
            break;
        ldconfig.kill();
        // The process must have ended before the same QProcess can be started again.
        ldconfig.waitForFinished();
    }
    // "\tlibvxCam_100.so (libc6,x86-64) => /usr/local/lib/libvxCam_100.so"
    static const QRegularExpression entry(QStringLiteral("^\\s+(\\S+) \\(.*\\) => (\\S+)$"), QRegularExpression::MultilineOption);
    const QString listing = QString::fromLocal8Bit(ldconfig.readAllStandardOutput());
    for (auto it = entry.globalMatch(listing); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // A name listed twice keeps its first path; a plain insert would keep the last.
        if (!cache.contains(match.captured(1)))
            cache.insert(match.captured(1), match.captured(2));
    }
    return cache;
}

QStringList loaderDefaultFolders()
{
    return {QStringLiteral("/lib"), QStringLiteral("/usr/lib")};
}
