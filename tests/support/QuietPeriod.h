#ifndef QUIETPERIOD_H
#define QUIETPERIOD_H

#include <QTest>

// Waits out a span in which something must NOT happen (a call after a loop
// has ended, a frame after a stop), with this thread's event loop running, so
// that the assertion that follows sees whatever did happen meanwhile. Only for
// absences: anything awaited uses QTRY_ or QTest::qWaitFor, which return as
// soon as it is there.
inline void waitOutQuietPeriod(int ms)
{
    QTest::qWait(ms);
}

#endif // QUIETPERIOD_H
