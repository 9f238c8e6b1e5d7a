#ifndef ZTMUTEX_H
#define ZTMUTEX_H

#include "ztThreadSafety.h"

#include <condition_variable>
#include <mutex>

// The library's mutexes: the standard ones, made visible to clang's
// thread-safety analysis. They cost nothing over the standard types; under
// ThreadSanitizer they are the standard types it instruments. Thread-safe.
template <typename Native>
class ZT_CAPABILITY("mutex") ztBasicMutex
{
public:
    using NativeType = Native;

    void lock() ZT_ACQUIRE() { m_native.lock(); }
    void unlock() ZT_RELEASE() { m_native.unlock(); }
    bool try_lock() ZT_TRY_ACQUIRE(true) { return m_native.try_lock(); }

    // The standard mutex, for the lockers below only.
    Native& native() { return m_native; }

private:
    Native m_native;
};

using ztMutex = ztBasicMutex<std::mutex>;
// Only where a call path really takes the same mutex again; the declaration
// says which path beside it.
using ztRecursiveMutex = ztBasicMutex<std::recursive_mutex>;

// Holds a mutex for its scope; unlock() and lock() let go and take it again
// within the scope. One thread at a time, the one that made it: a mutex is
// let go by the thread that took it.
template <typename Mutex>
class ZT_SCOPED_CAPABILITY ztBasicLocker
{
public:
    explicit ztBasicLocker(Mutex& mutex) ZT_ACQUIRE(mutex) : m_lock(mutex.native()) {}
    ~ztBasicLocker() ZT_RELEASE() {}
    ztBasicLocker(const ztBasicLocker&) = delete;
    ztBasicLocker& operator=(const ztBasicLocker&) = delete;

    void lock() ZT_ACQUIRE() { m_lock.lock(); }
    void unlock() ZT_RELEASE() { m_lock.unlock(); }

    // For ztConditionVariable only.
    std::unique_lock<typename Mutex::NativeType>& native() { return m_lock; }

private:
    std::unique_lock<typename Mutex::NativeType> m_lock;
};

using ztMutexLocker = ztBasicLocker<ztMutex>;
using ztRecursiveMutexLocker = ztBasicLocker<ztRecursiveMutex>;

// A condition variable waited on with a ztMutexLocker. The analysis cannot
// see that a wait gives the mutex back before it returns, nor that the
// predicate runs with it held: a predicate that reads guarded fields is
// declared ZT_REQUIRES(the mutex) by its caller, as in
//     cv.wait(locker, [&]() ZT_REQUIRES(m_mutex) { return m_ready; });
// Thread-safe.
class ztConditionVariable
{
public:
    void notify_one() noexcept { m_native.notify_one(); }
    void notify_all() noexcept { m_native.notify_all(); }

    template <typename Predicate>
    void wait(ztMutexLocker& locker, Predicate ready) ZT_NO_THREAD_SAFETY_ANALYSIS
    {
        m_native.wait(locker.native(), ready);
    }

    // Waits for a notify, or at most time (or a spurious wake-up).
    template <typename Rep, typename Period>
    std::cv_status wait_for(ztMutexLocker& locker, const std::chrono::duration<Rep, Period>& time)
        ZT_NO_THREAD_SAFETY_ANALYSIS
    {
        return m_native.wait_for(locker.native(), time);
    }

    // True when ready() held before the time ran out.
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(ztMutexLocker& locker, const std::chrono::duration<Rep, Period>& time,
                  Predicate ready) ZT_NO_THREAD_SAFETY_ANALYSIS
    {
        return m_native.wait_for(locker.native(), time, ready);
    }

    // True when ready() held before the time ran out.
    template <typename Clock, typename Duration, typename Predicate>
    bool wait_until(ztMutexLocker& locker, const std::chrono::time_point<Clock, Duration>& when,
                    Predicate ready) ZT_NO_THREAD_SAFETY_ANALYSIS
    {
        return m_native.wait_until(locker.native(), when, ready);
    }

private:
    std::condition_variable m_native;
};

#endif // ZTMUTEX_H
