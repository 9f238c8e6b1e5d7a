#include "processing/CThread.h"

#include "ztTsan.h"

#include <climits>

CThread::CThread(QObject* parent)
    : QThread(parent)
{
}

CThread::~CThread()
{
    stopProcess();
    wait(ULONG_MAX);
    tsanAcquire(this);
}

void CThread::startLoop()
{
    // withdraws a stop request: a loop that has not ended yet goes on, and
    // start() leaves a running thread alone
    m_stop = false;
    start(QThread::InheritPriority);
}

void CThread::stopProcess()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
}

void CThread::run()
{
    for (;;) {
        if (m_func)
            m_func();
        if (m_stop)
            break;
        // the floor keeps an interval of 0 or below from becoming a busy spin
        QThread::msleep(m_interval < 2 ? 1UL : static_cast<unsigned long>(m_interval));
    }
    // QThread::wait() hands over through a mutex of Qt's that
    // ThreadSanitizer cannot see
    tsanRelease(this);
}
