#ifndef ZTWAKESIGNAL_H
#define ZTWAKESIGNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Lets a producer end the idle pause of a worker early. Thread-safe: shared
// by the workers of one controller, the pushing threads and the controller.
class ztWakeSignal
{
public:
    // Ends the spin of a spinning worker, else wakes one waiting worker, or
    // lets the next pause end at once when none waits. While none sleeps it
    // takes no lock and makes no system call, so an image queued while every
    // worker is busy, or while one spins, costs a few atomic operations.
    void notify();
    // Waits at most ms milliseconds; returns early on a notify, and, when run
    // is given, as soon as run is found cleared. run stays the caller's.
    // With spin, the caller first looks for a notify without sleeping for
    // that long, unless another caller is spinning already or the last such
    // pause waited longer than its spin: a notify that finds it spinning
    // needs no system call on either side.
    void waitFor(int ms, const std::atomic<bool>* run = nullptr,
                 std::chrono::microseconds spin = std::chrono::microseconds(0));
    // Makes every waiter look at its run flag again: clear the flags first,
    // then call this once, and every pause of a stopped worker ends.
    void wakeAll();

    // Pauses in progress now, a spin included.
    int waiters() const;
    // Notifies that found a pause in progress and signalled it.
    uint64_t signalled() const;

private:
    // Lowers m_pending by one unless it is 0; true when it did.
    bool takePending();
    // Looks for a notify for at most spin; true when it took one.
    bool spinFor(std::chrono::microseconds spin, const std::atomic<bool>* run);

    // Notifies that no pause has consumed yet. Raised by notifies, lowered
    // only by the pause that takes one, never below 0.
    std::atomic<int> m_pending{0};
    // Set while a caller spins and no notify has claimed it. A notify claims
    // the spinner by clearing it, a spinner gives up by clearing it itself,
    // and whichever clears it first decides who acts; both then look at what
    // the other published, as with m_waiting.
    std::atomic<bool> m_spinning{false};
    // Whether the last pause that could spin ended by a notify within its spin.
    std::atomic<bool> m_spinPaysOff{false};
    // Sleeping pauses in progress. A waiter raises it before it tests
    // m_pending, a notify raises m_pending before it reads this: one of the
    // two sees the other.
    std::atomic<int> m_waiting{0};
    std::atomic<uint64_t> m_signalled{0};
    // the mutex orders a notify's signal after a waiter's test of m_pending;
    // the condition is signalled on every notify that finds a waiter
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

#endif // ZTWAKESIGNAL_H
