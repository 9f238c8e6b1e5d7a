#include "processing/ztWakeSignal.h"

#include "util/ztPlatform.h"

namespace {
// A flood of notifies with no worker waiting must not keep idle workers from
// pausing for long: beyond about this many, further notifies add nothing.
const int kMaxPending = 64;
} // namespace

void ztWakeSignal::notify()
{
    if (m_pending.load(std::memory_order_relaxed) < kMaxPending)
        m_pending.fetch_add(1, std::memory_order_seq_cst);
    // one notify per spin: the next ones wake sleepers, so a burst of images
    // still spreads over the workers
    if (m_spinning.load(std::memory_order_seq_cst) &&
        m_spinning.exchange(false, std::memory_order_seq_cst))
        return;
    if (m_waiting.load(std::memory_order_seq_cst) == 0)
        return;
    // A waiter that raised m_waiting holds the mutex until it waits: taking
    // it here makes the signal come after its test of m_pending.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_condition.notify_one();
    m_signalled.fetch_add(1, std::memory_order_relaxed);
}

bool ztWakeSignal::takePending()
{
    int pending = m_pending.load(std::memory_order_seq_cst);
    while (pending > 0) {
        if (m_pending.compare_exchange_weak(pending, pending - 1, std::memory_order_seq_cst))
            return true;
    }
    return false;
}

bool ztWakeSignal::spinFor(std::chrono::microseconds spin, const std::atomic<bool>* run)
{
    const auto stopped = [run] { return run && !*run; };
    // a notify that came before the pause began is taken at once
    if (stopped() || takePending())
        return !stopped();
    bool idle = false;
    if (!m_spinning.compare_exchange_strong(idle, true, std::memory_order_seq_cst))
        return false;
    // ... and so is one that came while the spin began, which may have
    // found m_spinning still clear; later ones claim the spin, and only that
    // ends it, so that the next notify finds the spinner gone and wakes a
    // sleeper
    if (m_pending.load(std::memory_order_seq_cst) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + spin;
        int polls = 0;
        while (m_spinning.load(std::memory_order_seq_cst) && !stopped()) {
            cpuRelax();
            // the clock costs more than a poll
            if (++polls % 64 == 0 && std::chrono::steady_clock::now() >= deadline)
                break;
        }
    }
    // Cleared by this thread: no notify claimed the spin, and a later one
    // finds m_waiting raised or its pending count taken by the sleeping
    // pause. Cleared by a notify: its count is there to be taken, unless a
    // pause that ran out took it first.
    m_spinning.store(false, std::memory_order_seq_cst);
    return !stopped() && takePending();
}

void ztWakeSignal::waitFor(int ms, const std::atomic<bool>* run, std::chrono::microseconds spin)
{
    // Spinning pays off while notifies come within the spin of a pause's
    // start; when the last pause that could have spun waited longer, this
    // one sleeps at once, so slower images cost no spin.
    const bool mayCome = spin.count() > 0;
    const auto began =
        mayCome ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    if (mayCome && m_spinPaysOff.load(std::memory_order_relaxed) && spinFor(spin, run))
        return;
    bool notified = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting.fetch_add(1, std::memory_order_seq_cst);
        const auto stopped = [run] { return run && !*run; };
        // the predicate makes a spurious wake-up wait on, and lets a notify
        // that came while nobody waited end this pause at once; a stopped
        // waiter leaves the pending notify to a worker that goes on
        notified = m_condition.wait_for(lock, std::chrono::milliseconds(ms),
                                        [this, &stopped] { return stopped() || takePending(); }) &&
            !stopped();
        m_waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    if (mayCome)
        m_spinPaysOff.store(notified && std::chrono::steady_clock::now() - began < spin,
                            std::memory_order_relaxed);
}

void ztWakeSignal::wakeAll()
{
    // Taking the mutex orders this after any waiter's test of its run flag:
    // a waiter that saw its flag set is already waiting when the broadcast
    // comes, and one that tests later sees the flag cleared.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_condition.notify_all();
}

int ztWakeSignal::waiters() const
{
    return m_waiting.load(std::memory_order_relaxed) +
        (m_spinning.load(std::memory_order_relaxed) ? 1 : 0);
}

uint64_t ztWakeSignal::signalled() const
{
    return m_signalled.load(std::memory_order_relaxed);
}
