#ifndef ZTWAKESIGNAL_H
#define ZTWAKESIGNAL_H

#include <atomic>
#include <condition_variable>
#include <mutex>

// Lets a producer end the idle pause of a worker early. Shared by the workers
// of one controller; notify() and wakeAll() may be called from any thread.
class ztWakeSignal
{
public:
    // Wakes one waiting worker, or lets the next pause end at once when none waits.
    void notify();
    // Waits at most ms milliseconds; returns early on a notify, and, when run
    // is given, as soon as run is found cleared. run stays the caller's.
    void waitFor(int ms, const std::atomic<bool>* run = nullptr);
    // Makes every waiter look at its run flag again: clear the flags first,
    // then call this once, and every pause of a stopped worker ends.
    void wakeAll();

private:
    int m_pending = 0; // notifies that no pause has consumed yet
    // the mutex protects m_pending; the condition is signalled on every notify
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

#endif // ZTWAKESIGNAL_H
