#ifndef ZTWAKESIGNAL_H
#define ZTWAKESIGNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Lets a producer end the idle pause of a worker early. Thread-safe: shared
// by the workers of one controller, the pushing threads and the controller.
//
// A worker woken from sleep starts 20 to 100 us after the notify, the time a
// halted processor takes to run again. While notifies come at a steady pace
// (a camera at its frame rate) the next one can be foreseen: one pause at a
// time is then the ready one, which sleeps until shortly before the next
// notify is due and spins through the window it is expected in, so that it
// takes the image without being woken. Notifies that come irregularly (or
// closer than MinForeseen, where the spin after work serves) foresee nothing.
class ztWakeSignal
{
public:
    using Clock = std::chrono::steady_clock;

    // Paces between notifies that a ready pause is kept for.
    static constexpr std::chrono::microseconds MinForeseen{200};
    static constexpr std::chrono::microseconds MaxForeseen{50000};

    // Ends the spin of a spinning worker, else wakes one waiting worker, or
    // lets the next pause end at once when none waits. While none sleeps it
    // takes no lock and makes no system call, so an image queued while every
    // worker is busy, or while one spins, costs a few atomic operations and
    // one clock read. when is the moment of the notify, for the pace.
    void notify(Clock::time_point when = Clock::now());
    // Waits at most ms milliseconds; returns early on a notify, and, when run
    // is given, as soon as run is found cleared. run stays the caller's.
    // With spin, the caller first looks for a notify without sleeping for
    // that long, unless another caller is spinning already or the last such
    // pause waited longer than its spin: a notify that finds it spinning
    // needs no system call on either side. Else, while the pace foresees the
    // next notify within ms and no other pause is the ready one, this one is.
    void waitFor(int ms, const std::atomic<bool>* run = nullptr,
                 std::chrono::microseconds spin = std::chrono::microseconds(0));
    // Makes every waiter look at its run flag again: clear the flags first,
    // then call this once, and every pause of a stopped worker ends.
    void wakeAll();

    // Pauses in progress now, a spin included.
    int waiters() const;
    // Pauses that were the ready one, since the signal was made.
    uint64_t readyPauses() const;
    // Notifies that found a pause in progress and signalled it.
    uint64_t signalled() const;

private:
    // Lowers m_pending by one unless it is 0; true when it did.
    bool takePending();
    // Looks for a notify until until; true when it took one.
    bool spinUntil(Clock::time_point until, const std::atomic<bool>* run);
    // Sleeps until a notify, a cleared run or until; true on a notify.
    bool sleepUntil(Clock::time_point until, const std::atomic<bool>* run);
    // When the next notify is due and the half-width of the window it is
    // expected in, if the pace foresees one after now; false when not.
    bool foresee(Clock::time_point now, Clock::time_point& due, std::chrono::nanoseconds& window) const;
    // As the ready pause: sleeps to shortly before the next notify is due,
    // then spins through its window, within until. True when it took a
    // notify (or found run cleared), false when the pause goes on sleeping.
    bool waitReady(Clock::time_point until, const std::atomic<bool>* run);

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
    // The pace of the notifies, in steady-clock nanoseconds: the last one's
    // time, the mean gap and the mean deviation from it (moving averages,
    // 0 while nothing is foreseen). Hints only: notifies from several
    // threads at once may blur them, never the pauses' correctness.
    std::atomic<int64_t> m_lastNotifyNs{0};
    std::atomic<int64_t> m_gapNs{0};
    std::atomic<int64_t> m_jitterNs{0};
    // set while a pause is the ready one
    std::atomic<bool> m_ready{false};
    std::atomic<uint64_t> m_readyPauses{0};
    // the mutex orders a notify's signal after a waiter's test of m_pending;
    // the condition is signalled on every notify that finds a waiter
    std::mutex m_mutex;
    std::condition_variable m_condition;
};

#endif // ZTWAKESIGNAL_H
