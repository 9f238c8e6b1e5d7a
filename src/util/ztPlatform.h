#ifndef ZTPLATFORM_H
#define ZTPLATFORM_H

#include <QString>

// The facts about the machine that the library asks the operating system
// for. Everything platform-specific stays behind these functions.

// The number of logical processors the process may run on; at least 1.
int logicalProcessorCount();

// The absolute folder of the file the library's code was loaded from
// (libztCoreCtrl.so, or the program it is linked into statically); empty when
// the system cannot tell. Any thread.
QString libraryFolder();

// Keeps the file the library's code was loaded from mapped until the process
// ends, whatever unloads it; nothing for a program it is linked into. Any
// thread.
void keepLibraryLoaded();

// Tells the processor that the calling thread is busy-waiting, so that it
// gives the other hardware thread of its core a share and saves power.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

#endif // ZTPLATFORM_H
