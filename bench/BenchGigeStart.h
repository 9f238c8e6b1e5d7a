// What a benchmark on Aravis's fake GigE camera does first: find its
// plug-ins by name, and refuse to run where GigE discovery would leave the
// machine.
#ifndef BENCHGIGESTART_H
#define BENCHGIGESTART_H

#include "PrivateNetwork.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

// The library loads plug-ins by name through the loader's search path, which
// is read once at the process's start: the program runs itself again with
// libraryPath set. Returns only in the run that has it; ends the process,
// said on stderr, when it cannot run itself again.
inline void benchUseLibraryPath(const char* program, const char* libraryPath, char* argv[])
{
    const std::string flag = std::string("ZT_BENCH_LIBRARY_PATH_SET_") + program;
    if (std::getenv(flag.c_str()))
        return;
    setenv("LD_LIBRARY_PATH", libraryPath, 1);
    setenv(flag.c_str(), "1", 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "%s: re-executing itself: ", program);
    std::perror("");
    std::exit(1);
}

// False, said on stderr, outside a private network namespace.
inline bool benchInPrivateNetwork(const char* program)
{
    const QString others = nonLoopbackInterfaces();
    if (others.isEmpty())
        return true;
    std::fprintf(stderr,
                 "%s: refusing to run where GigE discovery would reach the networks of %s; run it through "
                 "scripts/netns.sh\n",
                 program, qPrintable(others));
    return false;
}

#endif // BENCHGIGESTART_H
