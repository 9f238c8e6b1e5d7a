#ifndef ZTWAKESIGNAL_H
#define ZTWAKESIGNAL_H

#include <condition_variable>
#include <mutex>

// Lets a producer end the idle pause of a worker early. Shared by the workers
// of one controller; notify() may be called from any thread.
class ztWakeSignal
{
public:
    // Wakes one waiting worker, or lets the next pause end at once when none waits.
    void notify();
    // Waits at most ms milliseconds; returns early on a notify.
    void waitFor(int ms);

private:
    int m_pending = 0; // notifies that no pause has consumed yet
    // the mutex protects m_pending; the condition is signalled on every notify
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

#endif // ZTWAKESIGNAL_H
