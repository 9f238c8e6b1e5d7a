#ifndef ZT_SINGLETON_BASE_H
#define ZT_SINGLETON_BASE_H

#include <atomic>
#include <mutex>

// Creation on first use of the library's process-wide objects. The instance
// is never deleted: it lives until the process ends. Thread-safe: instance()
// may be called from any thread, and never returns null (allocation failure
// throws); what the instance itself allows, its class says.
template <typename T>
class zt_singleton_base
{
public:
    virtual ~zt_singleton_base() {}

    static T* instance()
    {
        // acquire pairs with the release below, so a caller that skips the
        // lock sees a completely constructed object
        T* p = s_instance.load(std::memory_order_acquire);
        if (p)
            return p;
        std::lock_guard<std::mutex> lock(s_creationLock);
        p = s_instance.load(std::memory_order_relaxed);
        if (!p) {
            p = new T;
            s_instance.store(p, std::memory_order_release);
        }
        return p;
    }

private:
    static std::atomic<T*> s_instance;
    // the lock serialises the creation of the instance above
    static std::mutex s_creationLock;
};

template <typename T>
std::atomic<T*> zt_singleton_base<T>::s_instance{nullptr};
template <typename T>
std::mutex zt_singleton_base<T>::s_creationLock;

#endif // ZT_SINGLETON_BASE_H
