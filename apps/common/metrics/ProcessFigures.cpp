#include "ProcessFigures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray readProc(const char* path)
{
    // /proc's files tell no size: read what there is
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The boot time, seconds since 1970, from /proc/stat's "btime".
double bootTimeSeconds()
{
    for (const QByteArray& line : readProc("/proc/stat").split('\n')) {
        if (line.startsWith("btime "))
            return line.mid(6).trimmed().toDouble();
    }
    return -1;
}

} // namespace

ProcessFigures ProcessFigures::now()
{
    ProcessFigures figures;
    const QByteArray stat = readProc("/proc/self/stat");
    // the command's name, in parentheses, may hold spaces: the fields count from after it
    const int close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
    const long ticks = sysconf(_SC_CLK_TCK);
    const long page = sysconf(_SC_PAGESIZE);
    // field n of proc(5) is fields[n - 3]
    if (fields.size() > 21 && ticks > 0 && page > 0) {
        figures.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
        figures.threads = fields[17].toLongLong();
        const double boot = bootTimeSeconds();
        if (boot >= 0)
            figures.startTimeSeconds = boot + double(fields[19].toLongLong()) / double(ticks);
        figures.virtualBytes = fields[20].toLongLong();
        figures.residentBytes = fields[21].toLongLong() * page;
    }
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (fds.exists())
        figures.openFds = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        figures.maxFds = int64_t(limit.rlim_cur);
    return figures;
}
