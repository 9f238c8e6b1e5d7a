#ifndef ZTTSAN_H
#define ZTTSAN_H

// Marks hand-offs between threads that ThreadSanitizer cannot see: Debian's
// Qt is not built with it, so a queued signal or a contended QMutex hides its
// synchronisation. The thread that hands data over calls tsanRelease(addr)
// before the hand-off, the receiver tsanAcquire(addr) before it touches the
// data, both with the same address. Outside ThreadSanitizer builds both are
// no-ops.

#if defined(__SANITIZE_THREAD__)
#define ZT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZT_TSAN 1
#endif
#endif

#ifdef ZT_TSAN
#include <mutex>
#endif

// A lock that only ThreadSanitizer builds take, one for the whole process:
// held by the thread that hands data over through Qt and taken by the
// receiver before it reads, so that the sanitizer sees an order that Qt's own
// (uninstrumented) lock already gives. Elsewhere it is nothing. Thread-safe:
// any thread takes one for a scope of its own.
class ztTsanHandOffLock
{
public:
#ifdef ZT_TSAN
    ztTsanHandOffLock()
        : m_lock(mutex())
    {
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex handOff;
        return handOff;
    }
    // the mutex orders the hand-offs for the sanitizer
    std::lock_guard<std::mutex> m_lock;
#else
    // user-provided, so that a held lock is not reported unused
    ztTsanHandOffLock() {}
#endif
};

#ifdef ZT_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

inline void tsanRelease(void* addr)
{
    __tsan_release(addr);
}

inline void tsanAcquire(void* addr)
{
    __tsan_acquire(addr);
}
#else
inline void tsanRelease(void*)
{
}

inline void tsanAcquire(void*)
{
}
#endif

#endif // ZTTSAN_H
