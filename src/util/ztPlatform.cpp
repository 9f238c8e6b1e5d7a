#include "util/ztPlatform.h"

#include <QFileInfo>

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

namespace {

QString folderOfThisFile()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname
        || !*info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

// Taken while the file is being loaded: the loader may have opened it by a
// path relative to the working folder of that moment, which the host may
// change later.
const QString LoadedFrom = folderOfThisFile();

} // namespace

int logicalProcessorCount()
{
    // The processors this process may use (a container or taskset may allow
    // fewer than the machine has), else the ones online.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

QString libraryFolder()
{
    return LoadedFrom;
}
