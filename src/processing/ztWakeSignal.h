#ifndef ZTWAKESIGNAL_H
#define ZTWAKESIGNAL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Lets a producer end the idle pause of a worker early. Shared by the workers
// of one controller; notify() and wakeAll() may be called from any thread.
class ztWakeSignal
{
public:
    // Wakes one waiting worker, or lets the next pause end at once when none
    // waits. While none waits it takes no lock and makes no system call, so
    // an image queued while every worker is busy costs two atomic operations.
    void notify();
    // Waits at most ms milliseconds; returns early on a notify, and, when run
    // is given, as soon as run is found cleared. run stays the caller's.
    void waitFor(int ms, const std::atomic<bool>* run = nullptr);
    // Makes every waiter look at its run flag again: clear the flags first,
    // then call this once, and every pause of a stopped worker ends.
    void wakeAll();

    // Pauses in progress now.
    int waiters() const;
    // Notifies that found a pause in progress and signalled it.
    uint64_t signalled() const;

private:
    // Notifies that no pause has consumed yet. Raised without the lock;
    // lowered only under it, by a waiter that found it above 0.
    std::atomic<int> m_pending{0};
    // Pauses in progress. A waiter raises it before it tests m_pending, a
    // notify raises m_pending before it reads this: one of the two sees the other.
    std::atomic<int> m_waiting{0};
    std::atomic<uint64_t> m_signalled{0};
    // the mutex orders a notify's signal after a waiter's test of m_pending;
    // the condition is signalled on every notify that finds a waiter
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

#endif // ZTWAKESIGNAL_H
