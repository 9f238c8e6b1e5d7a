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
