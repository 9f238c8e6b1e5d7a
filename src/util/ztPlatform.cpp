#include "util/ztPlatform.h"

#include <QFileInfo>

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

namespace {

// The path the loader has for the file this code is in; null when it cannot tell.
const char* pathOfThisFile()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname
        || !*info.dli_fname)
        return nullptr;
    return info.dli_fname;
}

QString folderOfThisFile()
{
    const char* path = pathOfThisFile();
    return path ? QFileInfo(QFile::decodeName(path)).absolutePath() : QString();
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

void keepLibraryLoaded()
{
    // RTLD_NOLOAD only finds the file already loaded, and RTLD_NODELETE
    // marks it so that no dlclose unmaps it; the handle is never closed.
    if (const char* path = pathOfThisFile())
        dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
