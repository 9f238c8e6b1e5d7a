#ifndef ZTFILEKIND_H
#define ZTFILEKIND_H

#include <QString>

#include <sys/stat.h>

// What a file that is not a regular one is, for the line that refuses it:
// "a FIFO", "a folder", ... Shared by the plug-in file checks and zthost's
// output files.
inline QString ztFileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("of an unknown kind");
}

#endif // ZTFILEKIND_H
