/*
 * Wraps a ztCameraImage in a CImageObject and checks the two directions of traffic: what the
 * getters read out of the buffer, and what IPushResult sends to the host's result callback. A push
 * does not call the callback at once. The delivery waits until the event loop of the main thread
 * runs, so the tests push first, then spin the loop and look at deliveredResults(). That list and
 * the registered callback are shared by the whole process, which is why the order of the tests
 * matters.
 */
#include "image/CImageObject.h"

#include "DeliveredResults.h"
#include "TestCameraImage.h"
#include "core/QFunctionTransfer.h"
#include "core/ztCallBackFunc.h"
#include "image/ztCameraImage.h"

#include <QCoreApplication>
#include <QtTest>

#include <thread>

namespace {

// What the host gets for a pushed map: the map and the image's frame entry.
QVariantMap withFrame(QVariantMap pushed, const ztCameraImage& image)
{
    // Replaces a "frame" entry that the map already holds. The map is taken by value, so the
    // caller's own stays as it was.
    pushed.insert(QStringLiteral("frame"), image.frames.toMap());
    return pushed;
}

// A delivered map with the time of its publication checked and taken out:
// the one entry that a map made before the push cannot hold.
QVariantMap published(QVariantMap delivered)
{
    QVariantMap frame = delivered.value(QStringLiteral("frame")).toMap();
    // take() both reads the entry and removes it. A missing entry reads as 0, so it ends like a
    // stamp of zero or less: in an empty map, which never equals an expected map because withFrame
    // always puts a "frame" into that.
    if (frame.take(QStringLiteral("published_monotonic_us")).toLongLong() <= 0)
        return QVariantMap();
    // The frame was taken out as a copy, so the shortened one has to be put back.
    delivered.insert(QStringLiteral("frame"), frame);
    return delivered;
}

} // namespace

class tst_CImageObject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // Runs first: the result callback cannot be unregistered once it is set.
    void pushWhileNoCallbackRegistered();

    void withoutPixels_data();
    void withoutPixels();
    void passThrough_data();
    void passThrough();
    void imageDataCopiesWhileDisplayCopyLives();
    void pushesFromWorkerArriveInOrderInHostThread();
    void pushHoldsCopiesOfKeyAndMap();
};

void tst_CImageObject::initTestCase()
{
    // the delivery object belongs to the thread that makes it: this one
    QFunctionTransfer::instance();
    // The first test depends on this: with a callback already set, its first push would be
    // delivered instead of dropped.
    QVERIFY(!ztCallBackFunc::instance()->algorithmResultFunc());
}

// Runs before every test function and every data row, so the sizes and indexes checked below count
// from zero.
void tst_CImageObject::init()
{
    deliveredResults().clear();
}

void tst_CImageObject::pushWhileNoCallbackRegistered()
{
    auto buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 4, 4);
    CImageObject object(nullptr);
    object.setCameraImage(buffer.get());

    // runs while nothing is registered: dropped
    object.IPushResult(QVariantMap{{QStringLiteral("n"), 1}});
    // Lets the first delivery run while there is still no callback. Without this wait it could
    // still be queued at the registration below and arrive as well.
    QVERIFY(waitForDeliveries());
    QVERIFY(deliveredResults().isEmpty());

    // registered after the push but before the delivery runs: delivered
    object.IPushResult(QVariantMap{{QStringLiteral("n"), 2}});
    recordAlgorithmResults();
    // Registering alone delivers nothing; the queued push needs the event loop, which the next
    // line runs.
    QVERIFY(deliveredResults().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), 1, 10000);
    QCOMPARE(deliveredResults().at(0).key, QStringLiteral("cam1"));
    QCOMPARE(published(deliveredResults().at(0).result), withFrame({{QStringLiteral("n"), 2}}, *buffer));
    // Waits once more, so that a second delivery, or a late one of the first map, would show in
    // the size.
    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), 1);
}

void tst_CImageObject::withoutPixels_data()
{
    QTest::addColumn<bool>("attach");
    QTest::addColumn<bool>("allocateImage");

    // Without attaching, the buffer is never seen by the object, so allocating pixels for that
    // case would add nothing.
    QTest::newRow("no buffer") << false << false;
    QTest::newRow("buffer before its first frame") << true << false;
    QTest::newRow("buffer of pixel format None") << true << true;
}

void tst_CImageObject::withoutPixels()
{
    QFETCH(bool, attach);
    QFETCH(bool, allocateImage);

    std::unique_ptr<ztCameraImage> buffer =
        allocateImage ? makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::None, 8, 8)
                      : std::unique_ptr<ztCameraImage>(new ztCameraImage);
    // Checks the fixture itself: a new ztCameraImage has no image yet, while the one of format
    // None has an image that must still count as no pixels.
    QCOMPARE(buffer->image != nullptr, allocateImage);
    CImageObject object(nullptr);
    if (attach)
        QVERIFY(object.setCameraImage(buffer.get()));

    QCOMPARE(object.IGetFormat(), 0);
    // The value -7 can be no real size, so finding it again after the call proves that a null
    // return leaves all four outputs untouched.
    int width = -7, height = -7, bitsPerPixel = -7, bytesPerLine = -7;
    QCOMPARE(object.IGetImageData(width, height, bitsPerPixel, bytesPerLine), nullptr);
    QCOMPARE(width, -7);
    QCOMPARE(height, -7);
    QCOMPARE(bitsPerPixel, -7);
    QCOMPARE(bytesPerLine, -7);
    QVERIFY(object.IGetImage().isNull());
}

// Rows are padded to a multiple of four bytes and the division drops the remainder. Ten GRAY8
// pixels take 12 bytes, and 12 * 8 / 10 gives 9; five RGB24 pixels take 15 bytes, padded to 16,
// and 16 * 8 / 5 gives 25.
void tst_CImageObject::passThrough_data()
{
    QTest::addColumn<int>("pixelFormat");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("imageFormat");
    QTest::addColumn<int>("bytesPerLine");
    QTest::addColumn<int>("bitsPerPixel");

    // bitsPerPixel counts the row padding: bytesPerLine * 8 / width
    QTest::newRow("GRAY8, padded rows") << int(PixelFormat::GRAY8) << 10 << 3 << int(QImage::Format_Indexed8) << 12 << 9;
    QTest::newRow("GRAY8") << int(PixelFormat::GRAY8) << 16 << 2 << int(QImage::Format_Indexed8) << 16 << 8;
    QTest::newRow("RGB24") << int(PixelFormat::RGB24) << 5 << 3 << int(QImage::Format_RGB888) << 16 << 25;
    QTest::newRow("BGR24") << int(PixelFormat::BGR24) << 4 << 2 << int(QImage::Format_RGB888) << 12 << 24;
    QTest::newRow("RGB32") << int(PixelFormat::RGB32) << 4 << 2 << int(QImage::Format_RGB32) << 16 << 32;
    QTest::newRow("BGR32") << int(PixelFormat::BGR32) << 3 << 2 << int(QImage::Format_RGB32) << 12 << 32;
    QTest::newRow("GRAY16") << int(PixelFormat::GRAY16) << 3 << 2 << int(QImage::Format_RGB555) << 8 << 21;
    QTest::newRow("RGB48") << int(PixelFormat::RGB48) << 2 << 2 << int(QImage::Format_ARGB32) << 8 << 32;
}

void tst_CImageObject::passThrough()
{
    QFETCH(int, pixelFormat);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, imageFormat);
    QFETCH(int, bytesPerLine);
    QFETCH(int, bitsPerPixel);

    // Letters outside ASCII show that the key passes without loss through a narrower encoding.
    const QString key = QStringLiteral("Kamera-\u00fc\u00df-2");
    auto buffer = makeTestCameraImage(key, pixelFormat, width, height, 5);
    buffer->variant = QVariant(QStringLiteral("lot 17"));
    buffer->timestamp = Q_INT64_C(1700000000123);
    CImageObject object(nullptr);
    object.setCameraImage(buffer.get());

    QCOMPARE(object.IGetFormat(), pixelFormat);
    QCOMPARE(object.IGetCameraKey(), key);
    // Compares addresses: the object hands out the buffer's own variant, not a copy, so the
    // pointer is good only as long as the buffer.
    QCOMPARE(object.IGetVariant(), &buffer->variant);
    QCOMPARE(*object.IGetVariant(), QVariant(QStringLiteral("lot 17")));
    QCOMPARE(object.IGetTimestamp(), Q_INT64_C(1700000000123));

    int w = -1, h = -1, bpp = -1, bpl = -1;
    // Has to come before IGetImage below. Once a second QImage shares the pixels, asking for
    // writable data makes a copy and the address check would fail.
    uchar* data = object.IGetImageData(w, h, bpp, bpl);
    QCOMPARE(w, width);
    QCOMPARE(h, height);
    QCOMPARE(bpl, bytesPerLine);
    QCOMPARE(bpp, bitsPerPixel);
    // nobody else holds the pixels, so this is the buffer's own memory
    QCOMPARE(static_cast<const uchar*>(data), buffer->image->constBits());

    const QImage shown = object.IGetImage();
    QCOMPARE(int(shown.format()), imageFormat);
    QCOMPARE(shown.size(), QSize(width, height));
    // constBits() does not detach, so equal addresses mean that the display image shares the
    // pixels with the buffer.
    QCOMPARE(shown.constBits(), buffer->image->constBits());
    if (shown.format() == QImage::Format_Indexed8) {
        QCOMPARE(shown.colorCount(), 256);
        // Indexed pixels are only numbers into the colour table; entry i must be the opaque grey
        // of level i for the image to show as grey.
        for (int i = 0; i < 256; ++i)
            QCOMPARE(shown.color(i), qRgba(i, i, i, 255));
    } else {
        QCOMPARE(shown.colorCount(), 0);
    }
}

void tst_CImageObject::imageDataCopiesWhileDisplayCopyLives()
{
    auto buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 2);
    CImageObject object(nullptr);
    object.setCameraImage(buffer.get());

    const QImage shown = object.IGetImage();
    // Adding 1 wraps from 255 to 0 in a uchar, so the value written below differs from this one
    // whatever the test image holds.
    const uchar before = shown.constBits()[0];
    int w = 0, h = 0, bpp = 0, bpl = 0;
    uchar* data = object.IGetImageData(w, h, bpp, bpl);
    QVERIFY(data);
    // The live display copy forces the detach: the writable pointer leads to fresh memory, which
    // now belongs to the buffer.
    QVERIFY(data != shown.constBits());
    data[0] = uchar(before + 1);

    // the display copy already handed out keeps the old pixels; new ones see the write
    QCOMPARE(shown.constBits()[0], before);
    QCOMPARE(object.IGetImage().constBits()[0], uchar(before + 1));
}

void tst_CImageObject::pushesFromWorkerArriveInOrderInHostThread()
{
    auto buffer = makeTestCameraImage(QStringLiteral("line-\u00e9"), PixelFormat::RGB24, 4, 4);
    // The worker borrows the buffer by reference, which holds because the join below comes before
    // the buffer goes out of scope.
    std::thread worker([&buffer]() {
        CImageObject object(nullptr);
        object.setCameraImage(buffer.get());
        object.IPushResult(QVariantMap{{QStringLiteral("seq"), 1}});
        object.IPushResult(QVariantMap{{QStringLiteral("seq"), 2}});
        object.setCameraImage(nullptr);
    });
    // This thread's event loop has not run yet, so both pushes are still waiting after the worker
    // and its CImageObject are gone.
    worker.join();

    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), 2, 10000);
    for (int i = 0; i < 2; ++i) {
        // Index i must carry seq i + 1: the first push arrives first, though both were queued
        // before either was delivered.
        const DeliveredResult& delivered = deliveredResults().at(i);
        QCOMPARE(delivered.key, QStringLiteral("line-\u00e9"));
        QCOMPARE(published(delivered.result), withFrame({{QStringLiteral("seq"), i + 1}}, *buffer));
        // The callback has to run in the application's thread, not in the worker that pushed.
        QCOMPARE(delivered.thread, QCoreApplication::instance()->thread());
    }
}

void tst_CImageObject::pushHoldsCopiesOfKeyAndMap()
{
    QVariantMap result{{QStringLiteral("verdict"), QStringLiteral("ok")}};
    QVariantMap expected;
    {
        auto buffer = makeTestCameraImage(QStringLiteral("cam7"), PixelFormat::GRAY8, 4, 4);
        // Built while the buffer still lives, because withFrame reads the buffer's frame entry.
        expected = withFrame(result, *buffer);
        CImageObject object(nullptr);
        object.setCameraImage(buffer.get());
        object.IPushResult(result);
        object.setCameraImage(nullptr);
    }
    // the buffer is gone and the map changed before the delivery runs
    result.insert(QStringLiteral("verdict"), QStringLiteral("changed"));

    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), 1, 10000);
    QCOMPARE(deliveredResults().at(0).key, QStringLiteral("cam7"));
    QCOMPARE(published(deliveredResults().at(0).result), expected);
}

// Makes a QCoreApplication without a GUI, whose thread and event loop the deliveries depend on.
QTEST_GUILESS_MAIN(tst_CImageObject)
#include "tst_cimageobject.moc"
