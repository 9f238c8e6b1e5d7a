#ifndef LOOPBACKPORT_H
#define LOOPBACKPORT_H

// Ports of the loopback interface for the servers a test starts itself.
namespace LoopbackPort {

// A port nobody listens on now, 0 when none could be had; the kernel's pick,
// so that tests running at once do not collide.
int free();
// Whether something on 127.0.0.1 takes a connection on port.
bool accepts(int port);

} // namespace LoopbackPort

#endif // LOOPBACKPORT_H
