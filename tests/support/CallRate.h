#ifndef CALLRATE_H
#define CALLRATE_H

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

// Calls per second that a counter, bumped by another thread, gains over a
// window of about windowMs. Divided by the time that really passed, so a test
// thread that oversleeps on a busy machine does not skew the figure.
inline double callsPerSecond(const std::atomic<int>& counter, int windowMs)
{
    QElapsedTimer timer;
    timer.start();
    const int before = counter.load();
    QThread::msleep(static_cast<unsigned long>(windowMs));
    const int after = counter.load();
    return (after - before) * 1e9 / double(timer.nsecsElapsed());
}

#endif // CALLRATE_H
