// The CPU time of this process, in all and by thread name (the workers are
// QThreads, Aravis's stream threads arv_gv_stream, the command thread
// CThread; the host's thread and plain std::threads carry the program's
// name), so that a benchmark tells which threads a frame's cost is spent in.
#ifndef BENCHTHREADCPU_H
#define BENCHTHREADCPU_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>

#include <sys/resource.h>

struct BenchThreadCpu
{
    double all = 0;                  // s, every thread, the ended ones too
    QMap<QByteArray, double> byName; // s, the threads alive now

    static BenchThreadCpu now()
    {
        BenchThreadCpu c;
        rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        c.all = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            // its first number: the ns the thread has run, exact where the
            // ticks of its stat are 10 ms
            QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
            if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
                continue;
            c.byName[comm.readAll().trimmed()] += schedstat.readAll().split(' ').value(0).toLongLong() / 1e9;
        }
        return c;
    }

    // What was spent since from, by the threads alive at both.
    BenchThreadCpu operator-(const BenchThreadCpu& from) const
    {
        BenchThreadCpu d;
        d.all = all - from.all;
        for (auto it = byName.cbegin(); it != byName.cend(); ++it)
            d.byName[it.key()] = it.value() - from.byName.value(it.key());
        return d;
    }
};

#endif // BENCHTHREADCPU_H
