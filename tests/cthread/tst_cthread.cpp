#include "processing/CThread.h"

#include "CallRate.h"
#include "QuietPeriod.h"

#include <QMetaMethod>
#include <QSemaphore>
#include <QTest>

#include <atomic>

class tst_CThread : public QObject
{
    Q_OBJECT
private slots:
    void firstCallBeforeAnyPause();
    void callRateFollowsInterval_data();
    void callRateFollowsInterval();
    void stopDuringPauseAllowsOneMoreCall();
    void stopDuringCallEndsRightAfterIt();
    void startLoopClearsStopRequest();
    void emptyFunctionRunsUntilStopped();
    void deleteWaitsForLoopEnd_data();
    void deleteWaitsForLoopEnd();
    void metaObjectHasOnlyStopProcess();
    void stopProcessByName_data();
    void stopProcessByName();
};

void tst_CThread::firstCallBeforeAnyPause()
{
    std::atomic<int> calls{0};
    CThread t(nullptr);
    t.m_interval = 60000;
    // a stop raised during a call ends the loop without a pause, so the
    // thread ends quickly only if the call came before the minute's pause
    t.m_func = [&] {
        ++calls;
        t.stopProcess();
    };
    t.startLoop();
    QVERIFY(t.wait(10000));
    QCOMPARE(calls.load(), 1);
}

void tst_CThread::callRateFollowsInterval_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<double>("minRate");
    QTest::addColumn<double>("maxRate");
    // A pause never ends early, so the upper bounds are firm; the lower ones
    // allow for a loaded machine. The 1 ms floor gives hundreds a second, far
    // from a busy spin.
    QTest::newRow("50 ms") << 50 << 8.0 << 22.0;
    QTest::newRow("default 10 ms") << -1 << 30.0 << 105.0;
    QTest::newRow("1 ms") << 1 << 100.0 << 1500.0;
    QTest::newRow("0: 1 ms floor") << 0 << 100.0 << 1500.0;
    QTest::newRow("-5: 1 ms floor") << -5 << 100.0 << 1500.0;
}

void tst_CThread::callRateFollowsInterval()
{
    QFETCH(int, interval);
    QFETCH(double, minRate);
    QFETCH(double, maxRate);
    std::atomic<int> calls{0};
    CThread t(nullptr);
    if (interval == -1)
        QCOMPARE(t.m_interval, 10);
    else
        t.m_interval = interval;
    t.m_func = [&] { ++calls; };
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 5000);

    const double rate = callsPerSecond(calls, 600);
    QVERIFY2(rate >= minRate && rate <= maxRate, qPrintable(QString::number(rate)));
}

void tst_CThread::stopDuringPauseAllowsOneMoreCall()
{
    std::atomic<int> calls{0};
    CThread t(nullptr);
    // long enough that even a stalled test thread stops inside the first pause
    t.m_interval = 5000;
    t.m_func = [&] { ++calls; };
    t.startLoop();
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, 5000);
    // after the call the loop only checks the flag and goes to sleep, so this
    // is well inside the 5 s pause
    waitOutQuietPeriod(100);
    QCOMPARE(calls.load(), 1);
    t.stopProcess();
    QVERIFY(t.wait(10000));
    QCOMPARE(calls.load(), 2);
}

void tst_CThread::stopDuringCallEndsRightAfterIt()
{
    QSemaphore inCall;
    QSemaphore release;
    std::atomic<int> calls{0};
    CThread t(nullptr);
    // a pause after the call would outlast the wait below
    t.m_interval = 60000;
    t.m_func = [&] {
        ++calls;
        inCall.release();
        release.acquire();
    };
    t.startLoop();
    QVERIFY(inCall.tryAcquire(1, 5000));
    t.stopProcess();
    release.release();
    QVERIFY(t.wait(10000));
    QCOMPARE(calls.load(), 1);
}

void tst_CThread::startLoopClearsStopRequest()
{
    std::atomic<int> calls{0};
    CThread t(nullptr);
    t.m_interval = 1;
    t.m_func = [&] { ++calls; };
    t.stopProcess();
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls >= 5, 5000);
    t.stopProcess();
    QVERIFY(t.wait(10000));

    const int afterStop = calls.load();
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls >= afterStop + 5, 5000);
}

void tst_CThread::emptyFunctionRunsUntilStopped()
{
    CThread t(nullptr);
    t.m_interval = 1;
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(t.isRunning(), 5000);
    // many passes later it is still looping
    waitOutQuietPeriod(100);
    QVERIFY(t.isRunning());
    t.stopProcess();
    QVERIFY(t.wait(10000));
}

void tst_CThread::deleteWaitsForLoopEnd_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("callMs");
    QTest::newRow("during a call") << 1 << 100;
    QTest::newRow("during a pause") << 100 << 0;
}

void tst_CThread::deleteWaitsForLoopEnd()
{
    QFETCH(int, interval);
    QFETCH(int, callMs);
    std::atomic<int> calls{0};
    std::atomic<bool> inCall{false};
    auto* t = new CThread(nullptr);
    t->m_interval = interval;
    t->m_func = [&, callMs] {
        inCall = true;
        ++calls;
        QThread::msleep(static_cast<unsigned long>(callMs));
        inCall = false;
    };
    t->startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls >= 2, 5000);
    if (callMs > 0)
        QTRY_VERIFY_WITH_TIMEOUT(inCall, 5000);

    delete t;
    QVERIFY(!inCall);
    // a loop still going would call on at once: the interval is short
    const int afterDelete = calls.load();
    waitOutQuietPeriod(3 * interval + 50);
    QCOMPARE(calls.load(), afterDelete);
}

void tst_CThread::metaObjectHasOnlyStopProcess()
{
    CThread t(nullptr);
    const QMetaObject* mo = t.metaObject();
    QCOMPARE(mo->className(), "CThread");
    QCOMPARE(mo->superClass(), &QThread::staticMetaObject);
    QCOMPARE(mo->methodCount() - mo->methodOffset(), 1);
    const QMetaMethod method = mo->method(mo->methodOffset());
    QCOMPARE(method.methodSignature(), QByteArray("stopProcess()"));
    QCOMPARE(method.methodType(), QMetaMethod::Slot);
    QCOMPARE(method.access(), QMetaMethod::Public);
    QCOMPARE(method.returnType(), int(QMetaType::Void));
}

void tst_CThread::stopProcessByName_data()
{
    QTest::addColumn<Qt::ConnectionType>("connection");
    QTest::newRow("direct") << Qt::DirectConnection;
    QTest::newRow("queued") << Qt::QueuedConnection;
}

void tst_CThread::stopProcessByName()
{
    QFETCH(Qt::ConnectionType, connection);
    std::atomic<int> calls{0};
    CThread t(nullptr);
    t.m_interval = 1;
    t.m_func = [&] { ++calls; };
    t.startLoop();
    QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 5000);
    QVERIFY(QMetaObject::invokeMethod(&t, "stopProcess", connection));
    // a queued call runs when this thread, the object's, takes the event
    QTRY_VERIFY_WITH_TIMEOUT(t.isFinished(), 10000);
    QVERIFY(t.m_stop);
}

QTEST_GUILESS_MAIN(tst_CThread)
#include "tst_cthread.moc"
