#ifndef CSAFEQUEUE_H
#define CSAFEQUEUE_H

#include "ztMutex.h"

#include <list>
#include <utility>

// A first-in first-out queue. Thread-safe: any thread may push to and pop
// from it. The predicate of removeIf runs under the queue's lock.
template <typename T>
class CSafeQueue
{
public:
    bool push(T item)
    {
        ztMutexLocker lock(m_mutex);
        m_items.push_back(std::move(item));
        return true;
    }

    // Appends item unless limit items wait already; whether it did.
    bool pushBelow(T item, int limit)
    {
        ztMutexLocker lock(m_mutex);
        if (int(m_items.size()) >= limit)
            return false;
        m_items.push_back(std::move(item));
        return true;
    }

    // Removes every item for which drop(item) is true; how many it removed.
    template <typename Predicate>
    int removeIf(Predicate drop)
    {
        ztMutexLocker lock(m_mutex);
        const size_t before = m_items.size();
        m_items.remove_if(drop);
        return int(before - m_items.size());
    }

    int size() const
    {
        ztMutexLocker lock(m_mutex);
        return int(m_items.size());
    }

    // Moves the oldest item into out; false when the queue is empty.
    bool pop(T& out)
    {
        ztMutexLocker lock(m_mutex);
        if (m_items.empty())
            return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

private:
    // the mutex protects the list below
    mutable ztMutex m_mutex;
    std::list<T> m_items ZT_GUARDED_BY(m_mutex);
};

#endif // CSAFEQUEUE_H
