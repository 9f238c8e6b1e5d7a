// The shipped sample algorithm, loaded by the algorithm host by its bare name
// and fed camera image buffers the way an image worker hands them over.
#include "image/CImageObject.h"
#include "image/ztCameraImage.h"
#include "processing/CImgProc.h"

#include "DeliveredResults.h"
#include "FifoRescue.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"
#include "TestCameraImage.h"

#include <QLibrary>
#include <QRect>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// not a multiple of 4, so 8- and 24-bit rows are padded
const int Width = 318;
// A spot's grey comes from its column, so the height only sets how many rows the weave and noise
// run over. 318 × 240 gives the 76320 pixels that sceneMean divides by.
const int Height = 240;

// A spot painted onto the web: every pixel of box moved by contrast.
struct Spot
{
    // QRect counts its pixels from the corner: QRect(70, 50, 12, 12) covers columns 70 to 81 and
    // rows 50 to 61, 144 pixels in all.
    QRect box;
    int contrast;
};

// Its darkest pixels stay above 24 (light 106 at column 70, minus 70, minus up to 12 of weave and
// noise), so nothing is clipped at 0 and the full contrast of 70 is in the picture.
const Spot DarkSpot{QRect(70, 50, 12, 12), -70};
// Its brightest pixels stay below 249 (light 166 at column 229, plus 70, plus up to 12), so
// nothing is clipped at 255. Its 80 pixels against the 144 of DarkSpot let a minimum area tell the
// two apart.
const Spot BrightSpot{QRect(220, 160, 10, 8), 70};

// A woven web under light far too uneven for one global threshold (80 at the
// left edge, 200 at the right), with the spots on it.
int sceneGrey(int x, int y, const QVector<Spot>& spots)
{
    // The 120.0 keeps this in floating point. Column 76, in the middle of DarkSpot, gets 80 + 120
    // × 76 / 318, about 108.7.
    const double light = 80 + 120.0 * x / Width;
    // The weave swings by at most 8 levels. With the noise that makes 12, well below the default
    // dark_threshold of 40 named in settingsFile_data, so the texture alone must not count as a
    // defect.
    const double weave = 8 * std::sin(x * 0.9) * std::cos(y * 0.7);
    // x and y are not negative here, so the remainder is 0 to 8 and the noise -4 to 4. It depends
    // on the position alone: the same scene comes out the same on each call, which lets sceneMean
    // and sizesInTurn compare against it.
    const int noise = (x * 7919 + y * 104729) % 9 - 4;
    int grey = int(std::lround(light + weave)) + noise;
    for (const Spot& spot : spots) {
        // Contrasts add up where boxes overlap, so spots that should count as separate defects
        // must lie apart.
        if (spot.box.contains(x, y))
            grey += spot.contrast;
    }
    // Clipping matters for the bright spot in the bottom right corner: the light there is 197 or
    // more, so adding 70 ends at 255 and the real step is nearer 55 than 70.
    return qBound(0, grey, 255);
}

// Recomputes the expected mean from the formula instead of from an image, so a mistake in writing
// or converting the pixels shows up as a difference.
double sceneMean(const QVector<Spot>& spots)
{
    double sum = 0;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x)
            sum += sceneGrey(x, y, spots);
    }
    return sum / (Width * Height);
}

// A plain cast would wrap around: a blue of 38 - 52 = -14 would become 242 instead of 0.
uchar clampByte(int value)
{
    return uchar(qBound(0, value, 255));
}

// The scene as a camera of that pixel format delivers it. Colour pixels carry
// a tint that the right channel weights cancel (0.299 × 20 ≈ 0.114 × 52) but
// swapped red and blue turn into a grey about 13 levels darker. GRAY16 has
// noise in its low bits that the scaling to 8 bits must drop.
std::unique_ptr<ztCameraImage> sceneImage(int pixelFormat, const QVector<Spot>& spots)
{
    // The camera key is cam1 for each scene. settingsFileOfTheStation relies on that and renames
    // only its second buffer.
    std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("cam1"), pixelFormat, Width, Height);
    QImage& image = *buffer->image;
    for (int y = 0; y < Height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < Width; ++x) {
            const int grey = sceneGrey(x, y, spots);
            // The tint cancels only where neither channel is clipped, which holds for the plain
            // web. In DarkSpot, at a grey near 38, blue stops at 0 instead of -14 and the weighted
            // grey comes out about 1.6 higher, too little to hide the spot.
            const uchar red = clampByte(grey + 20);
            const uchar blue = clampByte(grey - 52);
            // The multiplication comes before the division, so the step is 1, 3 or 4 bytes for
            // depths of 8, 24 or 32. The row start comes from scanLine, which takes care of the
            // padding.
            uchar* pixel = row + x * image.depth() / 8;
            if (pixelFormat == PixelFormat::GRAY8) {
                pixel[0] = uchar(grey);
            } else if (pixelFormat == PixelFormat::GRAY16) {
                // The added value stays below 128, so cutting off the low byte and rounding to the
                // nearest 256 both give grey back. The largest sum, 255 × 256 + 127 = 65407, still
                // fits 16 bits. The index counts 16-bit pixels, not bytes.
                reinterpret_cast<quint16*>(row)[x] = quint16(grey * 256 + (x * 37 + y) % 128);
            } else {
                // Whatever format gets here and is not one of these two is written blue first, so
                // a new colour format must be added here if its red comes first.
                const bool redFirst = pixelFormat == PixelFormat::RGB24 || pixelFormat == PixelFormat::RGB32;
                pixel[0] = redFirst ? red : blue;
                pixel[1] = uchar(grey);
                pixel[2] = redFirst ? blue : red;
                // A 24-bit pixel has no fourth byte; index 3 there already belongs to the next
                // pixel or to the padding.
                if (image.depth() == 32)
                    pixel[3] = 0xff;
            }
        }
    }
    return buffer;
}

// The host's result for one image, handed over as a worker does; false
// unless exactly one map arrived.
bool inspect(CImgProc& host, ztCameraImage* buffer, QVariantMap& result)
{
    // The count checked below is meant for this image alone. A result still on its way from an
    // earlier call would be counted too, so a test must wait for its deliveries before the next
    // one starts.
    deliveredResults().clear();
    CImageObject object(nullptr);
    // The object only borrows the buffer. The caller's unique_ptr goes on owning it, and the
    // pointer is taken back out before the object is destroyed, so the same buffer can be
    // inspected again.
    object.setCameraImage(buffer);
    host.IProcessImage(&object);
    object.setCameraImage(nullptr);
    // On failure result keeps its former content, so callers have to check the return value before
    // they look at the map.
    if (!waitForDeliveries() || deliveredResults().size() != 1)
        return false;
    result = deliveredResults().first().result;
    return true;
}

// The same through a new host, whose algorithm object reads the settings file.
bool inspectFresh(ztCameraImage* buffer, QVariantMap& result)
{
    // The host lives until inspect has waited for the delivery, so it is not destroyed with the
    // result still outstanding.
    CImgProc host;
    host.loadAlgorithm();
    return inspect(host, buffer, result);
}

// A missing key reads as 0. A defect without its box thus becomes an empty rectangle, which
// contains no spot and is turned down by findSpot.
QRect defectBox(const QVariantMap& defect)
{
    return QRect(defect.value("x").toInt(), defect.value("y").toInt(), defect.value("width").toInt(),
                 defect.value("height").toInt());
}

// The one listed defect of that kind whose box holds the spot, snugly.
int findSpot(const QVariantList& defects, const Spot& spot)
{
    const QString kind = spot.contrast < 0 ? QStringLiteral("dark") : QStringLiteral("bright");
    // The box may stick out by up to 2 pixels on each side. For DarkSpot it must hold 70 to 81 and
    // stay within 68 to 83 across, so it is 12 to 16 pixels wide.
    const QRect snug = spot.box.adjusted(-2, -2, 2, 2);
    int found = -1;
    for (int i = 0; i < defects.size(); ++i) {
        const QVariantMap defect = defects.at(i).toMap();
        const QRect box = defectBox(defect);
        const int area = defect.value("area").toInt();
        // The area must cover at least the painted pixels and at most the whole box: for DarkSpot
        // that is 144 up to 256 when the box uses its full margin.
        if (defect.value("kind").toString() == kind && box.contains(spot.box) && snug.contains(box)
            && area >= spot.box.width() * spot.box.height() && area <= box.width() * box.height()) {
            // A second match makes the result -1, so a spot reported twice fails the test just
            // like one that was missed.
            if (found >= 0)
                return -1;
            found = i;
        }
    }
    return found;
}

} // namespace

// Lets QVector<Spot> travel through a QVariant, which addColumn and QFETCH need. The macro has to
// stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(QVector<Spot>)

class tst_vxAlgorithm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void findsTheSpots_data();
    void findsTheSpots();
    void settingsFile_data();
    void settingsFile();
    void imagesItCannotInspect_data();
    void imagesItCannotInspect();
    void echoesTheImageTag_data();
    void echoesTheImageTag();
    void tinyImages_data();
    void tinyImages();
    void listIsCapped();
    void sizesInTurn();
    void workersInParallel();
    void settingsWarnedOnce();
    void settingsFileNoRegularFile();
    void settingsFileOfTheStation();

private:
    // Holds the directory for the length of one data row; init replaces it before the next.
    std::unique_ptr<TempWorkDir> m_workDir;
};

void tst_vxAlgorithm::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
    // a clear failure when the plug-in is not on the search path
    QLibrary library(QStringLiteral("vxAlgorithm"));
    // A failure in initTestCase makes QtTest skip the remaining tests, so a missing plug-in shows
    // as one message. The QLibrary going out of scope does not unload the library.
    QVERIFY2(library.load(), qPrintable(library.errorString()));
}

// QtTest calls this before each data row, so a settings file written by one row is not there for
// the next.
void tst_vxAlgorithm::init()
{
    // the settings are read from the working directory when an object is made
    m_workDir.reset();
    // The old directory is released first. With reset(new TempWorkDir) alone the new one would be
    // set up while the old one still exists, and the old one's destructor would run after that.
    m_workDir.reset(new TempWorkDir);
    QVERIFY(m_workDir->isValid());
}

void tst_vxAlgorithm::findsTheSpots_data()
{
    QTest::addColumn<int>("pixelFormat");
    QTest::addColumn<QVector<Spot>>("spots");

    const QVector<Spot> none;
    const QVector<Spot> both{DarkSpot, BrightSpot};
    // The clean rows watch for false alarms: light that climbs by 120 levels, weave and noise must
    // give no defect at all.
    QTest::newRow("GRAY8, clean web") << int(PixelFormat::GRAY8) << none;
    QTest::newRow("BGR32, clean web") << int(PixelFormat::BGR32) << none;
    QTest::newRow("GRAY8, two spots") << int(PixelFormat::GRAY8) << both;
    QTest::newRow("RGB24, two spots") << int(PixelFormat::RGB24) << both;
    QTest::newRow("BGR24, two spots") << int(PixelFormat::BGR24) << both;
    QTest::newRow("RGB32, two spots") << int(PixelFormat::RGB32) << both;
    QTest::newRow("BGR32, two spots") << int(PixelFormat::BGR32) << both;
    QTest::newRow("GRAY16, two spots") << int(PixelFormat::GRAY16) << both;
    // on the first and the last rows, and one from an odd row: the rows that
    // hold defects are labelled apart from the rest
    QTest::newRow("GRAY8, spots on the edges")
        << int(PixelFormat::GRAY8)
        << QVector<Spot>{{QRect(0, 0, 9, 5), -70}, {QRect(150, 101, 5, 9), -70},
                         {QRect(Width - 8, Height - 6, 8, 6), 70}};
}

// Checks the count and then looks for each spot, which together leave no room for an extra defect,
// as the spots lie too far apart to share a box. The display image is held during the inspection
// so that a write access to the buffer's image would detach it and change its pixel address.
void tst_vxAlgorithm::findsTheSpots()
{
    QFETCH(int, pixelFormat);
    QFETCH(QVector<Spot>, spots);

    std::unique_ptr<ztCameraImage> buffer = sceneImage(pixelFormat, spots);
    // the host still holds its display image, as after a real delivery
    const QImage display = buffer->displayImage();
    QVariantMap result;
    QVERIFY(inspectFresh(buffer.get(), result));

    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
    QCOMPARE(result.value("defect_count").toInt(), spots.size());
    QCOMPARE(result.value("verdict").toString(), spots.isEmpty() ? QStringLiteral("OK") : QStringLiteral("NG"));
    const QVariantList defects = result.value("defects").toList();
    QCOMPARE(defects.size(), spots.size());
    for (const Spot& spot : spots)
        QVERIFY2(findSpot(defects, spot) >= 0, qPrintable(QStringLiteral("no snug box around (%1, %2)")
                                                              .arg(spot.box.x())
                                                              .arg(spot.box.y())));
    // The two spots move the mean by less than 0.1, so this tests the conversion to grey and not
    // the defects. Swapped red and blue would be off by about 13 and fail.
    QVERIFY(qAbs(result.value("mean_grey").toDouble() - sceneMean(spots)) < 1.5);
    const qint64 us = result.value("processing_us").toLongLong();
    // A missing entry would read as 0, so this also proves that the time was delivered. The upper
    // bound is 5 seconds.
    QVERIFY(us > 0);
    QVERIFY(us < 5000000);
    // read without a copy: the buffer still shares its pixels with the display image
    QCOMPARE(buffer->image->constBits(), display.constBits());
}

void tst_vxAlgorithm::settingsFile_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no file
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("warning"); // the one warning expected, empty for none

    // The order counts: settingsFile compares the list as it comes, and the dark spot at row 50
    // lies above the bright one at row 160.
    const QStringList both{QStringLiteral("dark"), QStringLiteral("bright")};
    const QString ok = QStringLiteral("OK");
    const QString ng = QStringLiteral("NG");
    const QString malformed = QStringLiteral("Ignoring ./config/algorithm.json, using the defaults: it is not valid JSON");
    QTest::newRow("no file") << QByteArray() << both << ng << QString();
    QTest::newRow("empty object") << QByteArray("{}") << both << ng << QString();
    QTest::newRow("max_defects 5") << QByteArray("{\"max_defects\": 5}") << both << ok << QString();
    // The limit itself still passes: two defects are OK with 2 and NG with 1.
    QTest::newRow("max_defects 2") << QByteArray("{\"max_defects\": 2}") << both << ok << QString();
    QTest::newRow("max_defects 1") << QByteArray("{\"max_defects\": 1}") << both << ng << QString();
    // The spot's contrast of 70 stays below 100, so only the bright one is left. A single defect
    // is still NG here, as the default limit allows none.
    QTest::newRow("dark_threshold 100") << QByteArray("{\"dark_threshold\": 100}") << QStringList{"bright"} << ng
                                        << QString();
    QTest::newRow("bright_threshold 100") << QByteArray("{\"bright_threshold\": 100}") << QStringList{"dark"}
                                          << ng << QString();
    // the dark spot has 144 pixels, the bright one 80
    QTest::newRow("min_area 100") << QByteArray("{\"min_area\": 100, \"max_defects\": 1}")
                                  << QStringList{"dark"} << ok << QString();
    QTest::newRow("background_kernel 101") << QByteArray("{\"background_kernel\": 101}") << both << ng
                                           << QString();
    // The part before the cut would allow five defects. NG shows that nothing of a malformed file
    // is used.
    QTest::newRow("cut short") << QByteArray("{\"max_defects\": 5") << both << ng << malformed;
    QTest::newRow("not JSON") << QByteArray("max_defects = 5\n") << both << ng << malformed;
    // QByteArray("") is empty but not null, so a file of zero bytes is written, unlike in the
    // first row.
    QTest::newRow("empty file") << QByteArray("") << both << ng << malformed;
    QTest::newRow("array") << QByteArray("[{\"max_defects\": 5}]") << both << ng
                           << QStringLiteral("Ignoring ./config/algorithm.json, using the defaults: it holds an array");
    // The text is not converted to a number: with 5 in force the verdict would be OK.
    QTest::newRow("text for a number") << QByteArray("{\"max_defects\": \"5\"}") << both << ng
                                       << QStringLiteral("\"max_defects\" must be a whole number from 0 to");
    // Cutting or rounding 2.5 would give 2 or 3, and either would let two defects pass. NG shows
    // that the default is used instead.
    QTest::newRow("fraction") << QByteArray("{\"max_defects\": 2.5}") << both << ng
                              << QStringLiteral("\"max_defects\" must be a whole number");
    // one bad key leaves the others in force
    QTest::newRow("threshold 0") << QByteArray("{\"dark_threshold\": 0, \"max_defects\": 5}") << both << ok
                                 << QStringLiteral("\"dark_threshold\" must be a whole number from 1 to 255, using 40");
    QTest::newRow("kernel too small") << QByteArray("{\"background_kernel\": 1}") << both << ng
                                      << QStringLiteral("\"background_kernel\" must be a whole number from 3");
    QTest::newRow("misspelt key") << QByteArray("{\"max_defect\": 5}") << both << ng
                                  << QStringLiteral("Unknown key in ./config/algorithm.json: \"max_defect\"");
}

void tst_vxAlgorithm::settingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, kinds);
    QFETCH(QString, verdict);
    QFETCH(QString, warning);

    // Tests for null and not for empty, which keeps "no file" and "empty file" apart.
    if (!file.isNull())
        QVERIFY(m_workDir->writeFile(QStringLiteral("config/algorithm.json"), file));
    std::unique_ptr<ztCameraImage> buffer = sceneImage(PixelFormat::GRAY8, {DarkSpot, BrightSpot});
    // Has to be in place before the first inspection, because the warnings come when the algorithm
    // object is made and reads its file.
    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    QVariantMap result;
    QVERIFY(inspect(host, buffer.get(), result));

    QCOMPARE(result.value("defect_count").toInt(), kinds.size());
    QStringList seen;
    for (const QVariant& defect : result.value("defects").toList())
        seen.append(defect.toMap().value("kind").toString());
    QCOMPARE(seen, kinds);
    QCOMPARE(result.value("verdict").toString(), verdict);

    // Counts warnings of whatever text, so an unexpected one fails the row too; the text itself is
    // compared afterwards.
    int warnings = 0;
    for (const MessageCapture::Message& message : capture.messages())
        warnings += message.type == QtWarningMsg ? 1 : 0;
    QCOMPARE(warnings, warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QCOMPARE(capture.countContaining(QtWarningMsg, warning), 1);

    // read at creation only: the object keeps what it read
    QVERIFY(m_workDir->writeFile(QStringLiteral("config/algorithm.json"), "{\"max_defects\": 0}"));
    // Uses the same host again on purpose. In the rows that expect OK, a second reading of the
    // file would find a limit of 0 and turn the verdict to NG.
    QVERIFY(inspect(host, buffer.get(), result));
    QCOMPARE(result.value("verdict").toString(), verdict);
}

void tst_vxAlgorithm::imagesItCannotInspect_data()
{
    QTest::addColumn<int>("pixelFormat");
    QTest::addColumn<QString>("error");

    QTest::newRow("no image") << int(PixelFormat::None) << QStringLiteral("no image");
    // RGB48 rows are cut to fit the library's 32-bit image
    QTest::newRow("RGB48") << int(PixelFormat::RGB48) << QStringLiteral("unsupported pixel format 5");
}

void tst_vxAlgorithm::imagesItCannotInspect()
{
    QFETCH(int, pixelFormat);
    QFETCH(QString, error);

    std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("cam1"), pixelFormat, 64, 48);
    QVariantMap result;
    QVERIFY(inspectFresh(buffer.get(), result));
    // an image nobody looked at must not pass
    QCOMPARE(result.value("verdict").toString(), QStringLiteral("NG"));
    QCOMPARE(result.value("error").toString(), error);
    QVERIFY(result.value("processing_us").toLongLong() >= 0);
    // QVariantMap returns its keys sorted, so the list below can be compared in alphabetical
    // order. It also proves that an error result carries no defect count, list or mean that could
    // be taken for a finding.
    QStringList keys = result.keys();
    // the image's identity, where it has one (echoesTheImageTag)
    keys.removeOne(QStringLiteral("image_key"));
    // and the library's frame entry, which every delivered result carries
    QCOMPARE(keys, (QStringList{"error", "frame", "processing_us", "verdict"}));
}

void tst_vxAlgorithm::echoesTheImageTag_data()
{
    QTest::addColumn<int>("pixelFormat");
    QTest::addColumn<QVariant>("tag"); // invalid: the host attached none

    // what zthost attaches
    const QVariant hostMap = QVariantMap{{"number", qint64(41)}, {"tagged_ms", qint64(1700000000123)}};
    QTest::newRow("inspected, no tag") << int(PixelFormat::GRAY8) << QVariant();
    QTest::newRow("inspected, map") << int(PixelFormat::GRAY8) << hostMap;
    QTest::newRow("inspected, number") << int(PixelFormat::GRAY8) << QVariant(qint64(7));
    QTest::newRow("inspected, text") << int(PixelFormat::GRAY8) << QVariant(QStringLiteral("lot 12/0041"));
    // the results that say why nothing was inspected need it most
    QTest::newRow("no image, map") << int(PixelFormat::None) << hostMap;
    QTest::newRow("no image, no tag") << int(PixelFormat::None) << QVariant();
    QTest::newRow("RGB48, number") << int(PixelFormat::RGB48) << QVariant(qint64(7));
}

void tst_vxAlgorithm::echoesTheImageTag()
{
    QFETCH(int, pixelFormat);
    QFETCH(QVariant, tag);

    std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("cam1"), pixelFormat, 64, 48);
    buffer->variant = tag;
    QVariantMap result;
    QVERIFY(inspectFresh(buffer.get(), result));
    // GRAY8 is the only format among these rows that gets inspected; the other two must report an
    // error and still carry the tag.
    QCOMPARE(result.contains("error"), pixelFormat != PixelFormat::GRAY8);
    QCOMPARE(result.contains("image_tag"), tag.isValid());
    if (tag.isValid()) {
        // The type is compared on its own because QVariant converts between numbers when
        // comparing: a qint64 7 returned as an int 7 would still count as equal.
        QCOMPARE(result.value("image_tag").userType(), tag.userType());
        QCOMPARE(result.value("image_tag"), tag);
    }
    // the display image shares its identity with the image inspected
    const QImage display = buffer->displayImage();
    QCOMPARE(result.contains("image_key"), !display.isNull());
    // cacheKey is the same for copies that share their pixels and changes once one of them
    // detaches, so equal keys mean the same image data.
    if (!display.isNull())
        QCOMPARE(result.value("image_key").toString(), QString::number(display.cacheKey()));
}

void tst_vxAlgorithm::tinyImages_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // far smaller than the background box
    QTest::newRow("1 x 1") << 1 << 1;
    QTest::newRow("3 x 2") << 3 << 2;
    QTest::newRow("one row") << 400 << 1;
    QTest::newRow("one column") << 1 << 300;
}

void tst_vxAlgorithm::tinyImages()
{
    QFETCH(int, width);
    QFETCH(int, height);

    std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, width,
                                                                height);
    // A flat image equals its own background, so no pixel may stand out. If the background took in
    // zeros from beyond the border, it would drop below 90 and the image could look bright.
    buffer->image->fill(90);
    QVariantMap result;
    QVERIFY(inspectFresh(buffer.get(), result));
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
    QCOMPARE(result.value("defect_count").toInt(), 0);
    QCOMPARE(result.value("verdict").toString(), QStringLiteral("OK"));
    QCOMPARE(result.value("mean_grey").toDouble(), 90.0);
}

void tst_vxAlgorithm::listIsCapped()
{
    // 150 bright 3 × 3 spots, 20 pixels apart
    QVector<Spot> spots;
    // Sixteen spots to a row: number 149 lands in column 5 of row 9, at (105, 185). The rightmost
    // ends at column 307, so all of them lie inside the image.
    for (int i = 0; i < 150; ++i)
        spots.append(Spot{QRect(5 + i % 16 * 20, 5 + i / 16 * 20, 3, 3), 70});
    std::unique_ptr<ztCameraImage> buffer = sceneImage(PixelFormat::GRAY8, spots);
    QVariantMap result;
    QVERIFY(inspectFresh(buffer.get(), result));
    // The count gives the true total while the list stops at 100, so the verdict must not be taken
    // from the length of the list.
    QCOMPARE(result.value("defect_count").toInt(), 150);
    const QVariantList defects = result.value("defects").toList();
    QCOMPARE(defects.size(), 100);
    // Exactly 9 pixels for each entry shows that no neighbouring spots were merged and none lost
    // its rim.
    for (const QVariant& defect : defects)
        QCOMPARE(defect.toMap().value("area").toInt(), 9);
    QCOMPARE(result.value("verdict").toString(), QStringLiteral("NG"));
}

void tst_vxAlgorithm::sizesInTurn()
{
    // One worker's algorithm object taking turns between cameras of more
    // sizes than it keeps work images for: each image is inspected as by a
    // fresh object.
    CImgProc host;
    host.loadAlgorithm();
    std::unique_ptr<ztCameraImage> scene = sceneImage(PixelFormat::GRAY8, {DarkSpot, BrightSpot});
    QVariantMap fresh;
    QVERIFY(inspectFresh(scene.get(), fresh));
    QCOMPARE(fresh.value("defect_count").toInt(), 2);
    // Two of these share the scene's width but not its height, so a work image picked by width
    // alone would be the wrong one.
    const QList<QSize> others = {QSize(64, 48), QSize(100, 30), QSize(Width, Height / 2), QSize(40, 400),
                                 QSize(Width, 2 * Height), QSize(7, 5)};
    // Later rounds bring back sizes that had to make room in between, so giving up a work image
    // and making it anew are both covered.
    for (int round = 0; round < 3; ++round) {
        for (const QSize& size : others) {
            std::unique_ptr<ztCameraImage> plain =
                makeTestCameraImage(QStringLiteral("cam2"), PixelFormat::GRAY8, size.width(), size.height());
            plain->image->fill(90);
            QVariantMap result;
            QVERIFY(inspect(host, plain.get(), result));
            QCOMPARE(result.value("defect_count").toInt(), 0);
            QVariantMap again;
            // The scene follows each of the other sizes, so anything left over from the plain
            // image would show in its result.
            QVERIFY(inspect(host, scene.get(), again));
            // Only entries that depend on the picture are compared; the processing time differs
            // from run to run.
            for (const char* key : {"verdict", "defect_count", "defects", "mean_grey"})
                QCOMPARE(again.value(key), fresh.value(key));
        }
    }
}

void tst_vxAlgorithm::workersInParallel()
{
    const int workers = 4;
    const int imagesEach = 3;
    CImgProc host;
    host.loadAlgorithm();
    std::vector<std::unique_ptr<ztCameraImage>> buffers;
    for (int i = 0; i < workers * imagesEach; ++i) {
        // The formats alternate by index and a worker takes three in a row, so each worker has to
        // switch between 16-bit and colour images.
        buffers.push_back(sceneImage(i % 2 ? PixelFormat::RGB24 : PixelFormat::GRAY16, {DarkSpot, BrightSpot}));
        buffers.back()->variant = i;
    }
    deliveredResults().clear();

    std::vector<std::thread> threads;
    for (int worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&host, &buffers, worker]() {
            for (int i = 0; i < imagesEach; ++i) {
                CImageObject object(nullptr);
                // Worker 2 takes buffers 6, 7 and 8, so no two threads get the same one. The
                // vector is filled before the first thread starts and does not move its elements
                // while they run.
                object.setCameraImage(buffers[size_t(worker * imagesEach + i)].get());
                host.IProcessImage(&object);
                object.setCameraImage(nullptr);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Joining the threads only means that their calls have returned. This goes on processing
    // events until the twelve results are in or 10 seconds have passed.
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), workers * imagesEach, 10000);
    // each result names its own image, whichever order they came in
    QList<int> tags;
    for (const DeliveredResult& delivered : qAsConst(deliveredResults())) {
        QCOMPARE(delivered.result.value("defect_count").toInt(), 2);
        const QVariantList defects = delivered.result.value("defects").toList();
        QVERIFY(findSpot(defects, DarkSpot) >= 0);
        QVERIFY(findSpot(defects, BrightSpot) >= 0);
        tags.append(delivered.result.value("image_tag").toInt());
    }
    // After sorting, the tags must be 0 to 11. A lost, repeated or mixed-up tag breaks the row,
    // and so does a missing one, which reads as 0.
    std::sort(tags.begin(), tags.end());
    QList<int> expected;
    for (int i = 0; i < workers * imagesEach; ++i)
        expected.append(i);
    QCOMPARE(tags, expected);
}

void tst_vxAlgorithm::settingsWarnedOnce()
{
    // The workers here share one buffer, which they only hand over for reading; the test is about
    // the settings and not the images.
    const int workers = 4;
    std::unique_ptr<ztCameraImage> buffer = sceneImage(PixelFormat::GRAY8, {DarkSpot, BrightSpot});
    MessageCapture capture;
    // every worker makes its own algorithm object, which reads the file
    auto runWorkers = [&](CImgProc& host) {
        std::vector<std::thread> threads;
        for (int worker = 0; worker < workers; ++worker) {
            threads.emplace_back([&host, &buffer]() {
                CImageObject object(nullptr);
                object.setCameraImage(buffer.get());
                host.IProcessImage(&object);
                object.setCameraImage(nullptr);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    };
    // Cleared once for both runs, as the wait at the end counts the results of both, 2 × 4 = 8.
    deliveredResults().clear();
    const QString misspelt = QStringLiteral("Unknown key in ./config/algorithm.json: \"max_defect\", ignored - "
                                            "DefectSettings::load");
    QVERIFY(m_workDir->writeFile(QStringLiteral("config/algorithm.json"), "{\"max_defect\": 5}"));
    {
        CImgProc host;
        host.loadAlgorithm();
        runWorkers(host);
    }
    // Four objects read the file but one warning is expected, so what has been warned about must
    // be remembered across the objects and not in each of them.
    QCOMPARE(capture.count(QtWarningMsg, misspelt), 1);

    // a changed file is warned about again, once
    QVERIFY(m_workDir->writeFile(QStringLiteral("config/algorithm.json"), "{\"max_defect\": 5, \"x\": 1}"));
    // A new host is needed, since objects that exist already keep the settings they read.
    CImgProc host;
    host.loadAlgorithm();
    runWorkers(host);
    // The capture still holds the warning of the first run, so 2 means one more. The unknown key x
    // gets a warning of its own, also once.
    QCOMPARE(capture.count(QtWarningMsg, misspelt), 2);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("Unknown key in ./config/algorithm.json: \"x\"")), 1);
    // no result left to arrive during the next test
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), 2 * workers, 10000);
}

void tst_vxAlgorithm::settingsFileNoRegularFile()
{
    const QString path = QStringLiteral("config/algorithm.json");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so a plain
    // open would hang the worker here. mkfifo does not create directories: config must exist
    // already.
    QCOMPARE(::mkfifo(qPrintable(path), 0600), 0);
    FifoRescue rescue(path);
    std::unique_ptr<ztCameraImage> buffer = sceneImage(PixelFormat::GRAY8, {DarkSpot, BrightSpot});
    MessageCapture capture;
    QVariantMap result;
    // the defaults, without waiting for a writer
    QVERIFY(inspectFresh(buffer.get(), result));
    // Both spots being found shows that the inspection went ahead with the default settings.
    QCOMPARE(result.value("defect_count").toInt(), 2);
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Ignoring ./config/algorithm.json, using the defaults: it "
                                                        "is not a regular file - DefectSettings::load")),
             1);
}

void tst_vxAlgorithm::settingsFileOfTheStation()
{
    // cam1 names a file of its own (Algorithm_CreateWith); cam2 keeps algorithm.json
    QVERIFY(m_workDir->writeFile(QStringLiteral("config/algorithm.json"), "{\"max_defects\": 5}"));
    QVERIFY(m_workDir->writeFile(QStringLiteral("config/strict.json"), "{\"max_defects\": 0}"));
    // Only cam1 is listed. cam2 has no entry and so falls back to algorithm.json with its limit of
    // 5.
    QVERIFY(m_workDir->writeFile(QStringLiteral("config/algorithms.json"),
                                 R"({"cameras": {"cam1": {"plugin": "vxAlgorithm", "settings": "config/strict.json"}}})"));
    std::unique_ptr<ztCameraImage> strict = sceneImage(PixelFormat::GRAY8, {DarkSpot});
    std::unique_ptr<ztCameraImage> lenient = sceneImage(PixelFormat::GRAY8, {DarkSpot});
    // The two buffers show the same scene with one defect, so the camera key is all that can make
    // their verdicts differ.
    lenient->cameraKey = "cam2";
    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm({QStringLiteral("cam1"), QStringLiteral("cam2")});
    QVariantMap result;
    QVERIFY(inspect(host, strict.get(), result));
    QCOMPARE(result.value("defect_count").toInt(), 1);
    QCOMPARE(result.value("verdict").toString(), QStringLiteral("NG"));
    // The same host now serves the other camera: one defect is NG under the limit of 0 and OK
    // under 5, which also shows that the first camera's settings do not stick.
    QVERIFY(inspect(host, lenient.get(), result));
    QCOMPARE(result.value("defect_count").toInt(), 1);
    QCOMPARE(result.value("verdict").toString(), QStringLiteral("OK"));
    QCOMPARE(capture.countContaining(QtWarningMsg, QString()), 0);
}

// Runs the tests with a QCoreApplication, so no display is needed, while the event processing that
// the QTRY macros rely on is still there.
QTEST_GUILESS_MAIN(tst_vxAlgorithm)
#include "tst_vxalgorithm.moc"

