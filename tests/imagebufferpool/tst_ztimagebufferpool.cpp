#include "image/ztImageBufferPool.h"

#include <QtTest>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace {

using Counters = ztImageBufferPool::Counters;
using Clock = ztImageBufferPool::Clock;

// Long enough that only the test's own releaseIdle(when) calls release.
const std::chrono::milliseconds kNeverIdle(std::chrono::hours(1));

QByteArray text(const Counters& c)
{
    return "allocated " + QByteArray::number(qulonglong(c.allocated)) + " reused "
           + QByteArray::number(qulonglong(c.reused)) + " released " + QByteArray::number(qulonglong(c.released))
           + " kept " + QByteArray::number(qulonglong(c.kept)) + " in use " + QByteArray::number(qulonglong(c.inUse));
}

QByteArray expected(uint64_t allocated, uint64_t reused, uint64_t released, uint64_t kept, uint64_t inUse)
{
    Counters c;
    c.allocated = allocated;
    c.reused = reused;
    c.released = released;
    c.kept = kept;
    c.inUse = inUse;
    return text(c);
}

} // namespace

class tst_ztImageBufferPool : public QObject
{
    Q_OBJECT

private slots:
    void layoutAsQImage_data();
    void layoutAsQImage();
    void blockReturnsWithLastCopy();
    void sizesKeptApart();
    void keptUpToBound();
    void keptFromSecondAsk();
    void geometryChangingEveryImage();
    void keptBytesWithinCap();
    void releaseAllKeptAtStop();
    void idleBlocksReleased();
    void nothingKeptWithoutIntake();
    void copyHasOwnPixels();
    void returnedFromOtherThreads();
};

void tst_ztImageBufferPool::layoutAsQImage_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("format");

    QTest::newRow("grey, width 10") << 10 << 3 << int(QImage::Format_Indexed8);
    QTest::newRow("grey 640x480") << 640 << 480 << int(QImage::Format_Indexed8);
    QTest::newRow("grey 64x1023, under 64 KiB") << 64 << 1023 << int(QImage::Format_Indexed8);
    QTest::newRow("grey 256x256, 64 KiB") << 256 << 256 << int(QImage::Format_Indexed8);
    QTest::newRow("RGB888, width 5") << 5 << 2 << int(QImage::Format_RGB888);
    QTest::newRow("RGB555, width 3") << 3 << 2 << int(QImage::Format_RGB555);
    // a GRAY16 camera's container: 15 bits of colour in 16-bit pixels
    QTest::newRow("RGB555, width 64") << 64 << 48 << int(QImage::Format_RGB555);
    QTest::newRow("RGB888, width 64") << 64 << 48 << int(QImage::Format_RGB888);
    QTest::newRow("RGB32") << 7 << 2 << int(QImage::Format_RGB32);
    QTest::newRow("ARGB32") << 7 << 2 << int(QImage::Format_ARGB32);
    QTest::newRow("width 0") << 0 << 4 << int(QImage::Format_Indexed8);
    QTest::newRow("height 0") << 8 << 0 << int(QImage::Format_Indexed8);
    QTest::newRow("negative width") << -8 << 4 << int(QImage::Format_Indexed8);
    QTest::newRow("invalid format") << 8 << 4 << int(QImage::Format_Invalid);
    QTest::newRow("wider than QImage holds") << 0x10000000 << 1 << int(QImage::Format_Indexed8);
    QTest::newRow("RGB32 wider than QImage holds") << 0x4000000 << 1 << int(QImage::Format_RGB32);
}

// The pool's images are laid out as QImage lays out its own, and a size
// QImage refuses gives a null image here too.
void tst_ztImageBufferPool::layoutAsQImage()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, format);

    ztImageBufferPool pool(kNeverIdle);
    const QImage own(width, height, QImage::Format(format));
    const QImage pooled = pool.image(width, height, QImage::Format(format));
    QCOMPARE(pooled.isNull(), own.isNull());
    QCOMPARE(pooled.size(), own.size());
    QCOMPARE(pooled.format(), own.format());
    QCOMPARE(pooled.bytesPerLine(), own.bytesPerLine());
    QCOMPARE(pooled.sizeInBytes(), own.sizeInBytes());
    QCOMPARE(text(pool.counters()),
             own.isNull() ? expected(0, 0, 0, 0, 0) : expected(1, 0, 0, 0, 1));
    // rows on cache lines; from 64 KiB on, the pixels on a page, where a
    // camera's page-aligned or malloc'd buffer copies fastest
    if (!pooled.isNull()) {
        const quintptr alignment = pooled.sizeInBytes() >= 64 * 1024 ? 4096 : 64;
        QCOMPARE(quintptr(pooled.constBits()) % alignment, quintptr(0));
    }
}

void tst_ztImageBufferPool::blockReturnsWithLastCopy()
{
    ztImageBufferPool pool(kNeverIdle);
    pool.attachIntake(4);
    QImage image = pool.image(640, 480, QImage::Format_Indexed8);
    QVERIFY(!image.isNull());
    const uchar* first = image.constBits();
    image.fill(7);
    QImage display = image; // a copy the host keeps
    image = QImage();
    QCOMPARE(text(pool.counters()), expected(1, 0, 0, 0, 1));

    // the display still holds the first block: the next image gets another
    QImage next = pool.image(640, 480, QImage::Format_Indexed8);
    QVERIFY(next.constBits() != first);
    next.fill(9);
    QCOMPARE(display.constBits(), first);
    QCOMPARE(display.pixelIndex(639, 479), 7);
    QCOMPARE(text(pool.counters()), expected(2, 0, 0, 0, 2));

    display = QImage();
    QCOMPARE(text(pool.counters()), expected(2, 0, 0, 1, 1));
    const QImage again = pool.image(640, 480, QImage::Format_Indexed8);
    QCOMPARE(again.constBits(), first);
    QCOMPARE(text(pool.counters()), expected(2, 1, 0, 0, 2));
}

void tst_ztImageBufferPool::sizesKeptApart()
{
    ztImageBufferPool pool(kNeverIdle);
    pool.attachIntake(4);
    // kept from the second ask on
    pool.image(64, 64, QImage::Format_Indexed8);
    pool.image(64, 64, QImage::Format_Indexed8);
    QCOMPARE(text(pool.counters()), expected(2, 0, 1, 1, 0));
    // another size takes none of it; the same bytes in another geometry may
    const QImage other = pool.image(64, 32, QImage::Format_Indexed8);
    QCOMPARE(text(pool.counters()), expected(3, 0, 1, 1, 1));
    const QImage sameBytes = pool.image(16, 64, QImage::Format_RGB32);
    QCOMPARE(text(pool.counters()), expected(3, 1, 1, 0, 2));
}

void tst_ztImageBufferPool::keptUpToBound()
{
    ztImageBufferPool pool(kNeverIdle);
    pool.attachIntake(2);
    // a second intake asks for fewer: the larger bound holds
    pool.attachIntake(1);
    {
        std::vector<QImage> burst;
        for (int i = 0; i < 5; ++i)
            burst.push_back(pool.image(32, 32, QImage::Format_Indexed8));
        QCOMPARE(text(pool.counters()), expected(5, 0, 0, 0, 5));
    }
    QCOMPARE(text(pool.counters()), expected(5, 0, 3, 2, 0));
    pool.detachIntake();
    QCOMPARE(text(pool.counters()), expected(5, 0, 3, 2, 0));
    // the last intake gone: nothing stays kept
    pool.detachIntake();
    QCOMPARE(text(pool.counters()), expected(5, 0, 5, 0, 0));
}

// A size asked for once is not kept: its block goes back to the system.
// Asked again, it is.
void tst_ztImageBufferPool::keptFromSecondAsk()
{
    ztImageBufferPool pool(kNeverIdle);
    pool.attachIntake(4);
    pool.image(48, 48, QImage::Format_Indexed8);
    QCOMPARE(text(pool.counters()), expected(1, 0, 1, 0, 0));
    pool.image(48, 48, QImage::Format_Indexed8);
    QCOMPARE(text(pool.counters()), expected(2, 0, 1, 1, 0));
    QCOMPARE(pool.counters().keptBytes, uint64_t(48 * 48));
    pool.image(48, 48, QImage::Format_Indexed8);
    QCOMPARE(text(pool.counters()), expected(2, 1, 1, 1, 0));
}

// A camera whose geometry changes with every image, three of them on their
// way at a time: nothing is kept for sizes that never come again.
void tst_ztImageBufferPool::geometryChangingEveryImage()
{
    const size_t cap = 256 * 1024;
    ztImageBufferPool pool(kNeverIdle, cap);
    pool.attachIntake(8);
    const int images = 300;
    std::deque<QImage> onTheirWay;
    uint64_t mostKeptBytes = 0;
    for (int i = 0; i < images; ++i) {
        // rows are padded to 4 bytes: every width a size of its own
        onTheirWay.push_back(pool.image(100 + 4 * i, 50, QImage::Format_Indexed8));
        QVERIFY(!onTheirWay.back().isNull());
        if (onTheirWay.size() > 3)
            onTheirWay.pop_front();
        mostKeptBytes = std::max(mostKeptBytes, pool.counters().keptBytes);
    }
    onTheirWay.clear();
    QCOMPARE(mostKeptBytes, uint64_t(0));
    QCOMPARE(text(pool.counters()), expected(images, 0, images, 0, 0));
}

// However many sizes are in use, the kept blocks together stay within the
// cap; those that would pass it are freed.
void tst_ztImageBufferPool::keptBytesWithinCap()
{
    const int blockBytes = 64 * 64;
    const size_t cap = size_t(10 * blockBytes);
    ztImageBufferPool pool(kNeverIdle, cap);
    pool.attachIntake(8);
    {
        std::vector<QImage> burst;
        for (int size = 0; size < 4; ++size) {
            for (int i = 0; i < 8; ++i)
                burst.push_back(pool.image(64, 64 + size, QImage::Format_Indexed8));
        }
        QCOMPARE(text(pool.counters()), expected(32, 0, 0, 0, 32));
        // the first size's blocks come back first: all 8 fit, then one more
        for (QImage& image : burst)
            image = QImage();
    }
    const Counters c = pool.counters();
    QCOMPARE(text(c), expected(32, 0, 23, 9, 0));
    QCOMPARE(c.keptBytes, uint64_t(8 * blockBytes + 64 * 65));
    QVERIFY(c.keptBytes <= cap);

    // a camera of the first size that keeps up reuses every block
    for (int round = 0; round < 3; ++round) {
        std::vector<QImage> onTheirWay;
        for (int i = 0; i < 8; ++i)
            onTheirWay.push_back(pool.image(64, 64, QImage::Format_Indexed8));
    }
    QCOMPARE(text(pool.counters()), expected(32, 24, 23, 9, 0));
}

// The cameras stop: what is kept is freed at once, and so is what comes back
// until an image is asked for again.
void tst_ztImageBufferPool::releaseAllKeptAtStop()
{
    ztImageBufferPool pool(kNeverIdle);
    pool.attachIntake(4);
    {
        std::vector<QImage> burst;
        for (int i = 0; i < 3; ++i)
            burst.push_back(pool.image(32, 32, QImage::Format_Indexed8));
    }
    QImage held = pool.image(32, 32, QImage::Format_Indexed8); // a display the host keeps
    QCOMPARE(text(pool.counters()), expected(3, 1, 0, 2, 1));
    pool.releaseAllKept();
    QCOMPARE(text(pool.counters()), expected(3, 1, 2, 0, 1));
    QCOMPARE(pool.counters().keptBytes, uint64_t(0));
    held = QImage();
    QCOMPARE(text(pool.counters()), expected(3, 1, 3, 0, 0));

    // the next run keeps blocks again
    pool.image(32, 32, QImage::Format_Indexed8);
    QCOMPARE(text(pool.counters()), expected(4, 1, 3, 1, 0));
}

void tst_ztImageBufferPool::idleBlocksReleased()
{
    ztImageBufferPool pool(kNeverIdle);
    pool.attachIntake(8);
    {
        std::vector<QImage> burst;
        for (int i = 0; i < 3; ++i)
            burst.push_back(pool.image(32, 32, QImage::Format_Indexed8));
    }
    QCOMPARE(text(pool.counters()), expected(3, 0, 0, 3, 0));
    // all three were in use during this period
    Clock::time_point when = Clock::now() + kNeverIdle;
    pool.releaseIdle(when);
    QCOMPARE(text(pool.counters()), expected(3, 0, 0, 3, 0));

    // Within the next period one block is needed at a time: the other two
    // stay untaken and go when the period ends, not before.
    pool.image(32, 32, QImage::Format_Indexed8);
    pool.image(32, 32, QImage::Format_Indexed8);
    QCOMPARE(text(pool.counters()), expected(3, 2, 0, 3, 0));
    pool.releaseIdle(when + kNeverIdle / 2);
    QCOMPARE(text(pool.counters()), expected(3, 2, 0, 3, 0));
    when += kNeverIdle;
    pool.releaseIdle(when);
    QCOMPARE(text(pool.counters()), expected(3, 2, 2, 1, 0));

    // the size is no longer used at all: its last block goes a period later
    when += kNeverIdle;
    pool.releaseIdle(when);
    QCOMPARE(text(pool.counters()), expected(3, 2, 3, 0, 0));
    // and a new image of it is allocated afresh
    pool.image(32, 32, QImage::Format_Indexed8);
    QCOMPARE(text(pool.counters()), expected(4, 2, 3, 1, 0));
}

void tst_ztImageBufferPool::nothingKeptWithoutIntake()
{
    ztImageBufferPool pool(kNeverIdle);
    pool.image(32, 32, QImage::Format_Indexed8);
    pool.image(32, 32, QImage::Format_Indexed8);
    QCOMPARE(text(pool.counters()), expected(2, 0, 2, 0, 0));
}

void tst_ztImageBufferPool::copyHasOwnPixels()
{
    ztImageBufferPool pool(kNeverIdle);
    pool.attachIntake(4);
    QImage source = pool.image(10, 3, QImage::Format_Indexed8);
    QVector<QRgb> grey(256);
    for (int i = 0; i < 256; ++i)
        grey[i] = qRgb(i, i, i);
    source.setColorTable(grey);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            source.setPixel(x, y, uint(y * 10 + x));

    QImage copy = pool.copy(source);
    QVERIFY(copy.constBits() != source.constBits());
    QCOMPARE(copy, source);
    QCOMPARE(copy.colorTable(), grey);
    copy.setPixel(0, 0, 99);
    QCOMPARE(source.pixelIndex(0, 0), 0);
    QCOMPARE(text(pool.counters()), expected(2, 0, 0, 0, 2));

    // a null source gives a null copy and takes nothing
    QVERIFY(pool.copy(QImage()).isNull());
    QCOMPARE(text(pool.counters()), expected(2, 0, 0, 0, 2));
}

// Images made in one thread and dropped in others, as the intake, the
// workers and the host's thread do.
void tst_ztImageBufferPool::returnedFromOtherThreads()
{
    ztImageBufferPool pool(kNeverIdle);
    const int keep = 6;
    pool.attachIntake(keep);
    const int threads = 3;
    const int rounds = 300;
    std::atomic<int> wrongPixels{0};
    std::vector<std::thread> users;
    for (int t = 0; t < threads; ++t) {
        users.emplace_back([&pool, &wrongPixels, t] {
            for (int i = 0; i < rounds; ++i) {
                QImage image = pool.image(64, 16, QImage::Format_Indexed8);
                image.fill(uint(t * 50 + i % 50));
                QImage display = image;
                std::thread host([display, &wrongPixels, t, i]() mutable {
                    // nobody else may write into a block this copy still holds
                    if (display.pixelIndex(63, 15) != t * 50 + i % 50)
                        ++wrongPixels;
                    ztImageBufferPool::doneWith(display);
                    display = QImage();
                });
                ztImageBufferPool::doneWith(image);
                image = QImage();
                host.join();
            }
        });
    }
    for (std::thread& user : users)
        user.join();
    QCOMPARE(wrongPixels.load(), 0);
    const Counters c = pool.counters();
    QCOMPARE(c.allocated + c.reused, uint64_t(threads * rounds));
    QCOMPARE(c.inUse, uint64_t(0));
    QVERIFY(c.kept <= uint64_t(keep));
    QCOMPARE(c.allocated, c.released + c.kept);
    QVERIFY(c.reused > 0);
}

QTEST_APPLESS_MAIN(tst_ztImageBufferPool)

#include "tst_ztimagebufferpool.moc"
