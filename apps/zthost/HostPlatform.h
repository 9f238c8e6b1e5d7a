#ifndef HOSTPLATFORM_H
#define HOSTPLATFORM_H

#include <QString>

// The facts about the machine that zthost asks the operating system for.
// Everything platform-specific of zthost stays behind these functions.

// True when every network interface the process can reach is a loopback
// one, as in a private network namespace (unshare -n): nothing sent can
// leave the machine.
bool onlyLoopbackNetwork();

#endif // HOSTPLATFORM_H
