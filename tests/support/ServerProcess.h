#ifndef SERVERPROCESS_H
#define SERVERPROCESS_H

class QProcess;

// The servers a test starts (a broker, Prometheus) as processes of its own.
namespace ServerProcess {

// SIGTERM, so that the server ends as it does when its service stops, and a
// wait for it; SIGKILL after 10 s. Nothing when it does not run.
void stop(QProcess& process);

} // namespace ServerProcess

#endif // SERVERPROCESS_H
