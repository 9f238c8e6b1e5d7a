#include "processing/ztThread.h"

#include "processing/ztWakeSignal.h"
#include "ztTsan.h"

#include <chrono>
#include <climits>

namespace {
// The longest an idle worker sleeps before it looks for work again.
const int kIdlePauseMs = 25;
// How long a worker that has just finished some work looks for more before it
// sleeps. Images that come closer together than this (small images at a
// camera's full rate) then reach a worker without the system calls of
// putting it to sleep and waking it, which cost more than the image; while
// they come further apart, workers sleep at once (see ztWakeSignal).
const std::chrono::microseconds kSpinAfterWork(50);
} // namespace

ztThread::ztThread(std::function<bool()> func, QObject* parent, ztWakeSignal* wake)
    : QThread(parent)
    , m_func(std::move(func))
    , m_wake(wake)
{
}

// Neither stops nor waits: the owner calls stopLoop() first.
ztThread::~ztThread() = default;

void ztThread::startLoop()
{
    if (m_running)
        return;
    m_run = true;
    m_running = true;
    start(QThread::InheritPriority);
}

bool ztThread::stopLoop()
{
    requestStop();
    if (m_wake)
        m_wake->wakeAll();
    return waitStopped(ULONG_MAX);
}

void ztThread::requestStop()
{
    m_run = false;
}

bool ztThread::waitStopped(unsigned long ms)
{
    const bool ended = wait(ms);
    if (ended)
        tsanAcquire(this);
    return ended;
}

void ztThread::run()
{
    m_running = true;
    // a thread started by plain start(), without startLoop(), ends at once
    bool worked = false;
    while (m_run) {
        if (m_func && m_func()) {
            worked = true;
            continue;
        }
        idlePause(worked);
        worked = false;
    }
    m_running = false;
    // QThread::wait() hands over through a mutex of Qt's that
    // ThreadSanitizer cannot see
    tsanRelease(this);
}

void ztThread::idlePause(bool afterWork)
{
    if (m_wake)
        m_wake->waitFor(kIdlePauseMs, &m_run,
                        afterWork ? kSpinAfterWork : std::chrono::microseconds(0));
    else
        QThread::msleep(kIdlePauseMs);
}
