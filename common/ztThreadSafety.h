#ifndef ZTTHREADSAFETY_H
#define ZTTHREADSAFETY_H

// Clang's thread-safety analysis: a lock's rule written where the compiler
// checks it. A field that a mutex protects is ZT_GUARDED_BY it, a function
// that expects the caller to hold it is ZT_REQUIRES it (the "...Locked()"
// functions), one that takes it itself is ZT_EXCLUDES it. The clang build of
// the test command compiles with -Wthread-safety -Werror; other compilers
// see nothing. The lockable types are in ztMutex.h.

#if defined(__clang__)
#define ZT_TSA(...) __attribute__((__VA_ARGS__))
#else
#define ZT_TSA(...)
#endif

#define ZT_CAPABILITY(name) ZT_TSA(capability(name))
#define ZT_SCOPED_CAPABILITY ZT_TSA(scoped_lockable)
#define ZT_GUARDED_BY(m) ZT_TSA(guarded_by(m))
#define ZT_PT_GUARDED_BY(m) ZT_TSA(pt_guarded_by(m))
#define ZT_REQUIRES(...) ZT_TSA(requires_capability(__VA_ARGS__))
#define ZT_EXCLUDES(...) ZT_TSA(locks_excluded(__VA_ARGS__))
#define ZT_ACQUIRE(...) ZT_TSA(acquire_capability(__VA_ARGS__))
#define ZT_RELEASE(...) ZT_TSA(release_capability(__VA_ARGS__))
#define ZT_TRY_ACQUIRE(...) ZT_TSA(try_acquire_capability(__VA_ARGS__))
#define ZT_RETURN_CAPABILITY(m) ZT_TSA(lock_returned(m))
// On a function that returns only where the caller holds m by a rule the
// analysis cannot follow (another frame of the same thread took it).
#define ZT_ASSERT_CAPABILITY(m) ZT_TSA(assert_capability(m))
// For the few functions whose locking the analysis cannot follow; each use
// says why beside it.
#define ZT_NO_THREAD_SAFETY_ANALYSIS ZT_TSA(no_thread_safety_analysis)

#endif // ZTTHREADSAFETY_H
