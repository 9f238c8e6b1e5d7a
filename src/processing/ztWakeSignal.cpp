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

void ztWakeSignal::waitFor(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // the predicate makes a spurious wake-up wait on, and lets a notify that
    // came while nobody waited end this pause at once
    if (m_condition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_pending > 0; }))
        --m_pending;
}
