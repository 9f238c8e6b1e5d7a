/*
 * Turn's constructor blocks until fewer than m_capacity callers are inside and counts itself in;
 * its destructor counts it out and wakes one waiter.
 */
#include "PythonCallGate.h"

PythonCallGate::PythonCallGate(int capacity)
    : m_capacity(capacity)
{
}

PythonCallGate::Turn::Turn(PythonCallGate& gate)
    : m_gate(gate)
{
    ztMutexLocker lock(gate.m_mutex);
    gate.m_left.wait(lock, [&gate]() ZT_REQUIRES(gate.m_mutex) { return gate.m_inside < gate.m_capacity; });
    ++gate.m_inside;
}

PythonCallGate::Turn::~Turn()
{
    {
        ztMutexLocker lock(m_gate.m_mutex);
        --m_gate.m_inside;
    }
    m_gate.m_left.notify_one();
}
