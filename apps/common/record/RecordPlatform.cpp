#include "RecordPlatform.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void lowerThisThreadsPriority()
{
    // Linux's idle class: the thread runs only on a core nothing else wants
    sched_param none{};
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none) == 0)
        return;
    // else the lowest nice value, which on Linux is the thread's own, set through its id
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 19);
}
