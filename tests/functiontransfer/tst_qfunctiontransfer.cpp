/*
 * Checks that functions handed to post() run later, in the order of posting, in the thread that
 * owns the one delivery object. The cases share that object, so initTestCase() has to come first
 * and fix the test's main thread as its owner. A posted function waits in the queue until the
 * owner processes events, which the cases bring about with the QTRY macros or processEvents(). The
 * last case leaves a function queued across shutdown, so the verdict includes the process's exit
 * code.
 */
#include "core/QFunctionTransfer.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QThread>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

class tst_QFunctionTransfer : public QObject
{
    Q_OBJECT
private slots:
    // first: the main thread creates the object, as the host's thread does
    void initTestCase();
    void sameObjectFromEveryThread();
    void metaObjectDeclaresSignalAndSlot();
    void postFromOwnerRunsLater();
    void postsFromOtherThreadsRunInOwnerInOrder_data();
    void postsFromOtherThreadsRunInOwnerInOrder();
    void emptyFunctionIsDropped();
    void emptyFunctionByNameIsIgnored_data();
    void emptyFunctionByNameIsIgnored();
    void cleanupTestCase();
};

void tst_QFunctionTransfer::initTestCase()
{
    QVERIFY(QFunctionTransfer::instance());
}

void tst_QFunctionTransfer::sameObjectFromEveryThread()
{
    QFunctionTransfer* const mine = QFunctionTransfer::instance();
    QCOMPARE(mine->thread(), QThread::currentThread());
    // A parent would delete its child, which an object with static lifetime must not undergo.
    QCOMPARE(mine->parent(), nullptr);

    std::vector<QFunctionTransfer*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = QFunctionTransfer::instance(); });
    // Joined before the first comparison: a failed QCOMPARE returns at once, and destroying a
    // thread that is still joinable ends the process.
    for (std::thread& t : threads)
        t.join();
    for (QFunctionTransfer* p : seen)
        QCOMPARE(p, mine);
    QCOMPARE(mine->thread(), QThread::currentThread());
}

void tst_QFunctionTransfer::metaObjectDeclaresSignalAndSlot()
{
    const QMetaObject* mo = QFunctionTransfer::instance()->metaObject();
    QCOMPARE(mo->className(), "QFunctionTransfer");
    // methodCount() includes what QObject declares and methodOffset() is the first index after
    // that. moc numbers signals before slots, so the offset is the signal and offset + 1 the slot.
    QCOMPARE(mo->methodCount() - mo->methodOffset(), 2);

    const QMetaMethod comming = mo->method(mo->methodOffset());
    QCOMPARE(comming.methodSignature(), QByteArray("comming(std::tr1::function<void()>)"));
    QCOMPARE(comming.methodType(), QMetaMethod::Signal);
    QCOMPARE(comming.access(), QMetaMethod::Public);

    const QMetaMethod exec = mo->method(mo->methodOffset() + 1);
    QCOMPARE(exec.methodSignature(), QByteArray("exec(std::tr1::function<void()>)"));
    QCOMPARE(exec.methodType(), QMetaMethod::Slot);
    QCOMPARE(exec.access(), QMetaMethod::Public);

    // the name a queued connection looks the parameter type up by
    QVERIFY(QMetaType::type("std::tr1::function<void()>") != QMetaType::UnknownType);
    // Two unregistered types would compare equal as well, so this means something only after the
    // check before it.
    QCOMPARE(comming.parameterType(0), QMetaType::type("std::tr1::function<void()>"));
}

void tst_QFunctionTransfer::postFromOwnerRunsLater()
{
    int runs = 0;
    QFunctionTransfer::instance()->post([&runs] { ++runs; });
    // No events ran since the post, so 0 shows that even the owner's own call is queued and not
    // run directly.
    QCOMPARE(runs, 0);
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 5000);
}

void tst_QFunctionTransfer::postsFromOtherThreadsRunInOwnerInOrder_data()
{
    QTest::addColumn<int>("posters");
    QTest::addColumn<int>("postsEach");
    QTest::newRow("one poster") << 1 << 2000;
    QTest::newRow("four posters") << 4 << 2000;
}

void tst_QFunctionTransfer::postsFromOtherThreadsRunInOwnerInOrder()
{
    QFETCH(int, posters);
    QFETCH(int, postsEach);
    QThread* const owner = QThread::currentThread();
    // touched only by the delivered functions, in this thread
    std::vector<int> nextOf(size_t(posters), 0);
    int delivered = 0;
    int outOfOrder = 0;
    int elsewhere = 0;

    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&, p] {
            for (int n = 0; n < postsEach; ++n) {
                // p and n are copied because both change or end before delivery; the rest are
                // locals of the test function, which waits for the deliveries.
                QFunctionTransfer::instance()->post([&, p, n] {
                    if (QThread::currentThread() != owner)
                        ++elsewhere;
                    if (nextOf[size_t(p)] != n)
                        ++outOfOrder;
                    // Set from n, not incremented, so the check picks up again after a gap:
                    // arrivals 0, 2, 1 count two mismatches.
                    nextOf[size_t(p)] = n + 1;
                    ++delivered;
                });
            }
        });
    }
    // The owner processes no events while it joins, so all 8000 functions of the second row are
    // queued before the first one runs.
    for (std::thread& t : threads)
        t.join();

    const int total = posters * postsEach;
    QTRY_COMPARE_WITH_TIMEOUT(delivered, total, 20000);
    // nothing arrives twice: no stray delivery follows
    QCoreApplication::processEvents();
    QCOMPARE(delivered, total);
    QCOMPARE(outOfOrder, 0);
    QCOMPARE(elsewhere, 0);
    for (int next : nextOf)
        QCOMPARE(next, postsEach);
}

void tst_QFunctionTransfer::emptyFunctionIsDropped()
{
    int runs = 0;
    // Calling an empty std::function throws. The function posted next is the marker: once it has
    // run, the empty one's turn has passed.
    QFunctionTransfer::instance()->post(std::function<void()>());
    QFunctionTransfer::instance()->post([&runs] { ++runs; });
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 5000);
}

void tst_QFunctionTransfer::emptyFunctionByNameIsIgnored_data()
{
    QTest::addColumn<Qt::ConnectionType>("connection");
    QTest::newRow("direct") << Qt::DirectConnection;
    QTest::newRow("queued") << Qt::QueuedConnection;
}

void tst_QFunctionTransfer::emptyFunctionByNameIsIgnored()
{
    QFETCH(Qt::ConnectionType, connection);
    int runs = 0;
    // Goes round post() straight to the slot, so the slot itself has to cope with an empty
    // function. The queued row also needs the registered type, to copy the argument.
    QVERIFY(QMetaObject::invokeMethod(QFunctionTransfer::instance(), "exec", connection,
                                      Q_ARG(std::tr1::function<void()>, std::tr1::function<void()>())));
    QFunctionTransfer::instance()->post([&runs] { ++runs; });
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 5000);
}

void tst_QFunctionTransfer::cleanupTestCase()
{
    // Left queued on purpose: the application goes before the delivery object
    // (a static one, destroyed after main returns), and neither may run or
    // crash on it; the test's exit code shows that they don't.
    QFunctionTransfer::instance()->post([] { qFatal("delivery ran after the last test"); });
}

QTEST_GUILESS_MAIN(tst_QFunctionTransfer)
#include "tst_qfunctiontransfer.moc"
