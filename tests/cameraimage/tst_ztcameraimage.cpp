#include "image/ztCameraImage.h"
#include "image/ztImageBufferPool.h"

#include "DisplayColour.h"
#include "FrameBuilder.h"
#include "PixelFormatInfo.h"

#include <QDateTime>
#include <QtTest>

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

// The image object's own allocation failing: this program's operator new
// throws once on request. Every delete that can receive its memory is
// replaced with it, so that the sanitizer sees matching pairs.
namespace {
// Per thread, so an allocation on another thread neither fails by mistake nor uses up the request.
thread_local bool failNextAllocation = false;
}

// Replaces the global operator new for the whole test program, libraries' C++ allocations that
// resolve to it included; unless a failure was requested it is plain malloc.
void* operator new(std::size_t size)
{
    // The flag is cleared before the throw, so one request fails one allocation and whatever
    // allocates while the exception is handled succeeds. The cleared flag also tells the test that
    // the failure really took place.
    if (failNextAllocation) {
        failNextAllocation = false;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory, while operator new must
    // return a usable pointer for size 0. Hence at least one byte is asked for.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Shares the flag with the throwing form, so the request is met whichever form is called first;
// here failure is reported by null because the function may not throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (failNextAllocation) {
        failNextAllocation = false;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

// The memory came from malloc, so it has to go back through free. A null pointer is fine, as free
// ignores it.
void operator delete(void* p) noexcept
{
    std::free(p);
}

// Compilers may call this sized form for ordinary delete expressions since C++14. The size is not
// needed, because free finds the block from the pointer alone.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

// Called by the language itself when a constructor throws after the nothrow operator new has
// delivered memory.
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

#if defined(__SANITIZE_ADDRESS__)
// One case asks for far more pixels than any machine has; without this the
// sanitizer would stop the program instead of letting malloc say no.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#elif defined(__SANITIZE_THREAD__)
// The thread sanitizer looks for a function of its own name, so the address sanitizer's one above
// would not reach it.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Everything a refused frame must leave as it was.
QByteArray snapshot(const ztCameraImage& img)
{
    // The timestamp is left out on purpose of the comparison: two images created at different
    // moments must give equal snapshots, since tests compare a refused image with a newly
    // constructed one.
    QByteArray s = "rows " + QByteArray::number(img.rowsFilled) + " key " + img.cameraKey
                   + " format " + QByteArray::number(img.format);
    // No image object and a null QImage are different states. The first gives "no image", the
    // second goes on and gives "0x0" with no bytes.
    if (!img.image)
        return s + " no image";
    s += " " + QByteArray::number(img.image->width()) + "x"
         + QByteArray::number(img.image->height()) + " ";
    // constBits does not detach, so taking a snapshot leaves any sharing with display copies as it
    // was. sizeInBytes counts the padding at the row ends, so a stray write there shows up too.
    return s + QByteArray(reinterpret_cast<const char*>(img.image->constBits()),
                          int(img.image->sizeInBytes()));
}

// Rows of a complete or partial image, checked against the pattern its
// bands were built with (each band's firstRow is its first image row).
int checkImageRows(const ztCameraImage& img, int firstRow, int rows, int bytes, int seed)
{
    // Rows start bytesPerLine apart, padding included, not width apart. The wide type keeps the
    // offset below from overflowing int.
    const qsizetype stride = img.image->bytesPerLine();
    // firstRow is used twice: to find the row in the image and to name the row of the pattern.
    // That only works for bands built with the image row they land on. The result is -1 when all
    // rows match, which is what callers compare with.
    return FrameBuilder::checkRows(img.image->constBits() + firstRow * stride, stride, rows,
                                   bytes, firstRow, seed);
}

} // namespace

class tst_ztCameraImage : public QObject
{
    Q_OBJECT

private slots:
    void firstFrameSetsIdentity();
    void formatTable_data();
    void formatTable();
    void swappedChannelsGiveSameImage_data();
    void swappedChannelsGiveSameImage();
    void assembly_data();
    void assembly();
    void laterFrameOfOtherGeometry_data();
    void laterFrameOfOtherGeometry();
    void bitsMatchFormat_data();
    void bitsMatchFormat();
    void imageData_data();
    void imageData();
    void nullImage_data();
    void nullImage();
    void imageObjectAllocationFails();
    void greyColorTable();
    void writesDoNotReachDisplayCopy();
    void displayOutlivesBuffer();
    void displayReadInAnotherThread_data();
    void displayReadInAnotherThread();
    void malformedFrame_data();
    void malformedFrame();
    void framesAtTheLimits_data();
    void framesAtTheLimits();
};

// The timestamp belongs to construction, while key, format and height are fixed by the first
// frame. Both halves are checked by changing the clock or the record in between.
void tst_ztCameraImage::firstFrameSetsIdentity()
{
    // The exact construction time can't be known, so it is enclosed between two readings. The
    // bounds are inclusive because all three may fall in the same millisecond.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ztCameraImage img;
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(img.timestamp >= before && img.timestamp <= after);
    QVERIFY(!img.image);
    QCOMPARE(img.rowsFilled, 0);
    QVERIFY(img.cameraKey.isEmpty());
    QCOMPARE(img.format, 0);
    QVERIFY(!img.variant.isValid());
    const qint64 created = img.timestamp;

    FrameBuilder frames;
    frames.record().key = QStringLiteral(u"Kamera_ü_相机");
    frames.record().height = 4;
    // Let the clock move on, so a stamp taken at the first frame would differ.
    while (QDateTime::currentMSecsSinceEpoch() <= after) {
    }
    QCOMPARE(img.appendFrame(frames.build(8, 2, 8, PixelFormat::GRAY8)), 0);
    // The key is held as UTF-8: "Kamera_" takes 7 bytes, ü two, the underscore one and the two
    // Chinese characters three each, 16 in all. A conversion through Latin-1 or the local encoding
    // would give other bytes.
    QCOMPARE(img.cameraKey, QByteArray::fromHex("4b616d6572615fc3bc5fe79bb8e69cba"));
    QCOMPARE(img.format, int(PixelFormat::GRAY8));
    QCOMPARE(img.timestamp, created);

    // Later frames take nothing from the record: key and height stay the first frame's.
    frames.record().key = QStringLiteral("other");
    frames.record().height = 40;
    // Two more lines complete the 4 rows set by the first frame. Had the record's new height of 40
    // been taken, the result would still be 0.
    QCOMPARE(img.appendFrame(frames.build(8, 2, 8, PixelFormat::GRAY8, 1, 2)), 1);
    QCOMPARE(img.cameraKey, QByteArray::fromHex("4b616d6572615fc3bc5fe79bb8e69cba"));
    QCOMPARE(img.format, int(PixelFormat::GRAY8));
    QCOMPARE(img.image->format(), QImage::Format_Indexed8);
    QCOMPARE(img.image->size(), QSize(8, 4));
}

// depth is that of the QImage, frameBits that of the frame sent. They differ for RGB48, where 48
// bits a pixel arrive and a 32-bit image holds them.
void tst_ztCameraImage::formatTable_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("imageFormat");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("frameBits");

    QTest::newRow("None") << 0 << int(QImage::Format_Invalid) << 0 << 8;
    QTest::newRow("GRAY8") << 1 << int(QImage::Format_Indexed8) << 8 << 8;
    QTest::newRow("RGB24") << 2 << int(QImage::Format_RGB888) << 24 << 24;
    QTest::newRow("RGB32") << 3 << int(QImage::Format_RGB32) << 32 << 32;
    // The 16-bit grey samples are put in a QImage format that merely has the right pixel size;
    // nothing here treats them as colours.
    QTest::newRow("GRAY16") << 4 << int(QImage::Format_RGB555) << 16 << 16;
    QTest::newRow("RGB48") << 5 << int(QImage::Format_ARGB32) << 32 << 48;
    // The codes between the two groups of known formats must map to the invalid format, as must
    // the values just outside the range below.
    for (int unused = 6; unused <= 10; ++unused)
        QTest::addRow("unused %d", unused) << unused << int(QImage::Format_Invalid) << 0 << 8;
    QTest::newRow("BGR24") << 11 << int(QImage::Format_RGB888) << 24 << 24;
    QTest::newRow("BGR32") << 12 << int(QImage::Format_RGB32) << 32 << 32;
    QTest::newRow("13") << 13 << int(QImage::Format_Invalid) << 0 << 8;
    QTest::newRow("-1") << -1 << int(QImage::Format_Invalid) << 0 << 8;
    QTest::newRow("255") << 255 << int(QImage::Format_Invalid) << 0 << 8;
}

void tst_ztCameraImage::formatTable()
{
    QFETCH(int, code);
    QFETCH(int, imageFormat);
    QFETCH(int, depth);
    QFETCH(int, frameBits);

    QCOMPARE(int(PixelFormatInfo::containerOf(code)), imageFormat);

    FrameBuilder frames;
    ztCameraImage img;
    QCOMPARE(img.appendFrame(frames.build(4, 2, frameBits, code)), 1);
    QCOMPARE(img.format, code);
    if (imageFormat == QImage::Format_Invalid) {
        QVERIFY(img.image && img.image->isNull());
    } else {
        QCOMPARE(int(img.image->format()), imageFormat);
        QCOMPARE(img.image->depth(), depth);
        QCOMPARE(img.image->size(), QSize(4, 2));
    }
}

void tst_ztCameraImage::swappedChannelsGiveSameImage_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("bits");

    QTest::newRow("RGB24 and BGR24") << int(PixelFormat::RGB24) << int(PixelFormat::BGR24) << 24;
    QTest::newRow("RGB32 and BGR32") << int(PixelFormat::RGB32) << int(PixelFormat::BGR32) << 32;
}

void tst_ztCameraImage::swappedChannelsGiveSameImage()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, bits);

    FrameBuilder frames;
    ztCameraImage a;
    ztCameraImage b;
    QCOMPARE(a.appendFrame(frames.build(5, 3, bits, first, 7)), 1);
    QCOMPARE(b.appendFrame(frames.build(5, 3, bits, second, 7)), 1);
    QCOMPARE(a.image->format(), b.image->format());
    QCOMPARE(a.image->bytesPerLine(), b.image->bytesPerLine());
    // Pixels are never reordered: only the format code tells the two apart.
    for (int y = 0; y < 3; ++y) {
        // Only the pixel bytes are compared. For 24 bits a row has 5 * 24 / 8 = 15 of them and the
        // image row 16; the last byte is padding that no frame delivers.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(a.image->constScanLine(y)), 5 * bits / 8),
                 QByteArray(reinterpret_cast<const char*>(b.image->constScanLine(y)), 5 * bits / 8));
    }
    // Checking one image against the pattern is enough, as the loop has shown the other to be
    // equal.
    QCOMPARE(checkImageRows(a, 0, 3, 5 * bits / 8, 7), -1);
    QCOMPARE(a.format, first);
    QCOMPARE(b.format, second);
}

// bands lists the lines of each frame sent, results what appendFrame must return for each of them,
// and height the final image height. The two lists need the same length.
void tst_ztCameraImage::assembly_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("recordHeight");
    QTest::addColumn<QList<int>>("bands");
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<int>("height");

    const int gray = PixelFormat::GRAY8;
    // Without a record height the image takes its height from the first frame's line count, so
    // that frame completes it.
    QTest::newRow("record height 0, one frame of 480 lines")
        << gray << 8 << 64 << 0 << QList<int>{480} << QList<int>{1} << 480;
    QTest::newRow("record height 960, bands of 240 lines")
        << gray << 8 << 64 << 960 << QList<int>{240, 240, 240, 240} << QList<int>{0, 0, 0, 1}
        << 960;
    // 90 + 30 lines are 20 more than fit: the second frame fills rows 90 to 99 and its other 20
    // lines are dropped, without the frame being refused.
    QTest::newRow("record height 100, 90 lines then 30")
        << gray << 8 << 32 << 100 << QList<int>{90, 30} << QList<int>{0, 1} << 100;
    // Rows are filled by count, so a gap in the camera's lines goes unnoticed. After three frames
    // 900 rows are filled, and the fourth gives its first 100 lines.
    QTest::newRow("record height 1000, 300 lines with 100 missing")
        << gray << 8 << 16 << 1000 << QList<int>{300, 300, 300, 300} << QList<int>{0, 0, 0, 1}
        << 1000;
    QTest::newRow("line scan, one line a frame")
        << gray << 8 << 64 << 6 << QList<int>{1, 1, 1, 1, 1, 1} << QList<int>{0, 0, 0, 0, 0, 1}
        << 6;
    // A first frame without lines still creates the image at full size and fixes its width and
    // format; it just fills no rows.
    QTest::newRow("a frame of no lines")
        << gray << 8 << 16 << 4 << QList<int>{0, 4} << QList<int>{0, 1} << 4;
    // Frame rows as long as image rows: the band goes in at once.
    QTest::newRow("RGB32 width 16, rows alike")
        << int(PixelFormat::RGB32) << 32 << 16 << 64 << QList<int>{16, 16, 16, 16}
        << QList<int>{0, 0, 0, 1} << 64;
    // 4 pixels of 3 bytes make 12, already a multiple of 4, so the image row has no padding even
    // though the pixels are 24 bits.
    QTest::newRow("RGB24 width 4, rows alike")
        << int(PixelFormat::RGB24) << 24 << 4 << 6 << QList<int>{3, 3} << QList<int>{0, 1} << 6;
    // Image rows padded to 4 bytes: row by row.
    QTest::newRow("RGB24 width 5, padded image rows")
        << int(PixelFormat::RGB24) << 24 << 5 << 6 << QList<int>{2, 2, 2} << QList<int>{0, 0, 1}
        << 6;
    // 10 bytes of pixels lie in an image row of 12, so one copy of the whole band would put every
    // row after the first at the wrong place.
    QTest::newRow("GRAY8 width 10, padded image rows")
        << gray << 8 << 10 << 8 << QList<int>{4, 4} << QList<int>{0, 1} << 8;
    QTest::newRow("GRAY16 width 3, padded image rows")
        << int(PixelFormat::GRAY16) << 16 << 3 << 0 << QList<int>{4} << QList<int>{1} << 4;
    // 6 bytes a pixel held in a 4-byte format: rows cut at the image's row.
    QTest::newRow("RGB48 width 5, rows cut")
        << int(PixelFormat::RGB48) << 48 << 5 << 4 << QList<int>{2, 2} << QList<int>{0, 1} << 4;
}

void tst_ztCameraImage::assembly()
{
    QFETCH(int, format);
    QFETCH(int, bits);
    QFETCH(int, width);
    QFETCH(int, recordHeight);
    QFETCH(QList<int>, bands);
    QFETCH(QList<int>, results);
    QFETCH(int, height);

    FrameBuilder frames;
    frames.record().height = recordHeight;
    ztCameraImage img;
    const int frameRow = FrameBuilder::rowLength(width, bits);
    // Counts the lines sent, including those beyond the image height, so it gives each band's
    // first row but not always the rows filled.
    int lines = 0;
    for (int i = 0; i < bands.size(); ++i) {
        const int filledBefore = img.rowsFilled;
        // Starts as a non-null pointer, so the check after the call proves that success resets it
        // to null and does not just leave it alone.
        const char* fault = "stale";
        // Each band has a seed of its own, so a band written over another one's rows can't pass as
        // the right one.
        QCOMPARE(img.appendFrame(frames.build(width, bands[i], bits, format, i + 1, lines), &fault),
                 results[i]);
        QVERIFY(!fault);
        QCOMPARE(img.image->size(), QSize(width, height));
        lines += bands[i];
        QCOMPARE(img.rowsFilled, qMin(lines, height));

        // What this frame added, which may be less than it brought: in the case of 90 then 30
        // lines it is 100 - 90 = 10.
        const int copied = img.rowsFilled - filledBefore;
        // The shorter row decides. RGB48 of width 5 brings 30 bytes for an image row of 20, so 20
        // are checked; GRAY8 of width 10 brings 10 for a row of 12, so the padding is left out.
        const int bytes = qMin(frameRow, img.image->bytesPerLine());
        QCOMPARE(checkImageRows(img, filledBefore, copied, bytes, i + 1), -1);
    }
    // Earlier bands are still in place once the image is complete.
    int row = 0;
    for (int i = 0; i < bands.size() && row < height; ++i) {
        // The last band may be cut: with four bands of 300 and a height of 1000, row is 900 at the
        // fourth and 100 rows remain to be checked.
        const int rows = qMin(bands[i], height - row);
        QCOMPARE(checkImageRows(img, row, rows, qMin(frameRow, img.image->bytesPerLine()), i + 1),
                 -1);
        row += rows;
    }
}

void tst_ztCameraImage::laterFrameOfOtherGeometry_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("reason");

    // The image is GRAY8, 16 wide. Every row claims pixels its buffer holds,
    // so only the comparison with the first frame can refuse it.
    QTest::newRow("wider") << 24 << 8 << int(PixelFormat::GRAY8)
                           << QByteArray("width differs from the image under assembly");
    QTest::newRow("narrower") << 8 << 8 << int(PixelFormat::GRAY8)
                              << QByteArray("width differs from the image under assembly");
    // This frame contradicts itself, with one byte a pixel for a two-byte format. That fault is
    // reported ahead of the difference from the image, though its format differs too.
    QTest::newRow("other format, rows alike")
        << 16 << 8 << int(PixelFormat::GRAY16)
        << QByteArray("bits per pixel do not match the pixel format");
    QTest::newRow("other format, same width")
        << 16 << 16 << int(PixelFormat::GRAY16)
        << QByteArray("pixel format differs from the image under assembly");
    // RGB24 and BGR24 share a QImage format, but here the image is GRAY8, so it is the differing
    // code that has to be reported.
    QTest::newRow("swapped channels") << 16 << 24 << int(PixelFormat::BGR24)
                                      << QByteArray("pixel format differs from the image under assembly");
}

// Refused, and the image stays as the first frame left it; the next frame
// that fits goes on with it.
void tst_ztCameraImage::laterFrameOfOtherGeometry()
{
    QFETCH(int, width);
    QFETCH(int, bits);
    QFETCH(int, format);
    QFETCH(QByteArray, reason);

    FrameBuilder frames;
    frames.record().height = 8;
    ztCameraImage img;
    QCOMPARE(img.appendFrame(frames.build(16, 4, 8, PixelFormat::GRAY8, 1, 0)), 0);
    const QByteArray before = snapshot(img);

    // The refused frame comes with a record of its own and the same height, so the record can't be
    // what sets it apart.
    FrameBuilder other;
    other.record().height = 8;
    const char* fault = nullptr;
    QCOMPARE(img.appendFrame(other.build(width, 4, bits, format, 2, 4), &fault), -1);
    QCOMPARE(QByteArray(fault), reason);
    QCOMPARE(snapshot(img), before);

    // The refused band claimed the same rows 4 to 7 with seed 2. Finding seed 3 there, and the
    // result 1 at 4 + 4 = 8 rows, shows that it neither filled rows nor moved the position.
    QCOMPARE(img.appendFrame(frames.build(16, 4, 8, PixelFormat::GRAY8, 3, 4), &fault), 1);
    QVERIFY(!fault);
    QCOMPARE(checkImageRows(img, 0, 4, 16, 1), -1);
    QCOMPARE(checkImageRows(img, 4, 4, 16, 3), -1);
}

void tst_ztCameraImage::bitsMatchFormat_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("refused");

    // Bytes a pixel count: fewer significant bits in the format's container pass.
    QTest::newRow("GRAY8, 8") << int(PixelFormat::GRAY8) << 8 << false;
    QTest::newRow("GRAY8, 1") << int(PixelFormat::GRAY8) << 1 << false;
    QTest::newRow("GRAY8, 16") << int(PixelFormat::GRAY8) << 16 << true;
    // 12 bits occupy two bytes, like the 16 of the format, so the layouts agree. 8 bits take one
    // byte and are refused below.
    QTest::newRow("GRAY16, 12") << int(PixelFormat::GRAY16) << 12 << false;
    QTest::newRow("GRAY16, 16") << int(PixelFormat::GRAY16) << 16 << false;
    QTest::newRow("GRAY16, 8") << int(PixelFormat::GRAY16) << 8 << true;
    QTest::newRow("RGB24, 24") << int(PixelFormat::RGB24) << 24 << false;
    QTest::newRow("BGR24, 32") << int(PixelFormat::BGR24) << 32 << true;
    QTest::newRow("RGB32, 32") << int(PixelFormat::RGB32) << 32 << false;
    QTest::newRow("RGB32, 8") << int(PixelFormat::RGB32) << 8 << true;
    QTest::newRow("BGR32, 24") << int(PixelFormat::BGR32) << 24 << true;
    QTest::newRow("RGB48, 48") << int(PixelFormat::RGB48) << 48 << false;
    // 64 bits is still within the permitted range, so the mismatch of 8 bytes against 6 is what
    // gets reported.
    QTest::newRow("RGB48, 64") << int(PixelFormat::RGB48) << 64 << true;
    // no layout to hold the pixels to: a null image, whatever the bits
    QTest::newRow("None, 8") << int(PixelFormat::None) << 8 << false;
    QTest::newRow("code 7, 32") << 7 << 32 << false;
}

// Pixels of 8 bits claimed as RGB32 would make an image four times the
// frame's size, three quarters of every row never written.
void tst_ztCameraImage::bitsMatchFormat()
{
    QFETCH(int, format);
    QFETCH(int, bits);
    QFETCH(bool, refused);

    FrameBuilder frames;
    CameraFrame* frame = frames.build(8, 4, bits, format, 5);
    const QByteArray reason = refused ? "bits per pixel do not match the pixel format" : "";
    // The static check and appendFrame must agree on the same frame, so a caller can test a frame
    // beforehand and get the same reason.
    QCOMPARE(QByteArray(ztCameraImage::frameFault(frame)), reason);

    ztCameraImage img;
    const char* fault = nullptr;
    QCOMPARE(img.appendFrame(frame, &fault), refused ? -1 : 1);
    QCOMPARE(QByteArray(fault), reason);
    // Equal snapshots mean untouched, which must hold exactly when the frame is refused. An
    // accepted None frame changes the snapshot too, since an image object now exists, even if it
    // is null.
    QCOMPARE(snapshot(img) == snapshot(ztCameraImage()), refused);
}

void tst_ztCameraImage::imageData_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bytesPerLine");
    QTest::addColumn<int>("bitsPerPixel");

    // bitsPerPixel counts the padding at the end of each row.
    QTest::newRow("GRAY8 width 10") << int(PixelFormat::GRAY8) << 8 << 10 << 12 << 9;
    QTest::newRow("GRAY8 width 12") << int(PixelFormat::GRAY8) << 8 << 12 << 12 << 8;
    // The expected values follow from bytesPerLine * 8 / width, rounded down: 16 * 8 / 5 = 25.6
    // gives 25. So this number can't be used to tell the format, nor to compute the row length
    // back.
    QTest::newRow("RGB24 width 5") << int(PixelFormat::RGB24) << 24 << 5 << 16 << 25;
    QTest::newRow("RGB32 width 3") << int(PixelFormat::RGB32) << 32 << 3 << 12 << 32;
    QTest::newRow("GRAY16 width 3") << int(PixelFormat::GRAY16) << 16 << 3 << 8 << 21;
    // 2 pixels bring 12 bytes, but the 32-bit image row holds 8; the numbers describe the image,
    // not the frame.
    QTest::newRow("RGB48 width 2") << int(PixelFormat::RGB48) << 48 << 2 << 8 << 32;
}

void tst_ztCameraImage::imageData()
{
    QFETCH(int, format);
    QFETCH(int, bits);
    QFETCH(int, width);
    QFETCH(int, bytesPerLine);
    QFETCH(int, bitsPerPixel);

    FrameBuilder frames;
    ztCameraImage img;
    QCOMPARE(img.appendFrame(frames.build(width, 3, bits, format, 5)), 1);

    // Impossible start values, so an output that ImageData forgot to set would fail the
    // comparisons.
    int w = -1, h = -1, bpp = -1, bpl = -1;
    const uchar* pixels = img.ImageData(w, h, bpp, bpl);
    QCOMPARE(w, width);
    QCOMPARE(h, 3);
    QCOMPARE(bpl, bytesPerLine);
    QCOMPARE(bpp, bitsPerPixel);
    // No display copy alive: the algorithm sees the buffer's own pixels.
    QCOMPARE(pixels, img.image->constBits());
    const int bytes = qMin(FrameBuilder::rowLength(width, bits), bpl);
    QCOMPARE(FrameBuilder::checkRows(pixels, bpl, 3, bytes, 0, 5), -1);
}

void tst_ztCameraImage::nullImage_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("recordHeight");

    const int gray = PixelFormat::GRAY8;
    QTest::newRow("None") << int(PixelFormat::None) << 8 << 4 << 0;
    QTest::newRow("unused code 7") << 7 << 8 << 4 << 4;
    QTest::newRow("unknown code 99") << 99 << 8 << 4 << 0;
    QTest::newRow("width 0") << gray << 0 << 4 << 0;
    QTest::newRow("no lines, no record height") << gray << 8 << 0 << 0;
    // A row of 2^28 pixels of 8 bits is 2^31 bits, one more than an int can hold. The frame has no
    // lines, so it needs no pixel memory; the height of 1 comes from the record.
    QTest::newRow("wider than QImage holds") << gray << 0x10000000 << 0 << 1;
    // 2^25 × 2^30 bytes: Qt accepts the size, malloc refuses it.
    QTest::newRow("pixels cannot be allocated") << gray << 0x2000000 << 0 << 0x40000000;
}

void tst_ztCameraImage::nullImage()
{
    QFETCH(int, format);
    QFETCH(int, width);
    QFETCH(int, lines);
    QFETCH(int, recordHeight);

    FrameBuilder frames;
    frames.record().height = recordHeight;
    ztCameraImage img;
    const char* fault = "stale";
    // An image that can't be made still counts as complete, with no fault, and no further frames
    // are waited for. The result 1 alone thus does not promise pixels.
    QCOMPARE(img.appendFrame(frames.build(width, lines, 8, format), &fault), 1);
    QVERIFY(!fault);
    QVERIFY(img.image);
    QVERIFY(img.image->isNull());
    // Stays 0 even for the rows that bring 4 lines, because there is nowhere to copy them.
    QCOMPARE(img.rowsFilled, 0);
    QCOMPARE(img.format, format);
    QCOMPARE(img.cameraKey, QByteArray("cam"));

    // On a null image ImageData returns null and must not touch its outputs, so callers have to
    // check the pointer before using the numbers.
    int w = -7, h = -7, bpp = -7, bpl = -7;
    QVERIFY(!img.ImageData(w, h, bpp, bpl));
    QCOMPARE(w, -7);
    QCOMPARE(h, -7);
    QCOMPARE(bpp, -7);
    QCOMPARE(bpl, -7);
    QVERIFY(img.displayImage().isNull());
}

void tst_ztCameraImage::imageObjectAllocationFails()
{
    FrameBuilder frames;
    ztCameraImage img;
    // Built before the flag is set, because an allocation made while building the frame could use
    // up the request.
    CameraFrame* frame = frames.build(16, 4, 8, PixelFormat::GRAY8, 3);
    const char* fault = "stale";
    failNextAllocation = true;
    const int result = img.appendFrame(frame, &fault);
    // Read and reset straight after the call, before any check macro runs: had appendFrame
    // allocated nothing, the flag would otherwise strike in unrelated code.
    const bool thrown = !failNextAllocation;
    failNextAllocation = false;
    QVERIFY(thrown);
    // -1 with a null fault means that the frame was good but memory ran out, which a caller can
    // tell from a malformed frame. The exception itself must not leave appendFrame.
    QCOMPARE(result, -1);
    QVERIFY(!fault); // the frame was sound
    QCOMPARE(snapshot(img), snapshot(ztCameraImage()));

    // The failed attempt left nothing behind, so the very same frame can be given again and
    // completes the image.
    QCOMPARE(img.appendFrame(frame), 1);
    QCOMPARE(checkImageRows(img, 0, 4, 16, 3), -1);
}

void tst_ztCameraImage::greyColorTable()
{
    FrameBuilder frames;
    QVector<QRgb> expected(256);
    for (int i = 0; i < 256; ++i)
        expected[i] = qRgba(i, i, i, 255);

    // Set on the buffer's image itself when it is complete, so the worker's
    // view has it whether or not a display was made, and copies carry it.
    ztCameraImage gray;
    QCOMPARE(gray.appendFrame(frames.build(8, 1, 8, PixelFormat::GRAY8), 2, "gray", nullptr), 0);
    // The table is not there yet while the image is incomplete; it comes with the last row.
    QCOMPARE(gray.image->colorCount(), 0);
    QCOMPARE(gray.appendFrame(frames.build(8, 1, 8, PixelFormat::GRAY8), 2, "gray", nullptr), 1);
    QCOMPARE(gray.image->colorTable(), expected);
    {
        const QImage display = gray.displayImage();
        QCOMPARE(display.colorTable(), expected);
        // Shared pixels show that displayImage set no table on its copy, since changing a shared
        // QImage makes it detach and duplicate the pixels.
        QCOMPARE(display.constBits(), gray.image->constBits());
    }

    // A table already there is left alone.
    const QVector<QRgb> custom(256, qRgb(255, 0, 0));
    // The display copy ended with its scope, so this changes the buffer's image without a copy of
    // the pixels being made first.
    gray.image->setColorTable(custom);
    QCOMPARE(gray.displayImage().colorTable(), custom);
    QCOMPARE(gray.image->colorTable(), custom);

    ztCameraImage rgb;
    QCOMPARE(rgb.appendFrame(frames.build(8, 2, 32, PixelFormat::RGB32)), 1);
    QCOMPARE(rgb.displayImage().colorCount(), 0);
}

void tst_ztCameraImage::writesDoNotReachDisplayCopy()
{
    FrameBuilder frames;
    ztCameraImage img;
    QCOMPARE(img.appendFrame(frames.build(16, 4, 8, PixelFormat::GRAY8, 9)), 1);

    const QImage display = img.displayImage();
    // At first no pixels are copied: both images refer to the same memory, and a copy is made only
    // when the writer asks for write access.
    QCOMPARE(display.constBits(), img.image->constBits());

    int w = 0, h = 0, bpp = 0, bpl = 0;
    // With the display alive this call has to detach the buffer's image. The pointer handed out is
    // for writing, so sharing it would change the picture while it is shown.
    uchar* pixels = img.ImageData(w, h, bpp, bpl);
    QVERIFY(pixels);
    QVERIFY(pixels != display.constBits());
    // The buffer's own copy holds the same pixels.
    QCOMPARE(FrameBuilder::checkRows(pixels, bpl, 4, 16, 0, 9), -1);

    const uchar first = display.constBits()[0];
    // The complement differs from the old value whatever that was, so the write can't go
    // unnoticed.
    pixels[0] = uchar(~first);
    // With rows of 16 bytes this is offset 63, the last pixel. Together with the first one it
    // covers both ends of the memory.
    pixels[bpl * 3 + 15] ^= 0xFF;
    QCOMPARE(display.constBits()[0], first);
    QCOMPARE(FrameBuilder::checkRows(display.constBits(), display.bytesPerLine(), 4, 16, 0, 9), -1);
    QCOMPARE(img.image->constBits()[0], uchar(~first));

    // Now unshared: the pointer stays.
    QCOMPARE(img.ImageData(w, h, bpp, bpl), pixels);
}

// A display copy keeps its pixels after the buffer is gone, and the image
// memory pool gives them to no other image until the copy is gone too. The
// writer's own copy under a live display comes from the pool as well.
void tst_ztCameraImage::displayOutlivesBuffer()
{
    ztImageBufferPool* memory = ztImageBufferPool::instance();
    memory->attachIntake(4);
    // The pool may have been used before, so the checks below look at differences from these
    // counters and not at absolute values.
    const ztImageBufferPool::Counters start = memory->counters();
    FrameBuilder frames;
    QImage display;
    const uchar* first = nullptr;
    {
        ztCameraImage img;
        QCOMPARE(img.appendFrame(frames.build(48, 6, 8, PixelFormat::GRAY8, 5)), 1);
        display = img.displayImage();
        // Kept after the image is gone, but only as an address to compare with; the pixels are
        // read through display.
        first = img.image->constBits();
        int w = 0, h = 0, bpp = 0, bpl = 0;
        uchar* own = img.ImageData(w, h, bpp, bpl);
        QVERIFY(own != first);
        own[0] ^= 0xFF;
        // Two blocks are out: the one the display still holds and the writer's own copy, made when
        // ImageData detached.
        QCOMPARE(memory->counters().inUse - start.inUse, uint64_t(2));
    }
    QCOMPARE(display.constBits(), first);
    QCOMPARE(FrameBuilder::checkRows(display.constBits(), display.bytesPerLine(), 6, 48, 0, 5), -1);
    {
        ztCameraImage next;
        QCOMPARE(next.appendFrame(frames.build(48, 6, 8, PixelFormat::GRAY8, 6)), 1);
        // The display still refers to the first block, so the pool must not hand it out; the free
        // one is the writer's copy from the block above.
        QVERIFY(next.image->constBits() != first);
        QCOMPARE(FrameBuilder::checkRows(display.constBits(), display.bytesPerLine(), 6, 48, 0, 5), -1);
    }
    // Drops the last reference to the first block, which only now returns to the pool.
    display = QImage();
    {
        ztCameraImage third;
        QCOMPARE(third.appendFrame(frames.build(48, 6, 8, PixelFormat::GRAY8, 7)), 1);
        // the display's block was given back last, so it is taken first
        QCOMPARE(third.image->constBits(), first);
    }
    const ztImageBufferPool::Counters end = memory->counters();
    // Four blocks were needed in all. The first image and the writer's copy were newly allocated,
    // next took over the writer's copy and third the display's block, hence two allocated and two
    // reused.
    QCOMPARE(end.allocated - start.allocated, uint64_t(2));
    QCOMPARE(end.reused - start.reused, uint64_t(2));
    QCOMPARE(end.inUse, start.inUse);
    // Pairs with attachIntake above and comes after the last look at the counters.
    memory->detachIntake();
}

void tst_ztCameraImage::displayReadInAnotherThread_data()
{
    QTest::addColumn<int>("pixelFormat");
    QTest::addColumn<bool>("inColours");
    QTest::addColumn<QString>("expected");
    // what the host's thread tells of pixel (5, 3) of a 64 x 8 frame of seed 1
    const auto byte = [](int b) { return int(FrameBuilder::patternByte(3, b, 1)); };
    // zthost's snapshots: the high byte of each pixel, read by the hosts' kit
    QTest::newRow("GRAY16 in colours") << int(PixelFormat::GRAY16) << true << QString::number(byte(11));
    // ztviewer's pixel under the pointer
    QTest::newRow("GRAY16 pixel value") << int(PixelFormat::GRAY16) << false
                                        << QString::number(byte(10) | byte(11) << 8);
    QTest::newRow("GRAY8 pixel value") << int(PixelFormat::GRAY8) << false << QString::number(byte(5));
}

// A host's thread reads a display's pixels through the hosts' kit, as
// zthost's snapshot writer does, and drops its copy first; the image's last
// copy goes in the intake's thread, and the next image is assembled into the
// same block. Only QImage's reference count orders those reads before the
// new pixels, so in ThreadSanitizer builds the kit must mark its reads, or
// the sanitizer stops this program at the next image's copy. Elsewhere it
// shows that the host read the pixels of its own image.
void tst_ztCameraImage::displayReadInAnotherThread()
{
    QFETCH(int, pixelFormat);
    QFETCH(bool, inColours);
    QFETCH(QString, expected);

    ztImageBufferPool* memory = ztImageBufferPool::instance();
    memory->attachIntake(2);
    FrameBuilder frames;
    const int bits = PixelFormatInfo::bitsPerPixelOf(pixelFormat);
    {
        // two at once: a size asked for again, whose blocks the pool keeps
        ztCameraImage a;
        ztCameraImage b;
        QCOMPARE(a.appendFrame(frames.build(64, 8, bits, pixelFormat, 0)), 1);
        QCOMPARE(b.appendFrame(frames.build(64, 8, bits, pixelFormat, 0)), 1);
    }
    auto shown = std::make_unique<ztCameraImage>();
    QCOMPARE(shown->appendFrame(frames.build(64, 8, bits, pixelFormat, 1)), 1);
    const uchar* block = shown->image->constBits();

    QString told;
    std::thread host([display = shown->displayImage(), pixelFormat, inColours, &told]() mutable {
        if (inColours)
            told = QString::number(qRed(DisplayColour::toRgb32(display, pixelFormat).pixel(5, 3)));
        else
            told = DisplayColour::pixelText(display, pixelFormat, 5, 3);
        display = QImage();
    });
    // Nothing the sanitizer sees tells this thread that the host is done:
    // only the reference count, as between the snapshot writer and the
    // host's thread that dropped the last copy.
    QTRY_VERIFY_WITH_TIMEOUT(shown->image->isDetached(), 5000);
    shown.reset();
    {
        ztCameraImage next;
        QCOMPARE(next.appendFrame(frames.build(64, 8, bits, pixelFormat, 2)), 1);
        QCOMPARE(next.image->constBits(), block);
    }
    host.join();
    QCOMPARE(told, expected);
    memory->detachIntake();
}

void tst_ztCameraImage::malformedFrame_data()
{
    QTest::addColumn<bool>("nullFrame");
    QTest::addColumn<bool>("noRecord");
    QTest::addColumn<bool>("noPixels");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("reason");

    // The sound frame each row changes: 16 × 4 GRAY8, 64 bytes of pixels.
    QTest::newRow("null frame") << true << false << false << 16 << 4 << 8 << QByteArray("no frame");
    QTest::newRow("no record") << false << true << false << 16 << 4 << 8 << QByteArray("no record");
    QTest::newRow("no pixels") << false << false << true << 16 << 4 << 8
                               << QByteArray("no pixel data");
    // Lines without a pixel pointer are refused even where a width of 0 means that no byte would
    // be read. With no lines the null pointer passes, as framesAtTheLimits shows.
    QTest::newRow("no pixels, width 0") << false << false << true << 0 << 4 << 8
                                        << QByteArray("no pixel data");
    QTest::newRow("width -1") << false << false << false << -1 << 4 << 8
                              << QByteArray("negative width");
    QTest::newRow("width INT_MIN") << false << false << false << INT_MIN << 4 << 8
                                   << QByteArray("negative width");
    QTest::newRow("lines -1") << false << false << false << 16 << -1 << 8
                              << QByteArray("negative line count");
    QTest::newRow("lines INT_MIN") << false << false << false << 16 << INT_MIN << 8
                                   << QByteArray("negative line count");
    QTest::newRow("0 bits") << false << false << false << 16 << 4 << 0
                            << QByteArray("bits per pixel out of range");
    QTest::newRow("-8 bits") << false << false << false << 16 << 4 << -8
                             << QByteArray("bits per pixel out of range");
    // One above the limit: 64 is used in other rows and is not reported as out of range.
    QTest::newRow("65 bits") << false << false << false << 16 << 4 << 65
                             << QByteArray("bits per pixel out of range");
    QTest::newRow("INT_MAX bits") << false << false << false << 16 << 4 << INT_MAX
                                  << QByteArray("bits per pixel out of range");
    // 2^30 * 4 is 2^32, which would wrap to 0 in 32 bits and make the row look empty. The overflow
    // is also reported ahead of the 32 bits not matching GRAY8.
    QTest::newRow("row 0x40000000 × 4 bytes") << false << false << false << 0x40000000 << 4 << 32
                                              << QByteArray("row length overflows");
    // 2^28 * 8 is 2^31, the smallest row length that no longer fits an int.
    QTest::newRow("row 0x10000000 × 8 bytes") << false << false << false << 0x10000000 << 1 << 64
                                              << QByteArray("row length overflows");
    QTest::newRow("row INT_MAX × 2 bytes") << false << false << false << INT_MAX << 1 << 16
                                           << QByteArray("row length overflows");
    // 2^16 * 2^15 is 2^31: each row fits an int, but the band as a whole exceeds it by one.
    QTest::newRow("band 0x8000 lines × 0x10000") << false << false << false << 0x10000 << 0x8000
                                                 << 8 << QByteArray("band size overflows");
    QTest::newRow("band INT_MAX lines × 2") << false << false << false << 2 << INT_MAX << 8
                                            << QByteArray("band size overflows");
    // Fixes the order of the checks: the sizes are judged before the pixel pointer, so the
    // overflow is the reason given.
    QTest::newRow("band overflow without pixels") << false << false << true << 0x10000 << 0x8000
                                                  << 8 << QByteArray("band size overflows");
}

void tst_ztCameraImage::malformedFrame()
{
    QFETCH(bool, nullFrame);
    QFETCH(bool, noRecord);
    QFETCH(bool, noPixels);
    QFETCH(int, width);
    QFETCH(int, lines);
    QFETCH(int, bits);
    QFETCH(QByteArray, reason);

    FrameBuilder good;
    // A height of 12 keeps the image unfinished after both sound bands of 4 lines, so it can be
    // seen to go on after the refusals.
    good.record().height = 12;
    ztCameraImage started;
    QCOMPARE(started.appendFrame(good.build(16, 4, 8, PixelFormat::GRAY8, 1, 0)), 0);
    const QByteArray before = snapshot(started);

    // Built sound with a 64-byte buffer, then spoilt: a reader that believed
    // the spoilt fields would run past the buffer.
    FrameBuilder bad;
    bad.record().height = 12;
    CameraFrame* frame = bad.build(16, 4, 8, PixelFormat::GRAY8, 2, 4);
    // Written after build, so the buffer keeps its 64 bytes while the fields claim something else.
    frame->width = width;
    frame->lines = lines;
    frame->bitsPerPixel = bits;
    if (noRecord)
        frame->record = nullptr;
    if (noPixels)
        frame->data = nullptr;
    if (nullFrame)
        frame = nullptr;

    QCOMPARE(QByteArray(ztCameraImage::frameFault(frame)), reason);

    ztCameraImage fresh;
    const char* fault = nullptr;
    // Refused as a first frame, it must not fix key, format or size either, or the next sound
    // frame would be compared with the bad one.
    QCOMPARE(fresh.appendFrame(frame, &fault), -1);
    QCOMPARE(QByteArray(fault), reason);
    QCOMPARE(snapshot(fresh), snapshot(ztCameraImage()));

    // Cleared so that the reason found afterwards is known to come from this call and not from the
    // one on the fresh image.
    fault = nullptr;
    QCOMPARE(started.appendFrame(frame, &fault), -1);
    QCOMPARE(QByteArray(fault), reason);
    QCOMPARE(snapshot(started), before);
    // The fault pointer is optional: without it the refusal must work the same way.
    QCOMPARE(started.appendFrame(frame), -1);
    QCOMPARE(snapshot(started), before);

    // The next sound frame goes on as if the bad one had not come.
    QCOMPARE(started.appendFrame(good.build(16, 4, 8, PixelFormat::GRAY8, 3, 4), &fault), 0);
    QVERIFY(!fault);
    QCOMPARE(started.rowsFilled, 8);
    QCOMPARE(checkImageRows(started, 0, 4, 16, 1), -1);
    QCOMPARE(checkImageRows(started, 4, 4, 16, 3), -1);

    QCOMPARE(fresh.appendFrame(good.frame()), 0);
    QCOMPARE(fresh.image->size(), QSize(16, 12));
    QCOMPARE(fresh.rowsFilled, 4);
    // This frame was built for row 4 but is the first one here, so it lands at row 0 holding the
    // pattern of row 4. checkImageRows takes both rows to be the same, so the pattern is checked
    // directly.
    QCOMPARE(FrameBuilder::checkRows(fresh.image->constBits(), 16, 4, 16, 4, 3), -1);
}

void tst_ztCameraImage::framesAtTheLimits_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("noPixels");
    QTest::addColumn<int>("recordHeight");
    QTest::addColumn<int>("result");

    QTest::newRow("48 bits a pixel, rows cut") << int(PixelFormat::RGB48) << 2 << 4 << 48 << false
                                               << 0 << 1;
    QTest::newRow("1 bit a pixel") << int(PixelFormat::GRAY8) << 10 << 2 << 1 << false << 0 << 1;
    QTest::newRow("12 bits a pixel") << int(PixelFormat::GRAY16) << 5 << 2 << 12 << false << 0 << 1;
    // The counterpart of the refused null pixel pointer: without lines nothing would be read. The
    // record's height of 4 still leaves the image incomplete.
    QTest::newRow("no lines, no pixels") << int(PixelFormat::GRAY8) << 16 << 0 << 8 << true << 4
                                         << 0;
    // The longest row an int can state, and with 0 lines the band is 0 bytes, so neither overflow
    // check may refuse it. With no height from the record either, the frame counts as complete.
    QTest::newRow("row of INT_MAX bytes, no lines")
        << int(PixelFormat::GRAY8) << INT_MAX << 0 << 8 << false << 0 << 1;
}

void tst_ztCameraImage::framesAtTheLimits()
{
    QFETCH(int, format);
    QFETCH(int, width);
    QFETCH(int, lines);
    QFETCH(int, bits);
    QFETCH(bool, noPixels);
    QFETCH(int, recordHeight);
    QFETCH(int, result);

    FrameBuilder frames;
    frames.record().height = recordHeight;
    CameraFrame* frame = frames.build(width, lines, bits, format, 4);
    QVERIFY(frame);
    if (noPixels)
        frame->data = nullptr;
    QVERIFY(!ztCameraImage::frameFault(frame));

    ztCameraImage img;
    const char* fault = "stale";
    QCOMPARE(img.appendFrame(frame, &fault), result);
    QVERIFY(!fault);
    // Holds for these rows because no record height cuts the lines off.
    QCOMPARE(img.rowsFilled, lines);
    // Without lines there is nothing to compare, and the image may be null, so its row length is
    // of no use.
    if (lines > 0) {
        const int bytes = qMin(FrameBuilder::rowLength(width, bits), img.image->bytesPerLine());
        QCOMPARE(checkImageRows(img, 0, lines, bytes, 4), -1);
    }
}

// Runs the tests without creating an application object, as none of them needs an event loop. The
// moc file is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_APPLESS_MAIN(tst_ztCameraImage)

#include "tst_ztcameraimage.moc"
