/*
 * Drives an image archive through start(), tapped() and finish(), then compares the files on disk,
 * the counts and the paths told to the callback with what was handed in. The archive saves on a
 * thread of its own, so the tests look at any of these only after finish() has returned. Each of
 * these tests has its own temporary folder and archive, so no files or counts carry over. The last
 * test needs no archive and checks the naming of files by itself.
 */
#include "CImageArchive.h"
#include "PatternImage.h"

#include <QDir>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

// The archive of NG images: lossless PNG in true colour and full depth,
// every Nth OK image, the size limit with the oldest removed first, the
// history told of each file.
class tst_ImageArchive : public QObject
{
    Q_OBJECT

private slots:
    void keepsEveryBitInTrueColour_data();
    void keepsEveryBitInTrueColour();
    void ngAndEveryNthOk();
    void oldestRemovedForTheLimit();
    void safeFileNames();
};

namespace {

// The camera is the same for all images, so the tests can tell their files by the ending, such as
// "-side-42.png".
CImageTap::Image imageOf(int format, const QImage& pixels, int64_t number, const QString& verdict)
{
    CImageTap::Image image;
    image.camera = QStringLiteral("side");
    image.pixels = pixels;
    image.format = format;
    image.number = number;
    image.verdict = verdict;
    return image;
}

struct Attached
{
    QList<QPair<int64_t, QString>> files; // number, path; the archive's thread writes, the test reads after finish()
};

// Names a folder that does not exist yet: the archive has to create it, except where a test makes
// it first to put a file there. The options not set here keep their defaults.
CImageArchive::Options optionsIn(const QTemporaryDir& dir)
{
    CImageArchive::Options options;
    options.folder = dir.filePath(QStringLiteral("images"));
    return options;
}

} // namespace

void tst_ImageArchive::keepsEveryBitInTrueColour_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("readAs"); // QImage::Format of the PNG read back: grey stays grey, of its depth
    QTest::newRow("GRAY8") << int(PixelFormat::GRAY8) << int(QImage::Format_Grayscale8);
    QTest::newRow("GRAY16") << int(PixelFormat::GRAY16) << int(QImage::Format_Grayscale16);
    // PNG without an alpha channel is read by Qt as RGB32, whatever the byte order or pixel size
    // was. An alpha format here would mean that the fourth byte of the 32-bit images had been
    // stored as transparency.
    QTest::newRow("RGB24") << int(PixelFormat::RGB24) << int(QImage::Format_RGB32);
    QTest::newRow("BGR24") << int(PixelFormat::BGR24) << int(QImage::Format_RGB32);
    QTest::newRow("RGB32") << int(PixelFormat::RGB32) << int(QImage::Format_RGB32);
    QTest::newRow("BGR32") << int(PixelFormat::BGR32) << int(QImage::Format_RGB32);
}

void tst_ImageArchive::keepsEveryBitInTrueColour()
{
    QFETCH(int, format);
    QFETCH(int, readAs);
    QTemporaryDir dir;
    CImageArchive archive;
    Attached attached;
    QString error;
    QVERIFY(archive.start(optionsIn(dir), [&attached](const QString&, int64_t number, const QString& path) {
        attached.files.append({number, path});
    }, &error));
    // An odd width, so that rows aligned to 4 bytes end in padding: 53 bytes become 56 in GRAY8
    // and 159 become 160 in the 24-bit formats. Padding taken for pixels would show up in the
    // comparison below.
    const QImage pixels = patternImage(format, 53, 31, true, 7);
    archive.tapped(imageOf(format, pixels, 42, QStringLiteral("NG")));
    archive.finish();
    QCOMPARE(archive.counts().saved, int64_t(1));
    QCOMPARE(attached.files.size(), 1);
    QCOMPARE(attached.files.first().first, int64_t(42));
    const QString path = attached.files.first().second;
    QVERIFY(path.startsWith(dir.filePath(QStringLiteral("images/"))));
    QVERIFY(path.endsWith(QStringLiteral("-side-42.png")));
    const QImage png(path);
    QVERIFY(!png.isNull());
    QCOMPARE(png.size(), pixels.size());
    // Checked before the pixels: a 16-bit image reduced to 8 bits fails here, and the GRAY16 case
    // below reads the scan line as 16-bit values.
    QCOMPARE(int(png.format()), readAs);
    // every pixel as the camera sent it
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* in = pixels.constScanLine(y);
        for (int x = 0; x < pixels.width(); ++x) {
            switch (format) {
            case PixelFormat::GRAY8:
                QCOMPARE(qGray(png.pixel(x, y)), int(in[x]));
                break;
            case PixelFormat::GRAY16: {
                // Puts the camera's two bytes together with the low one first: 0x34 followed by
                // 0x12 gives 0x1234.
                const quint16 expected = quint16(in[2 * x] | (in[2 * x + 1] << 8));
                QCOMPARE(reinterpret_cast<const quint16*>(png.constScanLine(y))[x], expected);
                break;
            }
            default: {
                const int size = format == PixelFormat::RGB24 || format == PixelFormat::BGR24 ? 3 : 4;
                const uchar* p = in + size * x;
                const bool rgb = format == PixelFormat::RGB24 || format == PixelFormat::RGB32;
                // Brings both channel orders to red, green, blue: BGR bytes 10, 20, 30 are
                // expected as qRgb(30, 20, 10). The mask drops the top byte, which holds no camera
                // data.
                QCOMPARE(png.pixel(x, y) & 0xffffff, qRgb(rgb ? p[0] : p[2], p[1], rgb ? p[2] : p[0]) & 0xffffff);
            }
            }
        }
    }
    // No file with the ending .part may be left once finish() has returned.
    QVERIFY(QDir(dir.filePath(QStringLiteral("images"))).entryList({QStringLiteral("*.part")}).isEmpty());
}

void tst_ImageArchive::ngAndEveryNthOk()
{
    QTemporaryDir dir;
    CImageArchive::Options options = optionsIn(dir);
    options.okEvery = 3;
    CImageArchive archive;
    Attached attached;
    QString error;
    QVERIFY(archive.start(options, [&attached](const QString&, int64_t number, const QString& path) {
        attached.files.append({number, path});
    }, &error));
    const QImage pixels = patternImage(PixelFormat::GRAY8, 32, 32, false, 1);
    // The count for every third runs over the OK images alone. These are 0, 1, 2, 3, 5, 6, 7, 8
    // and 9, of which the first, fourth and seventh are due: 0, 3 and 7. Image 4 is saved for its
    // NG and does not advance the count.
    for (int n = 0; n < 10; ++n)
        archive.tapped(imageOf(PixelFormat::GRAY8, pixels, n, n == 4 ? QStringLiteral("NG") : QStringLiteral("OK")));
    // Nine OK images came before, so this would be the tenth and due if its verdict were counted
    // as OK. Its absence from the list shows that it is not.
    archive.tapped(imageOf(PixelFormat::GRAY8, pixels, 10, QStringLiteral("error")));
    // NG alone does not get an image saved: this pixel format is not written but counted as
    // unsupported.
    archive.tapped(imageOf(PixelFormat::RGB48, patternImage(PixelFormat::RGB48, 8, 8, false, 1), 11, QStringLiteral("NG")));
    archive.missed(QStringLiteral("side"), 12, QStringLiteral("not shown"));
    archive.finish();
    QList<int64_t> numbers;
    for (const auto& file : attached.files)
        numbers.append(file.first);
    // OK images 0, 3 (the third OK after it: 1, 2, 3), 6 (5, 6 ... ), and the NG one
    QCOMPARE(numbers, QList<int64_t>({0, 3, 4, 7}));
    const CImageArchive::Counts counts = archive.counts();
    QCOMPARE(counts.saved, int64_t(4));
    QCOMPARE(counts.unsupported, int64_t(1));
    QCOMPARE(counts.missed, int64_t(1));
    QVERIFY(archive.summaryText().contains(QStringLiteral("4 images saved")));
}

void tst_ImageArchive::oldestRemovedForTheLimit()
{
    QTemporaryDir dir;
    CImageArchive::Options options = optionsIn(dir);
    // noise does not compress: each PNG a little over 64 KiB
    options.maxBytes = 5 * 66000;
    QVERIFY(QDir().mkpath(options.folder));
    // an earlier run's file, older than anything written now
    QFile earlier(QDir(options.folder).filePath(QStringLiteral("20000101-000000-000-side-0.png")));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    // Not a real PNG, which does not matter: it counts and is removed by its name and size. The
    // year 2000 in the name puts it before all files written now.
    earlier.write(QByteArray(60000, 'x'));
    earlier.close();
    CImageArchive archive;
    QString error;
    QVERIFY(archive.start(options, nullptr, &error));
    // Each picture has at least 256 * 256 = 65536 bytes of noise, so the twelve come to more than
    // twice the limit of 330000 bytes and files have to go while new ones arrive.
    for (int n = 1; n <= 12; ++n)
        archive.tapped(imageOf(PixelFormat::GRAY8, patternImage(PixelFormat::GRAY8, 256, 256, true, quint32(n)), n,
                               QStringLiteral("NG")));
    archive.finish();
    const QStringList files = QDir(options.folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    qint64 bytes = 0;
    for (const QString& name : files)
        bytes += QFileInfo(QDir(options.folder).filePath(name)).size();
    QVERIFY(bytes <= options.maxBytes);
    QVERIFY(!files.contains(earlier.fileName().section(QLatin1Char('/'), -1)));
    QVERIFY(files.last().endsWith(QStringLiteral("-side-12.png")));
    QCOMPARE(archive.counts().saved, int64_t(12));
    // Thirteen files were there in all, the twelve saved and the earlier one. With five left,
    // eight must have been counted as removed.
    QCOMPARE(archive.counts().removed, int64_t(12 + 1 - files.size()));
}

void tst_ImageArchive::safeFileNames()
{
    // The slash and the space become underscores while the dots stay, so the name cannot lead out
    // of the folder. The time is in milliseconds and written in UTC: 946684800123 is 0.123 seconds
    // into the year 2000, on a machine in any time zone.
    QCOMPARE(CImageArchive::fileName(QStringLiteral("../side cam"), 7, 946684800123),
             QStringLiteral("20000101-000000-123-.._side_cam-7.png"));
}

QTEST_GUILESS_MAIN(tst_ImageArchive)
#include "tst_imagearchive.moc"
