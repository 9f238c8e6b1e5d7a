/*
 * Carries a stop signal into the event loop over a pipe held in process-wide state: handle() puts
 * one byte in, the socket notifier wakes readPipe(), and that emits stopRequested(). The pipe is
 * opened before the handlers are installed and closed after they are removed.
 */
#include "CSignalWatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

int s_pipe[2] = {-1, -1};
const int Signals[] = {SIGINT, SIGTERM};

} // namespace

CSignalWatcher::CSignalWatcher(QObject* parent)
    : QObject(parent)
{
    if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Ctrl+C cannot stop %s cleanly: no pipe for it", qPrintable(QCoreApplication::applicationName()));
        // No handler is installed in this case, so both signals keep the action they had.
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CSignalWatcher::readPipe);

    struct sigaction action = {};
    action.sa_handler = &CSignalWatcher::handle;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the next one of the same kind is not caught
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signalNumber : Signals)
        sigaction(signalNumber, &action, nullptr);
}

CSignalWatcher::~CSignalWatcher()
{
    // The handlers go before the pipe does, or a late signal would write to a closed or reused
    // descriptor.
    for (int signalNumber : Signals)
        signal(signalNumber, SIG_DFL);
    delete m_notifier;
    for (int& fd : s_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void CSignalWatcher::handle(int signalNumber)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = char(signalNumber);
    if (write(s_pipe[1], &byte, 1) < 0) {
        // a full pipe already holds a stop request
    }
    errno = saved;
}

void CSignalWatcher::readPipe()
{
    char bytes[16];
    // A failed read gives -1, and the loop then emits nothing.
    const ssize_t got = read(s_pipe[0], bytes, sizeof(bytes));
    for (ssize_t i = 0; i < got; ++i)
        emit stopRequested(bytes[i]);
}
