/*
 * Ends a child process by request, then by force, blocking about 15 s at most.
 */
#include "ServerProcess.h"

#include <QProcess>

void ServerProcess::stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
