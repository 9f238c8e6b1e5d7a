// Image memory lent to a camera: blocks the camera fills and pushes back,
// taken as the completed image without a copy, returned to the camera when
// the image's last user lets go, and what a camera that pushes the wrong
// thing, refused frames and a close leave behind.
#include "FrameBuilder.h"
#include "IntakeQueue.h"
#include "MessageCapture.h"

#include "camera/CCameraPool.h"
#include "core/ztCallBackFunc.h"
#include "image/ztCameraImage.h"
#include "image/ztImageBufferPool.h"

#include <QtTest>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What a camera's `returned` was told.
struct Returns
{
    std::mutex mutex;
    std::vector<uint8_t*> blocks;
    std::vector<std::thread::id> threads;

    static void returned(void* context, uint8_t* data)
    {
        auto* self = static_cast<Returns*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->blocks.push_back(data);
        self->threads.push_back(std::this_thread::get_id());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks.size();
    }
};

// Fills a block as FrameBuilder fills a frame: pattern rows of seed.
void fill(uint8_t* data, int width, int lines, int seed)
{
    for (int r = 0; r < lines; ++r)
        for (int b = 0; b < width; ++b)
            data[r * width + b] = FrameBuilder::patternByte(r, b, seed);
}

// A camera pool, and a lender of it for a camera of its own record; the
// lender is closed at the end unless the test did.
struct Lending
{
    explicit Lending(bool withReturned = true)
        : table(*PoolAdditions::of(&pool))
        , lender(table.openImageMemory(&pool, withReturned ? &Returns::returned : nullptr, &returns))
    {
    }
    ~Lending()
    {
        if (lender)
            table.closeImageMemory(lender);
    }
    uint8_t* take(int width, int lines, int bits = 8, int format = PixelFormat::GRAY8)
    {
        return table.takeImageMemory(lender, width, lines, bits, format);
    }
    // A GRAY8 frame of the record over data.
    CameraFrame frame(uint8_t* data, int width, int lines, int frameNo = 1)
    {
        CameraFrame f;
        f.record = &record;
        f.width = width;
        f.lines = lines;
        f.bitsPerPixel = 8;
        f.format = PixelFormat::GRAY8;
        f.frameNo = frameNo;
        f.data = data;
        return f;
    }
    void push(CameraFrame& f) { table.pushImageMemory(lender, &f); }
    void close()
    {
        table.closeImageMemory(lender);
        lender = nullptr;
    }

    CCameraPool pool;
    const PoolAdditions& table;
    Returns returns;
    ImageLender* lender;
    CameraRecord record;
};

} // namespace

class tst_ImageLender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void entries();
    void imageWithoutCopy();
    void returnedWhenLastUserLetsGo();
    void withoutReturned();
    void refusedAtLimit();
    void lineScanCopied();
    void frameNotFittingItsBlock_data();
    void frameNotFittingItsBlock();
    void pixelsNotLent();
    void geometries_data();
    void geometries();
    void giveBack();
    void closeWithBlocksOut();
    void otherPool();
};

void tst_ImageLender::initTestCase()
{
    // a host that shows images, as every real host does: a display shares the pixels
    ztCallBackFunc::instance()->setShowImageFunc([](const QString&, QImage) {});
}

void tst_ImageLender::init()
{
    // no display of an earlier test left holding a block
    QCoreApplication::sendPostedEvents();
}

void tst_ImageLender::entries()
{
    CCameraPool pool;
    const PoolAdditions& table = *PoolAdditions::of(&pool);
    QVERIFY(table.version >= 2);
    QVERIFY(table.has(&PoolAdditions::openImageMemory));
    QVERIFY(table.has(&PoolAdditions::takeImageMemory));
    QVERIFY(table.has(&PoolAdditions::pushImageMemory));
    QVERIFY(table.has(&PoolAdditions::giveBackImageMemory));
    QVERIFY(table.has(&PoolAdditions::closeImageMemory));
    // a table of a library before the addition is too short to hold them
    PoolAdditions older = table;
    older.size = PoolAdditions::HeaderSize;
    QVERIFY(!older.has(&PoolAdditions::openImageMemory));
}

void tst_ImageLender::imageWithoutCopy()
{
    Lending l;
    QVERIFY(l.lender);
    l.record.key = QStringLiteral("whole");
    uint8_t* data = l.take(64, 30);
    QVERIFY(data);
    fill(data, 64, 30, 7);
    CameraFrameInfo info;
    info.present = CameraFrameInfo::FrameId;
    info.frameId = 42;
    CameraFrame frame = l.frame(data, 64, 30, 5);
    CameraFrameInfo::attach(frame, &info);
    l.push(frame);
    QCOMPARE(frame.frameNo, 5);
    QCOMPARE(info.taken, CameraFrameInfo::CurrentVersion);

    std::unique_ptr<ztCameraImage> image(l.pool.IPopCameraImage());
    QVERIFY(image);
    // the camera's block is the image: no copy
    QCOMPARE(image->image->constBits(), data);
    QCOMPARE(image->image->width(), 64);
    QCOMPARE(image->image->height(), 30);
    QCOMPARE(image->cameraKey, QByteArray("whole"));
    QCOMPARE(image->format, int(PixelFormat::GRAY8));
    QCOMPARE(image->image->colorCount(), 256);
    QCOMPARE(FrameBuilder::checkRows(image->image->constBits(), image->image->bytesPerLine(), 30, 64, 0, 7), -1);
    QVERIFY(image->image->text(QStringLiteral("frame")).contains(QStringLiteral("42")));
    const CCameraPool::IntakeCounters counters = l.pool.intakeCounters();
    QCOMPARE(counters.imagesCompleted, uint64_t(1));
    QCOMPARE(counters.imagesInPlace, uint64_t(1));
    image.reset();
    QCoreApplication::sendPostedEvents(); // the display the host got
    QCOMPARE(l.returns.count(), size_t(1));
    QCOMPARE(l.returns.blocks.front(), data);
}

void tst_ImageLender::returnedWhenLastUserLetsGo()
{
    // The worker is done, but a copy (the host's display, an algorithm's)
    // holds the pixels: the block is not the camera's until that goes too.
    Lending l;
    uint8_t* data = l.take(32, 8);
    CameraFrame frame = l.frame(data, 32, 8);
    l.push(frame);
    QImage kept;
    {
        std::unique_ptr<ztCameraImage> image(l.pool.IPopCameraImage());
        kept = *image->image;
    }
    QCoreApplication::sendPostedEvents();
    QCOMPARE(l.returns.count(), size_t(0));
    std::thread other([&kept] { kept = QImage(); });
    other.join();
    QCOMPARE(l.returns.count(), size_t(1));
    QVERIFY(l.returns.threads.front() != std::this_thread::get_id());

    // and it is pushed again, the same block
    frame.frameNo = 2;
    l.push(frame);
    std::unique_ptr<ztCameraImage> again(l.pool.IPopCameraImage());
    QVERIFY(again);
    QCOMPARE(again->image->constBits(), data);
    again.reset();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(l.returns.count(), size_t(2));
}

void tst_ImageLender::withoutReturned()
{
    // Without `returned` a pushed block goes back to the pool's memory, and
    // the next take gets it again (once the size was asked for twice: the
    // pool keeps blocks of a size that comes again).
    Lending l(false);
    ztImageBufferPool* memory = ztImageBufferPool::instance();
    uint8_t* previous = nullptr;
    for (int i = 0; i < 4; ++i) {
        uint8_t* data = l.take(48, 12);
        QVERIFY(data);
        if (i >= 2)
            QCOMPARE(data, previous);
        previous = data;
        CameraFrame frame = l.frame(data, 48, 12, i + 1);
        l.push(frame);
        QCOMPARE(drain(l.pool), 1);
        QCoreApplication::sendPostedEvents();
    }
    const uint64_t inUse = memory->counters().inUse;
    l.close();
    QCOMPARE(memory->counters().inUse, inUse);
}

void tst_ImageLender::refusedAtLimit()
{
    Lending l;
    fillQueue(l.pool, CCameraPool::QueueLimit);
    CameraFrame frame = l.frame(l.take(32, 8), 32, 8, 9);
    MessageCapture capture;
    l.push(frame);
    // refused as any frame, and the block is the camera's again at once
    QCOMPARE(frame.frameNo, 8);
    QCOMPARE(l.pool.intakeCounters().framesRefused, uint64_t(1));
    QCOMPARE(l.returns.count(), size_t(1));
    QCOMPARE(l.returns.threads.front(), std::this_thread::get_id());
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Cache OverFlow, Camera Image Count:32")), 1);
    QCOMPARE(drain(l.pool), CCameraPool::QueueLimit);
}

void tst_ImageLender::lineScanCopied()
{
    // A band of a line-scan image goes into the image under assembly: copied,
    // its block the camera's again at once.
    Lending l;
    l.record.height = 20;
    uint8_t* data = l.take(16, 10);
    for (int band = 0; band < 2; ++band) {
        for (int r = 0; r < 10; ++r)
            for (int b = 0; b < 16; ++b)
                data[r * 16 + b] = FrameBuilder::patternByte(band * 10 + r, b, 3);
        CameraFrame frame = l.frame(data, 16, 10, band + 1);
        l.push(frame);
        QCOMPARE(l.returns.count(), size_t(band + 1));
    }
    std::unique_ptr<ztCameraImage> image(l.pool.IPopCameraImage());
    QVERIFY(image);
    QVERIFY(image->image->constBits() != data);
    QCOMPARE(image->image->height(), 20);
    QCOMPARE(FrameBuilder::checkRows(image->image->constBits(), image->image->bytesPerLine(), 20, 16, 0, 3), -1);
    QCOMPARE(l.pool.intakeCounters().imagesInPlace, uint64_t(0));
}

void tst_ImageLender::frameNotFittingItsBlock_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("format");
    QTest::newRow("more lines") << 32 << 9 << int(PixelFormat::GRAY8);
    QTest::newRow("wider") << 36 << 8 << int(PixelFormat::GRAY8);
    QTest::newRow("other format") << 32 << 8 << int(PixelFormat::RGB32);
    QTest::newRow("negative lines") << 32 << -1 << int(PixelFormat::GRAY8);
}

void tst_ImageLender::frameNotFittingItsBlock()
{
    // Refused, never read past the block (AddressSanitizer would tell), and
    // the block is the camera's again.
    QFETCH(int, width);
    QFETCH(int, lines);
    QFETCH(int, format);
    Lending l;
    l.record.key = QStringLiteral("misfit");
    CameraFrame frame = l.frame(l.take(32, 8), width, lines);
    frame.format = format;
    frame.bitsPerPixel = format == PixelFormat::RGB32 ? 32 : 8;
    MessageCapture capture;
    l.push(frame);
    QCOMPARE(l.pool.intakeCounters().framesMalformed, uint64_t(1));
    QCOMPARE(capture.messages().size(), 1);
    QVERIFY(capture.messages().front().text.startsWith(QStringLiteral("Frame refused, camera misfit: ")));
    QCOMPARE(drain(l.pool), 0);
    QCOMPARE(l.returns.count(), size_t(1));
}

void tst_ImageLender::pixelsNotLent()
{
    // A frame whose data is no block the camera holds is an ordinary frame:
    // copied, the pixels the camera's.
    Lending l;
    FrameBuilder camera;
    CameraFrame* frame = camera.build(16, 4, 8, PixelFormat::GRAY8, 5, 0);
    l.table.pushImageMemory(l.lender, frame);
    std::unique_ptr<ztCameraImage> image(l.pool.IPopCameraImage());
    QVERIFY(image);
    QVERIFY(image->image->constBits() != frame->data);
    QCOMPARE(FrameBuilder::checkRows(image->image->constBits(), image->image->bytesPerLine(), 4, 16, 0, 5), -1);
    // so is a block pushed a second time before it came back
    CameraFrame lent = l.frame(l.take(16, 4), 16, 4);
    l.push(lent);
    l.push(lent);
    QCOMPARE(drain(l.pool), 2);
    image.reset();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(l.returns.count(), size_t(1));
    QCOMPARE(l.pool.intakeCounters().imagesInPlace, uint64_t(1));
}

void tst_ImageLender::geometries_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("lent");
    QTest::newRow("GRAY8 640x480") << 640 << 480 << 8 << int(PixelFormat::GRAY8) << true;
    QTest::newRow("GRAY8 rows not of 4 bytes") << 641 << 4 << 8 << int(PixelFormat::GRAY8) << false;
    QTest::newRow("RGB24 of 4 pixels") << 4 << 4 << 24 << int(PixelFormat::RGB24) << true;
    QTest::newRow("RGB24 rows not of 4 bytes") << 5 << 4 << 24 << int(PixelFormat::RGB24) << false;
    QTest::newRow("GRAY16 12-bit") << 6 << 4 << 12 << int(PixelFormat::GRAY16) << true;
    QTest::newRow("RGB32") << 3 << 4 << 32 << int(PixelFormat::RGB32) << true;
    QTest::newRow("bits of another format") << 8 << 4 << 8 << int(PixelFormat::RGB32) << false;
    QTest::newRow("unknown format") << 8 << 4 << 8 << 7 << false;
    QTest::newRow("no width") << 0 << 4 << 8 << int(PixelFormat::GRAY8) << false;
    QTest::newRow("no lines") << 8 << 0 << 8 << int(PixelFormat::GRAY8) << false;
    QTest::newRow("row over 2 GiB") << (1 << 30) << 1 << 32 << int(PixelFormat::RGB32) << false;
}

void tst_ImageLender::geometries()
{
    QFETCH(int, width);
    QFETCH(int, lines);
    QFETCH(int, bits);
    QFETCH(int, format);
    QFETCH(bool, lent);
    Lending l(false);
    uint8_t* data = l.take(width, lines, bits, format);
    QCOMPARE(data != nullptr, lent);
    if (!data)
        return;
    // the whole image is there to be written
    std::memset(data, 0x5a, size_t(width) * size_t(lines) * size_t((bits + 7) / 8));
    CameraFrame frame = l.frame(data, width, lines);
    frame.bitsPerPixel = bits;
    frame.format = format;
    l.push(frame);
    std::unique_ptr<ztCameraImage> image(l.pool.IPopCameraImage());
    QVERIFY(image);
    QCOMPARE(image->image->constBits(), data);
}

void tst_ImageLender::giveBack()
{
    Lending l(false);
    ztImageBufferPool* memory = ztImageBufferPool::instance();
    const uint64_t inUse = memory->counters().inUse;
    uint8_t* data = l.take(32, 8);
    QCOMPARE(memory->counters().inUse, inUse + 1);
    l.table.giveBackImageMemory(l.lender, data);
    QCOMPARE(memory->counters().inUse, inUse);
    // twice, or an address that is no block: nothing
    l.table.giveBackImageMemory(l.lender, data);
    uint8_t other[4] = {};
    l.table.giveBackImageMemory(l.lender, other);
}

void tst_ImageLender::closeWithBlocksOut()
{
    // After the close no `returned` comes: the blocks the camera held went
    // back at the close, those under images go back when their images do.
    Lending l;
    ztImageBufferPool* memory = ztImageBufferPool::instance();
    const uint64_t inUse = memory->counters().inUse;
    CameraFrame frame = l.frame(l.take(32, 8), 32, 8);
    QVERIFY(l.take(32, 8));
    l.push(frame);
    QCOMPARE(memory->counters().inUse, inUse + 2);
    l.close();
    QCOMPARE(memory->counters().inUse, inUse + 1);
    QCOMPARE(drain(l.pool), 1);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(memory->counters().inUse, inUse);
    QCOMPARE(l.returns.count(), size_t(0));
}

void tst_ImageLender::otherPool()
{
    // the table's open serves only the pool that hands it out
    CCameraPool pool;
    const PoolAdditions& table = *PoolAdditions::of(&pool);
    struct Other : IPoolCallback
    {
        int IPushCameraData(CameraFrame*) override { return 0; }
        int IDiscardCameraData(CameraFrame*) override { return 0; }
    } other;
    QCOMPARE(table.openImageMemory(&other, nullptr, nullptr), nullptr);
}

QTEST_GUILESS_MAIN(tst_ImageLender)
#include "tst_imagelender.moc"
