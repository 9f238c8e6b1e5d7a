#ifndef PYTHONCALLGATE_H
#define PYTHONCALLGATE_H

#include "ztMutex.h"

// How many workers may be inside a module's inspect at once; the others
// wait here, on a condition of their own, not for the GIL.
//
// Python code of two workers never runs at once anyway, but OpenCV's and
// numpy's calls let go of the GIL and take it again around their work: with
// many workers each of those hand-overs queues behind the others', and
// beyond a few workers the images per second fall instead of rising
// (python.md has the figures). A few workers inside keep the lock busy
// while the rest wait without contending for it.
//
// Thread-safe.
class PythonCallGate
{
public:
    explicit PythonCallGate(int capacity);
    PythonCallGate(const PythonCallGate&) = delete;
    PythonCallGate& operator=(const PythonCallGate&) = delete;

    // A worker inside for the scope; taken before the GIL, never with it.
    class Turn
    {
    public:
        explicit Turn(PythonCallGate& gate);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        PythonCallGate& m_gate;
    };

private:
    const int m_capacity;
    // the mutex protects the count below
    ztMutex m_mutex;
    int m_inside ZT_GUARDED_BY(m_mutex) = 0;
    ztConditionVariable m_left; // a worker left
};

#endif // PYTHONCALLGATE_H
