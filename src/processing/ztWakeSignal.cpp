#include "processing/ztWakeSignal.h"

#include <chrono>

namespace {
// A flood of notifies with no worker waiting must not keep idle workers from
// pausing for long: beyond about this many, further notifies add nothing.
const int kMaxPending = 64;
}

void ztWakeSignal::notify()
{
    if (m_pending.load(std::memory_order_relaxed) < kMaxPending)
        m_pending.fetch_add(1, std::memory_order_seq_cst);
    if (m_waiting.load(std::memory_order_seq_cst) == 0)
        return;
    // A waiter that raised m_waiting holds the mutex until it waits: taking
    // it here makes the signal come after its test of m_pending.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_condition.notify_one();
    m_signalled.fetch_add(1, std::memory_order_relaxed);
}

void ztWakeSignal::waitFor(int ms, const std::atomic<bool>* run)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting.fetch_add(1, std::memory_order_seq_cst);
    const auto stopped = [run] { return run && !*run; };
    // the predicate makes a spurious wake-up wait on, and lets a notify that
    // came while nobody waited end this pause at once; a stopped waiter
    // leaves the pending notify to a worker that goes on. Waiters test and
    // lower m_pending under the lock and notifies only raise it, so it is
    // still above 0 when lowered.
    if (m_condition.wait_for(lock, std::chrono::milliseconds(ms),
                             [this, &stopped] { return stopped() || m_pending.load(std::memory_order_seq_cst) > 0; })
        && !stopped())
        m_pending.fetch_sub(1, std::memory_order_relaxed);
    m_waiting.fetch_sub(1, std::memory_order_relaxed);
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
    return m_waiting.load(std::memory_order_relaxed);
}

uint64_t ztWakeSignal::signalled() const
{
    return m_signalled.load(std::memory_order_relaxed);
}
