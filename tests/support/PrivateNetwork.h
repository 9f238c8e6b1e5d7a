#ifndef PRIVATENETWORK_H
#define PRIVATENETWORK_H

#include <QString>

// Whether this process sees no network interface but loopback, as inside
// scripts/netns.sh. Programs that list or open GigE devices check it first:
// discovery broadcasts on every interface, and must never reach a real one.
// Empty when only loopback is there, else the names of the others.
QString nonLoopbackInterfaces();

#endif // PRIVATENETWORK_H
