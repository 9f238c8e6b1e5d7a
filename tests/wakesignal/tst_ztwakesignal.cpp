#include "processing/ztWakeSignal.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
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
    void spinningWaiterNeedsNoSignal();
    void burstWhileOneSpinsWakesASleeper();
    void noNotifyLost_data();
    void noNotifyLost();
    void paceForeseen_data();
    void paceForeseen();
};

namespace {

// A pause that may spin spins only after one that ended by a notify within
// its spin: makes the signal's next such pause spin.
void primeSpinning(ztWakeSignal& wake)
{
    std::thread waiter([&] { wake.waitFor(20000, nullptr, std::chrono::seconds(10)); });
    QTRY_COMPARE_WITH_TIMEOUT(wake.waiters(), 1, 5000);
    wake.notify();
    waiter.join();
}

} // namespace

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

// A notify that finds a worker spinning ends the spin without a signal;
// the pause before it slept and was signalled.
void tst_ztWakeSignal::spinningWaiterNeedsNoSignal()
{
    ztWakeSignal wake;
    primeSpinning(wake);
    QCOMPARE(wake.signalled(), uint64_t(1));

    std::atomic<qint64> waitedMs{-1};
    std::thread spinner([&] {
        QElapsedTimer waited;
        waited.start();
        wake.waitFor(20000, nullptr, std::chrono::seconds(10));
        waitedMs = waited.elapsed();
    });
    QTRY_COMPARE_WITH_TIMEOUT(wake.waiters(), 1, 5000);
    wake.notify();
    spinner.join();
    QVERIFY2(waitedMs < 5000, qPrintable(QString::number(waitedMs)));
    QCOMPARE(wake.signalled(), uint64_t(1));
    QCOMPARE(wake.waiters(), 0);
}

// Two images at once while one worker spins and one sleeps: the first
// notify ends the spin, the second wakes the sleeper rather than leave both
// images to the spinner.
void tst_ztWakeSignal::burstWhileOneSpinsWakesASleeper()
{
    ztWakeSignal wake;
    primeSpinning(wake);
    std::atomic<int> returned{0};
    std::thread sleeper([&] {
        wake.waitFor(20000);
        ++returned;
    });
    QTRY_COMPARE_WITH_TIMEOUT(wake.waiters(), 1, 5000);
    std::thread spinner([&] {
        wake.waitFor(20000, nullptr, std::chrono::seconds(10));
        ++returned;
    });
    QTRY_COMPARE_WITH_TIMEOUT(wake.waiters(), 2, 5000);
    QElapsedTimer timer;
    timer.start();
    wake.notify();
    wake.notify();
    // well before the sleeper's 20 s and the spinner's 10 s
    QTRY_COMPARE_WITH_TIMEOUT(returned.load(), 2, 5000);
    QVERIFY(timer.elapsed() < 5000);
    sleeper.join();
    spinner.join();
    QCOMPARE(wake.signalled(), uint64_t(2));
}

void tst_ztWakeSignal::noNotifyLost_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("spinUs");
    QTest::newRow("one worker, sleeping") << 1 << 0;
    // a spin this short mostly runs out just as the notify comes
    QTest::newRow("one worker, 1 us spins") << 1 << 1;
    QTest::newRow("one worker, 50 us spins") << 1 << 50;
    QTest::newRow("three workers, 1 us spins") << 3 << 1;
    QTest::newRow("three workers, 50 us spins") << 3 << 50;
}

// Workers that pause whenever they find nothing to do, spinning first after
// work as the image workers do, and a producer that notifies after each
// item: a notify lost between a worker's look and its pause would leave an
// item waiting 20 s.
void tst_ztWakeSignal::noNotifyLost()
{
    QFETCH(int, workers);
    QFETCH(int, spinUs);
    ztWakeSignal wake;
    std::atomic<int> produced{0};
    std::atomic<int> consumed{0};
    std::atomic<bool> run{true};
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            bool worked = false;
            while (run) {
                int taken = consumed.load();
                if (taken < produced.load()) {
                    worked = consumed.compare_exchange_strong(taken, taken + 1) || worked;
                    continue;
                }
                wake.waitFor(20000, &run, std::chrono::microseconds(worked ? spinUs : 0));
                worked = false;
            }
        });
    }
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
    for (std::thread& worker : pool)
        worker.join();
    QCOMPARE(done, items);
}

void tst_ztWakeSignal::paceForeseen_data()
{
    QTest::addColumn<int>("gapUs");
    QTest::addColumn<int>("swingUs");
    QTest::addColumn<bool>("ready");
    QTest::newRow("steady 5 ms") << 5000 << 0 << true;
    QTest::newRow("5 ms, 20 us either way") << 5000 << 20 << true;
    QTest::newRow("1 and 9 ms by turns") << 5000 << 4000 << false;
    // as fast as this the spin after work serves
    QTest::newRow("steady 100 us") << 100 << 0 << false;
}

// Notifies at a steady pace make a pause the ready one, which looks for the
// next notify when it is due; irregular ones, or ones closer than the spin
// after work serves, make none. The notifies' times are given, so the pace
// is the one written here, however late the test thread runs.
void tst_ztWakeSignal::paceForeseen()
{
    QFETCH(int, gapUs);
    QFETCH(int, swingUs);
    QFETCH(bool, ready);
    ztWakeSignal wake;
    std::atomic<bool> run{true};
    std::thread worker([&] {
        while (run)
            wake.waitFor(25, &run);
    });
    const ztWakeSignal::Clock::time_point start = ztWakeSignal::Clock::now();
    ztWakeSignal::Clock::time_point when = start;
    for (int i = 1; i <= 40; ++i) {
        when += std::chrono::microseconds(gapUs + (i % 2 ? swingUs : -swingUs));
        std::this_thread::sleep_until(when);
        wake.notify(when);
    }
    // the worker paused after every notify it was woken by
    if (ready)
        QTRY_VERIFY_WITH_TIMEOUT(wake.readyPauses() > 0, 5000);
    else
        QCOMPARE(wake.readyPauses(), uint64_t(0));
    run = false;
    wake.wakeAll();
    worker.join();
}

QTEST_GUILESS_MAIN(tst_ztWakeSignal)
#include "tst_ztwakesignal.moc"
