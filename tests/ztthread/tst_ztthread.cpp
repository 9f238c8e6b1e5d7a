/*
 * Runs real worker threads and checks, mostly through atomics that the worker function writes and
 * the test thread reads, when that function is called and when the thread ends. The function's
 * result sets the pace: false asks for an idle pause before the next call, true for another call
 * at once. Tests that loop call startLoop(), wait with a time limit for evidence of progress, then
 * stop the thread before judging final counts. The lambdas capture locals by reference, so those
 * locals are declared before the thread and outlive it.
 */
#include "processing/ztThread.h"
#include "processing/ztWakeSignal.h"

#include "CallRate.h"
#include "QuietPeriod.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {
// Waits, polling finely, until counter exceeds value; false after 10 s.
bool waitForAbove(const std::atomic<int>& counter, int value)
{
    QElapsedTimer timer;
    timer.start();
    // Strictly above: with value 0 this waits for the first call. The counter is read before the
    // time limit, so a count already reached returns true without sleeping.
    while (counter.load() <= value) {
        if (timer.elapsed() > 10000)
            return false;
        QThread::usleep(200);
    }
    return true;
}
}

class tst_ztThread : public QObject
{
    Q_OBJECT
private slots:
    void idleFunctionCalledAbout40PerSecond_data();
    void idleFunctionCalledAbout40PerSecond();
    void busyFunctionCalledContinuously();
    void stopLoopOnNeverStartedReturnsAtOnce();
    void startLoopTwiceStartsOnce();
    void plainStartEndsAtOnce();
    void stopThenStartResumesSameFunction();
    void stopLoopWaitsForCurrentCall();
    void requestStopLeavesTheWaitToTheOwner();
    void emptyFunctionRunsUntilStopped();
    void notifyEndsIdlePauseEarly();
    void noMetaObjectOfItsOwn();
};

void tst_ztThread::idleFunctionCalledAbout40PerSecond_data()
{
    QTest::addColumn<bool>("withWakeSignal");
    QTest::newRow("plain pause") << false;
    QTest::newRow("wake signal, never notified") << true;
}

void tst_ztThread::idleFunctionCalledAbout40PerSecond()
{
    QFETCH(bool, withWakeSignal);
    // Declared before the thread, which gets its address, so it is destroyed after it.
    ztWakeSignal wake;
    std::atomic<int> calls{0};
    ztThread t([&] { ++calls; return false; }, nullptr, withWakeSignal ? &wake : nullptr);
    t.startLoop();
    // Counting begins after the first call, so the time the thread needs to start does not lower
    // the rate.
    QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 5000);

    // 25 ms pauses: 40 a second; wide bounds for a loaded machine
    const double rate = callsPerSecond(calls, 1000);
    // Stopped before the rate is judged, because a failing QVERIFY2 returns from the test at once.
    QVERIFY(t.stopLoop());
    QVERIFY2(rate >= 15 && rate <= 60, qPrintable(QString::number(rate)));
}

void tst_ztThread::busyFunctionCalledContinuously()
{
    std::atomic<int> calls{0};
    ztThread t([&] { ++calls; return true; }, nullptr);
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 5000);

    const double rate = callsPerSecond(calls, 300);
    QVERIFY(t.stopLoop());
    // no pause at all: even a thread that gets a small share of a core makes
    // far more than the 40 a second of an idle one
    QVERIFY2(rate > 5000, qPrintable(QString::number(rate)));
}

void tst_ztThread::stopLoopOnNeverStartedReturnsAtOnce()
{
    std::atomic<int> calls{0};
    ztThread t([&] { ++calls; return false; }, nullptr);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(t.stopLoop());
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(!t.isRunning());
    QCOMPARE(calls.load(), 0);
}

void tst_ztThread::startLoopTwiceStartsOnce()
{
    // Atomic because a functor connected without a context object runs directly in the emitting
    // thread, here the new one.
    std::atomic<int> starts{0};
    std::atomic<int> calls{0};
    ztThread t([&] { ++calls; return false; }, nullptr);
    // emitted by the new thread each time it starts
    connect(&t, &QThread::started, [&] { ++starts; });
    t.startLoop();
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 5000);
    // The second startLoop() may come before the thread has made a call; after three calls this
    // one surely meets a running loop.
    t.startLoop();
    QVERIFY(t.stopLoop());
    QCOMPARE(starts.load(), 1);
}

void tst_ztThread::plainStartEndsAtOnce()
{
    std::atomic<int> calls{0};
    // Returning true would bring call after call without pause, so even a brief loop would show in
    // the count.
    ztThread t([&] { ++calls; return true; }, nullptr);
    t.start();
    QVERIFY(t.wait(10000));
    QCOMPARE(calls.load(), 0);

    // and startLoop() still works afterwards
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 5000);
    QVERIFY(t.stopLoop());
}

void tst_ztThread::stopThenStartResumesSameFunction()
{
    std::atomic<int> starts{0};
    std::atomic<int> calls{0};
    ztThread t([&] { ++calls; return false; }, nullptr);
    connect(&t, &QThread::started, [&] { ++starts; });

    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 5000);
    QVERIFY(t.stopLoop());
    QVERIFY(t.isFinished());
    // Read once the thread has finished, so the number is final: if it is 4, the wait below needs
    // 7, and those three calls can only come from the second run.
    const int afterStop = calls.load();

    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls >= afterStop + 3, 5000);
    QVERIFY(t.stopLoop());
    QCOMPARE(starts.load(), 2);
}

void tst_ztThread::stopLoopWaitsForCurrentCall()
{
    std::atomic<bool> inCall{false};
    std::atomic<int> calls{0};
    ztThread t(
        [&] {
            inCall = true;
            ++calls;
            QThread::msleep(100);
            inCall = false;
            return true;
        },
        nullptr);
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(inCall, 5000);
    QVERIFY(t.stopLoop());
    // The function clears the flag as its last step, so true here would mean stopLoop() returned
    // in the middle of a call.
    QVERIFY(!inCall);
    QVERIFY(t.isFinished());
    QVERIFY(calls >= 1);
}

// What an owner of many workers does: ask each, then wait for each.
void tst_ztThread::requestStopLeavesTheWaitToTheOwner()
{
    std::atomic<bool> inCall{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    ztThread t(
        [&] {
            // Counted before inCall is set, so a test that sees inCall knows the call is already
            // in the count.
            ++calls;
            inCall = true;
            while (!release)
                QThread::msleep(1);
            inCall = false;
            return true;
        },
        nullptr);
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(inCall, 5000);
    t.requestStop();
    QVERIFY(inCall);
    // The function cannot return until release is set, so this wait has to run out and report
    // false.
    QVERIFY(!t.waitStopped(50));
    release = true;
    QVERIFY(t.waitStopped(10000));
    QVERIFY(t.isFinished());
    // the call in progress was the last one
    QCOMPARE(calls.load(), 1);
}

void tst_ztThread::emptyFunctionRunsUntilStopped()
{
    // Calling an empty std::function throws std::bad_function_call, so the loop has to get by
    // without calling it.
    ztThread t(std::function<bool()>(), nullptr);
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(t.isRunning(), 5000);
    // several 25 ms passes later it is still looping
    waitOutQuietPeriod(150);
    QVERIFY(t.isRunning());
    QVERIFY(t.stopLoop());
    QVERIFY(t.isFinished());
}

void tst_ztThread::notifyEndsIdlePauseEarly()
{
    ztWakeSignal wake;
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> calls{0};
    std::atomic<qint64> lastCallNs{0};
    ztThread t(
        [&] {
            // The time is stored before the count goes up, so whoever sees the new count also sees
            // the time of that call or a later one.
            lastCallNs = clock.nsecsElapsed();
            ++calls;
            return false;
        },
        nullptr, &wake);
    t.startLoop();
    QVERIFY(waitForAbove(calls, 0));

    // Each notify comes about 2 ms after a call, early in the pause that
    // follows it: left alone the next call would come some 23 ms later.
    std::vector<qint64> latenciesNs;
    for (int i = 0; i < 40; ++i) {
        QThread::msleep(2);
        const int seen = calls.load();
        const qint64 notifiedNs = clock.nsecsElapsed();
        wake.notify();
        QVERIFY(waitForAbove(calls, seen));
        // An idle call may slip in after seen is read but before the notify. Its time can then lie
        // before notifiedNs, and the negative difference is taken as 0.
        latenciesNs.push_back(std::max<qint64>(0, lastCallNs.load() - notifiedNs));
    }
    QVERIFY(t.stopLoop());

    std::sort(latenciesNs.begin(), latenciesNs.end());
    // Index 20 of 40 sorted values, so at least 21 wake-ups must take under 8 ms; a few slow ones
    // on a loaded machine do no harm, while pauses left to run out would give about 23.
    const double medianMs = latenciesNs[latenciesNs.size() / 2] / 1e6;
    QVERIFY2(medianMs < 8, qPrintable(QString::number(medianMs)));
}

void tst_ztThread::noMetaObjectOfItsOwn()
{
    ztThread t(std::function<bool()>(), nullptr);
    // Compares addresses: a class with its own Q_OBJECT would return a different static
    // meta-object, while one without it inherits that of QThread.
    QCOMPARE(t.metaObject(), &QThread::staticMetaObject);
}

QTEST_GUILESS_MAIN(tst_ztThread)
#include "tst_ztthread.moc"
