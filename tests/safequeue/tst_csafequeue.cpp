/*
 * Tests the queue first from one thread and then from many at once. The single-threaded cases fix
 * the order, the size after each step, what a failed pop leaves behind and that items may be
 * move-only. The threaded case gives every item a unique number, lets the consumers note what they
 * took and checks the notes after all threads are joined: nothing lost, nothing doubled, and each
 * producer's items in order for each consumer.
 */
#include "core/CSafeQueue.h"

#include <QString>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

class tst_CSafeQueue : public QObject
{
    Q_OBJECT
private slots:
    void firstInFirstOut();
    void popOnEmptyLeavesOutAlone();
    void moveOnlyItems();
    void producersAndConsumers_data();
    void producersAndConsumers();
};

void tst_CSafeQueue::firstInFirstOut()
{
    CSafeQueue<QString> queue;
    QCOMPARE(queue.size(), 0);
    const QStringList items{"open", "close", "start", "stop", "trigger"};
    for (int i = 0; i < items.size(); ++i) {
        QVERIFY(queue.push(items[i]));
        QCOMPARE(queue.size(), i + 1);
    }
    for (int i = 0; i < items.size(); ++i) {
        QString out;
        QVERIFY(queue.pop(out));
        QCOMPARE(out, items[i]);
        QCOMPARE(queue.size(), items.size() - i - 1);
    }
}

void tst_CSafeQueue::popOnEmptyLeavesOutAlone()
{
    CSafeQueue<int> queue;
    int out = 42;
    QVERIFY(!queue.pop(out));
    QCOMPARE(out, 42);

    queue.push(7);
    QVERIFY(queue.pop(out));
    QCOMPARE(out, 7);
    QVERIFY(!queue.pop(out));
    // A queue that has been emptied must behave like one never filled: out keeps the last item
    // taken.
    QCOMPARE(out, 7);
    QCOMPARE(queue.size(), 0);
}

void tst_CSafeQueue::moveOnlyItems()
{
    // A unique_ptr cannot be copied, so this compiles only while push and pop move their items.
    CSafeQueue<std::unique_ptr<int>> queue;
    queue.push(std::make_unique<int>(1));
    queue.push(std::make_unique<int>(2));
    std::unique_ptr<int> out;
    QVERIFY(queue.pop(out));
    QVERIFY(out);
    QCOMPARE(*out, 1);
    QCOMPARE(queue.size(), 1);
}

void tst_CSafeQueue::producersAndConsumers_data()
{
    QTest::addColumn<int>("producers");
    QTest::addColumn<int>("consumers");
    QTest::newRow("1 to 1") << 1 << 1;
    QTest::newRow("4 to 4") << 4 << 4;
    QTest::newRow("2 to 6") << 2 << 6;
    QTest::newRow("6 to 2") << 6 << 2;
}

void tst_CSafeQueue::producersAndConsumers()
{
    QFETCH(int, producers);
    QFETCH(int, consumers);
    const int perProducer = 20000;
    const int total = producers * perProducer;
    // item = producer * perProducer + sequence number
    CSafeQueue<int> queue;
    std::atomic<int> taken{0};
    std::vector<std::vector<int>> takenBy(static_cast<size_t>(consumers));

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, p] {
            for (int n = 0; n < perProducer; ++n)
                queue.push(p * perProducer + n);
        });
    }
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&, c] {
            int item = 0;
            // An empty queue may only mean that the producers are behind, so the count ends the
            // loop. A lost item would keep it running.
            while (taken < total) {
                if (queue.pop(item)) {
                    // Each consumer writes to its own list, so no lock is needed.
                    takenBy[size_t(c)].push_back(item);
                    ++taken;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    QCOMPARE(taken.load(), total);
    QCOMPARE(queue.size(), 0);
    std::vector<int> seen(size_t(total), 0);
    int outOfOrder = 0;
    for (const std::vector<int>& items : takenBy) {
        // one consumer sees each producer's items in the order they were pushed
        std::vector<int> lastOf(size_t(producers), -1);
        for (int item : items) {
            ++seen[size_t(item)];
            // Item 40005 is producer 2's number 5.
            const int p = item / perProducer;
            if (item < lastOf[size_t(p)])
                ++outOfOrder;
            lastOf[size_t(p)] = item;
        }
    }
    QCOMPARE(outOfOrder, 0);
    // A lost item leaves 0 and a doubled one 2, so every entry must be 1.
    QCOMPARE(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(total));
}

QTEST_GUILESS_MAIN(tst_CSafeQueue)
#include "tst_csafequeue.moc"
