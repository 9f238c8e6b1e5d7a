#include "processing/ztWakeSignal.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

class tst_ztWakeSignal : public QObject
{
    Q_OBJECT
private slots:
    void waitWithoutNotifyTakesItsTime();
    void notifyBeforeWaitEndsItAtOnce();
    void notifyWakesAWaiter();
    void floodOfNotifiesIsCapped();
    void wakeAllEndsTheWaitsOfStoppedWaiters();
    void stoppedWaiterLeavesTheNotify();
    void signalOnlyWhenSomeoneWaits();
    void noNotifyLost();
};

void tst_ztWakeSignal::waitWithoutNotifyTakesItsTime()
{
    ztWakeSignal wake;
    QElapsedTimer timer;
    timer.start();
    wake.waitFor(50);
    QVERIFY(timer.elapsed() >= 45);
}

void tst_ztWakeSignal::notifyBeforeWaitEndsItAtOnce()
{
    ztWakeSignal wake;
    wake.notify();
    QElapsedTimer timer;
    timer.start();
    wake.waitFor(20000);
    QVERIFY(timer.elapsed() < 10000);

    // that notify is used up: the next wait takes its time again
    timer.restart();
    wake.waitFor(50);
    QVERIFY(timer.elapsed() >= 45);
}

void tst_ztWakeSignal::notifyWakesAWaiter()
{
    ztWakeSignal wake;
    std::atomic<bool> waiting{false};
    std::atomic<qint64> waitedMs{-1};
    std::thread waiter([&] {
        QElapsedTimer timer;
        timer.start();
        waiting = true;
        wake.waitFor(20000);
        waitedMs = timer.elapsed();
    });
    QTRY_VERIFY_WITH_TIMEOUT(waiting, 5000);
    wake.notify();
    waiter.join();
    QVERIFY2(waitedMs < 10000, qPrintable(QString::number(waitedMs)));
}

void tst_ztWakeSignal::floodOfNotifiesIsCapped()
{
    ztWakeSignal wake;
    for (int i = 0; i < 1000; ++i)
        wake.notify();

    // 64 pauses end at once (none of them would on its own in 20 s) ...
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 64; ++i)
        wake.waitFor(20000);
    QVERIFY(timer.elapsed() < 10000);

    // ... and the rest of the flood is gone
    timer.restart();
    wake.waitFor(50);
    QVERIFY(timer.elapsed() >= 45);
}

// Workers told to stop leave their pause at one wakeAll(); one that was not
// told goes on waiting.
void tst_ztWakeSignal::wakeAllEndsTheWaitsOfStoppedWaiters()
{
    ztWakeSignal wake;
    const int count = 3;
    std::atomic<bool> run[count];
    std::atomic<int> waiting{0};
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < count; ++i) {
        run[i] = true;
        waiters.emplace_back([&, i] {
            ++waiting;
            wake.waitFor(20000, &run[i]);
            ++returned;
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(waiting.load(), count, 5000);
    run[0] = false;
    run[1] = false;
    wake.wakeAll();
    // well before their 20 s
    QTRY_COMPARE_WITH_TIMEOUT(returned.load(), 2, 10000);

    wake.notify();
    for (std::thread& waiter : waiters)
        waiter.join();
    QCOMPARE(returned.load(), count);
}

// A waiter whose flag is already cleared returns at once, and leaves a
// pending notify to a worker that goes on.
void tst_ztWakeSignal::stoppedWaiterLeavesTheNotify()
{
    ztWakeSignal wake;
    const std::atomic<bool> stopped{false};
    QElapsedTimer timer;
    timer.start();
    wake.waitFor(20000, &stopped);
    QVERIFY(timer.elapsed() < 10000);

    wake.notify();
    wake.waitFor(20000, &stopped);
    timer.restart();
    wake.waitFor(20000);
    QVERIFY(timer.elapsed() < 10000);
}

// A notify while every worker is busy signals nothing (no lock, no system
// call); one while a worker waits signals it.
void tst_ztWakeSignal::signalOnlyWhenSomeoneWaits()
{
    ztWakeSignal wake;
    for (int i = 0; i < 100; ++i)
        wake.notify();
    QCOMPARE(wake.signalled(), uint64_t(0));
    // the notifies still end the next pauses at once
    QElapsedTimer timer;
    timer.start();
    wake.waitFor(20000);
    QVERIFY(timer.elapsed() < 10000);

    ztWakeSignal idle;
    std::atomic<qint64> waitedMs{-1};
    std::thread waiter([&] {
        QElapsedTimer waited;
        waited.start();
        idle.waitFor(20000);
        waitedMs = waited.elapsed();
    });
    QTRY_COMPARE_WITH_TIMEOUT(idle.waiters(), 1, 5000);
    idle.notify();
    waiter.join();
    QVERIFY2(waitedMs < 10000, qPrintable(QString::number(waitedMs)));
    QCOMPARE(idle.signalled(), uint64_t(1));
    QCOMPARE(idle.waiters(), 0);
}

// A worker that pauses whenever it finds nothing to do and a producer that
// notifies after each item: a notify lost between the worker's look and its
// pause would leave an item waiting 20 s.
void tst_ztWakeSignal::noNotifyLost()
{
    ztWakeSignal wake;
    std::atomic<int> produced{0};
    std::atomic<int> consumed{0};
    std::atomic<bool> run{true};
    std::thread worker([&] {
        while (run) {
            if (consumed.load() < produced.load())
                ++consumed;
            else
                wake.waitFor(20000, &run);
        }
    });
    const int items = 2000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < items && timer.elapsed() < 15000; ++i) {
        ++produced;
        wake.notify();
        while (consumed.load() < produced.load() && timer.elapsed() < 15000)
            std::this_thread::yield();
    }
    const int done = consumed.load();
    run = false;
    wake.wakeAll();
    worker.join();
    QCOMPARE(done, items);
}

QTEST_GUILESS_MAIN(tst_ztWakeSignal)
#include "tst_ztwakesignal.moc"
