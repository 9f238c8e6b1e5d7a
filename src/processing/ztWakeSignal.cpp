#include "processing/ztWakeSignal.h"

#include <chrono>

namespace {
// A flood of notifies with no worker waiting must not keep idle workers from
// pausing for long: beyond this many, further notifies add nothing.
const int kMaxPending = 64;
}

void ztWakeSignal::notify()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pending < kMaxPending)
            ++m_pending;
    }
    m_condition.notify_one();
}

void ztWakeSignal::waitFor(int ms, const std::atomic<bool>* run)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto stopped = [run] { return run && !*run; };
    // the predicate makes a spurious wake-up wait on, and lets a notify that
    // came while nobody waited end this pause at once; a stopped waiter
    // leaves the pending notify to a worker that goes on
    if (m_condition.wait_for(lock, std::chrono::milliseconds(ms),
                             [this, &stopped] { return stopped() || m_pending > 0; })
        && !stopped())
        --m_pending;
}

void ztWakeSignal::wakeAll()
{
    // Taking the mutex orders this after any waiter's test of its run flag:
    // a waiter that saw its flag set is already waiting when the broadcast
    // comes, and one that tests later sees the flag cleared.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_condition.notify_all();
}
