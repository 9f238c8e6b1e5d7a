#include "processing/ztWakeSignal.h"

#include "util/ztPlatform.h"

#include <algorithm>

namespace {
// A flood of notifies with no worker waiting must not keep idle workers from
// pausing for long: beyond about this many, further notifies add nothing.
const int kMaxPending = 64;
// How long before its window the ready pause wakes: a timer's wake-up on an
// idle processor, with room to spare.
const std::chrono::microseconds kReadyLead(50);
// The half-width of the window a foreseen notify is looked for in: three
// mean deviations of the pace, within these bounds.
const std::chrono::microseconds kMinWindow(30);
const std::chrono::microseconds kMaxWindow(1000);
// A notify this late is looked for at the pace's next beats, as far as this
// many: a camera that dropped a frame keeps its pace.
const int kBeatsAhead = 4;

int64_t sinceEpochNs(ztWakeSignal::Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
} // namespace

constexpr std::chrono::microseconds ztWakeSignal::MinForeseen;
constexpr std::chrono::microseconds ztWakeSignal::MaxForeseen;

void ztWakeSignal::notify(Clock::time_point when)
{
    // The pace: a gap outside the foreseen ones (a burst, cameras triggered
    // together, a stop) starts it anew.
    const int64_t now = sinceEpochNs(when);
    const int64_t last = m_lastNotifyNs.exchange(now, std::memory_order_relaxed);
    const int64_t gap = now - last;
    const int64_t mean = m_gapNs.load(std::memory_order_relaxed);
    if (last == 0 || gap < std::chrono::nanoseconds(MinForeseen).count() ||
        gap > std::chrono::nanoseconds(MaxForeseen).count()) {
        if (mean != 0)
            m_gapNs.store(0, std::memory_order_relaxed);
    } else if (mean == 0) {
        // one gap is no pace yet: it takes a few like it
        m_gapNs.store(gap, std::memory_order_relaxed);
        m_jitterNs.store(gap / 2, std::memory_order_relaxed);
    } else {
        const int64_t jitter = m_jitterNs.load(std::memory_order_relaxed);
        const int64_t deviation = gap > mean ? gap - mean : mean - gap;
        m_gapNs.store(mean + (gap - mean) / 8, std::memory_order_relaxed);
        m_jitterNs.store(jitter + (deviation - jitter) / 8, std::memory_order_relaxed);
    }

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

bool ztWakeSignal::spinUntil(Clock::time_point until, const std::atomic<bool>* run)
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
        int polls = 0;
        while (m_spinning.load(std::memory_order_seq_cst) && !stopped()) {
            cpuRelax();
            // the clock costs more than a poll
            if (++polls % 64 == 0 && Clock::now() >= until)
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

bool ztWakeSignal::sleepUntil(Clock::time_point until, const std::atomic<bool>* run)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting.fetch_add(1, std::memory_order_seq_cst);
    const auto stopped = [run] { return run && !*run; };
    // the predicate makes a spurious wake-up wait on, and lets a notify
    // that came while nobody waited end this pause at once; a stopped
    // waiter leaves the pending notify to a worker that goes on
    const bool notified =
        m_condition.wait_until(lock, until, [this, &stopped] { return stopped() || takePending(); }) &&
        !stopped();
    m_waiting.fetch_sub(1, std::memory_order_relaxed);
    return notified;
}

bool ztWakeSignal::foresee(Clock::time_point now, Clock::time_point& due,
                           std::chrono::nanoseconds& window) const
{
    const int64_t gap = m_gapNs.load(std::memory_order_relaxed);
    const int64_t jitter = m_jitterNs.load(std::memory_order_relaxed);
    // a pace whose gaps wander by more than an eighth foresees nothing
    if (gap <= 0 || jitter * 8 > gap)
        return false;
    window = std::clamp(std::chrono::nanoseconds(3 * jitter), std::chrono::nanoseconds(kMinWindow),
                        std::chrono::nanoseconds(kMaxWindow));
    due = Clock::time_point(std::chrono::nanoseconds(m_lastNotifyNs.load(std::memory_order_relaxed) + gap));
    for (int beat = 0; due + window < now; ++beat) {
        if (beat == kBeatsAhead)
            return false;
        due += std::chrono::nanoseconds(gap);
    }
    return true;
}

bool ztWakeSignal::waitReady(Clock::time_point until, const std::atomic<bool>* run)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point due;
    std::chrono::nanoseconds window;
    if (!foresee(now, due, window))
        return false;
    const Clock::time_point spinFrom = due - window - kReadyLead;
    if (spinFrom >= until)
        return false;
    bool none = false;
    if (!m_ready.compare_exchange_strong(none, true, std::memory_order_seq_cst))
        return false;
    m_readyPauses.fetch_add(1, std::memory_order_relaxed);
    const auto stopped = [run] { return run && !*run; };
    // asleep as any pause until the window, so an early notify still wakes it
    bool ended = spinFrom > now && sleepUntil(spinFrom, run);
    if (!ended && !stopped())
        ended = spinUntil(std::min(due + window, until), run);
    m_ready.store(false, std::memory_order_seq_cst);
    return ended || stopped();
}

void ztWakeSignal::waitFor(int ms, const std::atomic<bool>* run, std::chrono::microseconds spin)
{
    // Spinning pays off while notifies come within the spin of a pause's
    // start; when the last pause that could have spun waited longer, this
    // one sleeps at once, so slower images cost no spin.
    const bool mayCome = spin.count() > 0;
    const Clock::time_point began = Clock::now();
    const Clock::time_point until = began + std::chrono::milliseconds(ms);
    if (mayCome && m_spinPaysOff.load(std::memory_order_relaxed) && spinUntil(began + spin, run))
        return;
    if (waitReady(until, run))
        return;
    const bool notified = sleepUntil(until, run);
    if (mayCome)
        m_spinPaysOff.store(notified && Clock::now() - began < spin, std::memory_order_relaxed);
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

uint64_t ztWakeSignal::readyPauses() const
{
    return m_readyPauses.load(std::memory_order_relaxed);
}
