#ifndef HOSTPLATFORM_H
#define HOSTPLATFORM_H

#include <QMap>
#include <QString>
#include <QStringList>

// The facts about the machine that zthost asks the operating system for.
// Everything platform-specific of zthost stays behind these functions.

// True when every network interface the process can reach is a loopback
// one, as in a private network namespace (unshare -n): nothing sent can
// leave the machine.
bool onlyLoopbackNetwork();

// The dynamic loader's cache (ldconfig -p): file name to the path it
// resolves to, the first entry of each name, as the loader takes it. Empty
// when ldconfig cannot be run.
QMap<QString, QString> loaderCache();

// The folders the dynamic loader searches last, after its cache.
QStringList loaderDefaultFolders();

#endif // HOSTPLATFORM_H
