#include "util/ztPlatform.h"

#include <sched.h>
#include <unistd.h>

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
