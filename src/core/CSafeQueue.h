#ifndef CSAFEQUEUE_H
#define CSAFEQUEUE_H

#include <list>
#include <mutex>
#include <utility>

// A first-in first-out queue that any thread may push to and pop from.
template <typename T>
class CSafeQueue
{
public:
    bool push(T item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(item));
        return true;
    }

    int size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_items.size());
    }

    // Moves the oldest item into out; false when the queue is empty.
    bool pop(T& out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.empty())
            return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

private:
    std::list<T> m_items;
    // the mutex protects the list above
    mutable std::mutex m_mutex;
};

#endif // CSAFEQUEUE_H
