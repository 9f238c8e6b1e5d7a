// The shipped Python algorithm, chosen per camera by the station file and fed
// camera image buffers the way an image worker hands them over: the probe
// module for most cameras, a module that fails to import for one, and one
// with a writable copy of the pixels.
#include "AlgorithmRuns.h"
#include "DemoCameras.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"
#include "TestCameraImage.h"
#include "VirtualCameraImage.h"

#include <QFile>
#include <QRect>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Each camera's algorithm and settings file: the probe module decides by the
// camera's key what it does.
const QByteArray StationFile = R"({"cameras": {
    "probe": {"plugin": "vxAlgorithm_python", "settings": "config/python.json"},
    "divide": {"plugin": "vxAlgorithm_python", "settings": "config/python.json"},
    "list": {"plugin": "vxAlgorithm_python", "settings": "config/python.json"},
    "object": {"plugin": "vxAlgorithm_python", "settings": "config/python.json"},
    "value": {"plugin": "vxAlgorithm_python", "settings": "config/python.json"},
    "area": {"plugin": "vxAlgorithm_python", "settings": "config/python.json"},
    "broken": {"plugin": "vxAlgorithm_python", "settings": "config/broken.json"},
    "writable": {"plugin": "vxAlgorithm_python", "settings": "config/writable.json"},
    "gated": {"plugin": "vxAlgorithm_python", "settings": "config/gated.json"}
}})";

// A file that cannot be opened gives an empty array, the same as an empty file, so a wrong source
// path is not reported at this point.
QByteArray fileContent(const char* path)
{
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stands for both sides of the comparison: the pictures are drawn from its fields and the expected
// defects come from visibleDefects() on the same value. A picture made with other numbers would no
// longer match the expected list.
const DemoCameras::Camera VirtualCamera{640, 480, 7, 3};
// a boxed defect counts as at an injected one this close to it, as in zthost's test
const int HaloPixels = 8;

} // namespace

// Qt Test runs initTestCase first and then the slots in the order declared, feeding a test from
// the slot of the same name ending in _data. One host serves them all, so whatever an algorithm
// has already logged for a camera in one test can still count in a later one.
class tst_PythonAlgorithm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void pixelArrays_data();
    void pixelArrays();
    void findsTheVirtualDefects_data();
    void findsTheVirtualDefects();
    void exceptionsBecomeErrors_data();
    void exceptionsBecomeErrors();
    void sameErrorLoggedOnce();
    void workersInParallel();
    void parallelCallsBounded();
    void moduleThatFailsToImport();
    void writableCopy();

private:
    // Declared before m_host, so it is destroyed after it: the folder with the modules and
    // settings is still there while the host goes down.
    std::unique_ptr<TempWorkDir> m_workDir;
    std::unique_ptr<CImgProc> m_host;
};

// Lays out the modules and settings first and loads the host last, since the station file names
// the settings files and these name the modules. A failed check here makes Qt Test skip all the
// tests.
void tst_PythonAlgorithm::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
    // The module is imported from here once for the process: the folder
    // stays for the whole run.
    m_workDir.reset(new TempWorkDir);
    QVERIFY(m_workDir->isValid());
    // None of the settings files names this module: the camera "area", whose results are held
    // against the injected defects, is set up with the probe module like the others.
    QVERIFY(m_workDir->writeFile("modules/defects.py", fileContent(ZT_PYTHON_EXAMPLE)));
    QVERIFY(m_workDir->writeFile("modules/probe.py", fileContent(ZT_PYTHON_PROBE)));
    // The module has a valid inspect of its own and fails only through its import, so the fault
    // lies one module deeper than the one the settings name.
    QVERIFY(m_workDir->writeFile("modules/broken.py", "import helper\n\ndef inspect(image, meta):\n    return {}\n"));
    // The raise has to stay on the second line and inside load(): moduleThatFailsToImport looks
    // for exactly that place in the traceback.
    QVERIFY(m_workDir->writeFile("modules/helper.py",
                                 "def load():\n    raise RuntimeError('calibration file missing')\n\nload()\n"));
    QVERIFY(m_workDir->writeFile("config/algorithms.json", StationFile));
    QVERIFY(m_workDir->writeFile("config/python.json",
                                 "{\"module\": \"probe\", \"path\": \"modules\", "
                                 "\"settings\": {\"min_area\": 4, \"name\": \"line 3\"}}"));
    QVERIFY(m_workDir->writeFile("config/broken.json", "{\"module\": \"broken\", \"path\": \"modules\"}"));
    // The bound of 2 is the upper limit that parallelCallsBounded checks; the two numbers have to
    // change together.
    QVERIFY(m_workDir->writeFile("config/gated.json",
                                 "{\"module\": \"probe\", \"path\": \"modules\", \"parallel_calls\": 2}"));
    QVERIFY(m_workDir->writeFile("config/writable.json",
                                 "{\"module\": \"probe\", \"path\": \"modules\", \"writable_image\": true}"));
    m_host.reset(new CImgProc);
    m_host->loadAlgorithm();
    QVERIFY2(m_host->loadFailure().isEmpty(), qPrintable(m_host->loadFailure()));
}

void tst_PythonAlgorithm::pixelArrays_data()
{
    QTest::addColumn<int>("pixelFormat");
    QTest::addColumn<QVariantList>("shape");
    QTest::addColumn<QString>("dtype");

    // 318 wide: 8- and 24-bit rows are padded to 4 bytes
    QTest::newRow("GRAY8") << int(PixelFormat::GRAY8) << QVariantList{240, 318} << "uint8";
    QTest::newRow("GRAY16") << int(PixelFormat::GRAY16) << QVariantList{240, 318} << "uint16";
    // A row is 318 * 3 = 954 bytes of pixels, padded to 956. The colour shapes have the channels
    // as a third axis, the grey ones have no such axis.
    QTest::newRow("RGB24") << int(PixelFormat::RGB24) << QVariantList{240, 318, 3} << "uint8";
    QTest::newRow("BGR24") << int(PixelFormat::BGR24) << QVariantList{240, 318, 3} << "uint8";
    // Four channels, not three: the fourth byte of each pixel is passed on to Python as it is.
    QTest::newRow("RGB32") << int(PixelFormat::RGB32) << QVariantList{240, 318, 4} << "uint8";
    QTest::newRow("BGR32") << int(PixelFormat::BGR32) << QVariantList{240, 318, 4} << "uint8";
}

// The probe returns what it saw of its arguments, such as the array's shape, address, strides and
// corner pixels, and the test compares that with the QImage on this side. Since the address is
// compared too, a copy with the same contents would fail.
void tst_PythonAlgorithm::pixelArrays()
{
    QFETCH(int, pixelFormat);
    QFETCH(QVariantList, shape);
    QFETCH(QString, dtype);

    std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("probe"), pixelFormat, 318, 240, 5);
    buffer->variant = QVariantMap{{QStringLiteral("number"), 42}};
    // the host still holds its display image, as after a real delivery
    const QImage display = buffer->displayImage();
    const QImage& image = *buffer->image;
    const QVariantMap result = inspectOneImage(*m_host, buffer.get());
    QVERIFY2(!result.isEmpty() && !result.contains("ui_error"), qPrintable(result.value("ui_error").toString()));

    QCOMPARE(result.value("shape").toList(), shape);
    QCOMPARE(result.value("dtype").toString(), dtype);
    // the library's own pixels, read-only, rows as far apart as the image's
    QCOMPARE(result.value("address").toULongLong(), quintptr(image.constBits()));
    // The first stride is the distance between rows. For GRAY8 it is 320 where the shape says 318;
    // an array laid over the same memory with a stride of 318 would shift each row by two more
    // pixels.
    QCOMPARE(result.value("strides").toList().first().toInt(), image.bytesPerLine());
    QCOMPARE(result.value("writable").toBool(), false);
    QCOMPARE(result.value("wrote").toBool(), false);
    // QImage shares its pixels between copies and detaches on a write through a non-const access.
    // Equal pointers show that no such access happened while the host held its display image.
    QCOMPARE(buffer->image->constBits(), display.constBits());
    // channels in the order of the bytes the camera delivered
    const int bytes = image.depth() / 8;
    // Builds the expected value in the form Python returns it: a plain number for grey, a list of
    // channel bytes for colour. The bytes come straight from the scan line, so no conversion by
    // QImage can hide a swapped channel order.
    auto pixel = [&](int x, int y) {
        const uchar* at = image.constScanLine(y) + x * bytes;
        // Has to come before the general case: with two bytes per pixel, GRAY16 would otherwise
        // turn into a list of two bytes instead of one 16-bit number.
        if (pixelFormat == PixelFormat::GRAY16)
            return QVariant(int(*reinterpret_cast<const quint16*>(at)));
        if (bytes == 1)
            return QVariant(int(*at));
        QVariantList channels;
        for (int c = 0; c < bytes; ++c)
            channels.append(int(at[c]));
        return QVariant(channels);
    };
    QCOMPARE(result.value("first"), pixel(0, 0));
    // The far corner catches a wrong row distance that the first pixel cannot. In GRAY8 it lies at
    // byte 239 * 320 + 317 = 76797; with unpadded rows it would be sought at 239 * 318 + 317 =
    // 76319.
    QCOMPARE(result.value("last"), pixel(317, 239));

    const QVariantMap meta = result.value("meta").toMap();
    QCOMPARE(meta.value("camera").toString(), QStringLiteral("probe"));
    QCOMPARE(meta.value("number").toInt(), 42);
    QCOMPARE(meta.value("format").toString(), QString::fromLatin1(PixelFormatInfo::find(pixelFormat)->name));
    QCOMPARE(meta.value("timestamp_ms").toLongLong(), buffer->timestamp);
    // The number set on the buffer's variant arrives twice, as meta's own "number" and inside
    // "tag", which holds the whole variant.
    QCOMPARE(meta.value("tag").toMap().value("number").toInt(), 42);
    QCOMPARE(meta.value("settings").toMap(),
             (QVariantMap{{QStringLiteral("min_area"), 4}, {QStringLiteral("name"), QStringLiteral("line 3")}}));
    QVERIFY(result.value("frame").toMap().contains("bands"));
    // numpy's values as plain ones
    QCOMPARE(result.value("int64"), QVariant(7));
    QCOMPARE(result.value("uint16s").toList(), (QVariantList{0, 1, 2}));
    const QVariantMap nested = result.value("nested").toMap();
    QCOMPARE(nested.value("tuple").toList(), (QVariantList{1.5, QVariant(), true}));
    // 2 to the 40th, 1099511627776, does not fit 32 bits, so a conversion through int would lose
    // it. The cast comes before the shift for the same reason.
    QCOMPARE(nested.value("big"), QVariant(qlonglong(1) << 40));
    // what every shipped algorithm adds
    QCOMPARE(result.value("image_tag").toMap().value("number").toInt(), 42);
    QVERIFY(result.value("processing_us").toLongLong() > 0);
    // QImage copies that share their pixels have the same cache key, so the key of the display
    // image also identifies the image the algorithm was given.
    QCOMPARE(result.value("image_key").toString(), QString::number(display.cacheKey()));
}

void tst_PythonAlgorithm::findsTheVirtualDefects_data()
{
    // Covers grey at both depths, and colour in both channel orders and both pixel sizes, without
    // running all six formats.
    addPixelFormatRows({PixelFormat::GRAY8, PixelFormat::GRAY16, PixelFormat::RGB24, PixelFormat::BGR32});
}

// Checks both ways: each visible defect must lie in a box, and each box must touch the
// surroundings of a defect. The first half alone would pass with one box over the whole picture,
// the second half alone with no boxes.
void tst_PythonAlgorithm::findsTheVirtualDefects()
{
    QFETCH(int, pixelFormat);

    // examples/python/defects.py, the sample algorithm's logic, on the
    // virtual camera's pictures
    int found = 0;
    for (int number = 0; number < 4; ++number) {
        const DemoCameras::Camera& camera = VirtualCamera;
        // The image number goes into the picture here and into visibleDefects() below; the two
        // must be the same for the expected defects to be the ones drawn.
        std::unique_ptr<ztCameraImage> buffer = makeVirtualCameraImage(
            QStringLiteral("area"), pixelFormat, camera.width, camera.height, camera.seed, camera.defectRate, number);
        const QVariantMap result = inspectOneImage(*m_host, buffer.get());
        QVERIFY2(!result.isEmpty() && !result.contains("error"), qPrintable(result.value("error").toString()));
        const QList<QRect> boxes = resultBoxes(result);
        QCOMPARE(result.value("defect_count").toInt(), boxes.size());
        const std::vector<VirtualDefect> defects = DemoCameras::visibleDefects(camera, number);
        QCOMPARE(result.value("verdict").toString(), defects.empty() ? QStringLiteral("OK") : QStringLiteral("NG"));
        // Asks for some box around the defect's position, not for one box per defect, so two
        // defects close together may share a box.
        for (const VirtualDefect& d : defects) {
            QVERIFY2(std::any_of(boxes.begin(), boxes.end(), [&d](const QRect& box) { return box.contains(d.x, d.y); }),
                     qPrintable(QStringLiteral("image %1: no box around the defect at %2,%3").arg(number).arg(d.x).arg(d.y)));
            ++found;
        }
        for (const QRect& box : boxes)
            QVERIFY2(std::any_of(defects.begin(), defects.end(),
                                 [&box](const VirtualDefect& d) {
                                     // The defect's square grows by 8 pixels on each side, so one
                                     // 10 pixels wide counts as 26, and a box passes if it
                                     // overlaps that at all.
                                     return DemoCameras::square(d)
                                         .adjusted(-HaloPixels, -HaloPixels, HaloPixels, HaloPixels)
                                         .intersects(box);
                                 }),
                     qPrintable(QStringLiteral("image %1: a box where no defect was injected").arg(number)));
    }
    // Guards against an empty pass: with no defects in the pictures the loops above would check
    // nothing. The four pictures together have to show at least eight.
    QVERIFY(found >= 8);
}

// The second column is only the end of the message; the test puts the module, the function and the
// camera in front of it.
void tst_PythonAlgorithm::exceptionsBecomeErrors_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("error");

    QTest::newRow("raises") << "divide" << "ZeroDivisionError: division by zero";
    QTest::newRow("returns no dict") << "list" << "inspect returned list, not a dict";
    QTest::newRow("returns what a result cannot hold")
        << "object" << "inspect returned a value of type object, which a result cannot hold";
}

// A failed call still gives a complete result: the message under both error keys, the verdict NG,
// and the image's tag, by which the host can tell which image it was.
void tst_PythonAlgorithm::exceptionsBecomeErrors()
{
    QFETCH(QString, camera);
    QFETCH(QString, error);

    std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(camera, PixelFormat::GRAY8, 64, 48);
    buffer->variant = QVariantMap{{QStringLiteral("number"), 3}};
    const QVariantMap result = inspectOneImage(*m_host, buffer.get());
    // The two-argument form of arg() fills both places in one pass, so a percent sign inside the
    // error text would not be taken for another place marker.
    const QString expected = QStringLiteral("Python probe.inspect failed on an image of camera %1: %2").arg(camera, error);
    QCOMPARE(result.value("ui_error").toString(), expected);
    QCOMPARE(result.value("error").toString(), expected);
    QCOMPARE(result.value("verdict").toString(), QStringLiteral("NG"));
    QCOMPARE(result.value("image_tag").toMap().value("number").toInt(), 3);
}

// Each result carries its own message, from "bad image 0" to "bad image 2", while the log gets one
// warning for the three. The camera "value" is used in no other test: an earlier failure on the
// shared host could have used up that one warning before the capture began.
void tst_PythonAlgorithm::sameErrorLoggedOnce()
{
    MessageCapture capture;
    // the message differs from image to image, the place of the fault not
    for (int number = 0; number < 3; ++number) {
        std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("value"), PixelFormat::GRAY8, 64, 48);
        buffer->variant = QVariantMap{{QStringLiteral("number"), number}};
        QCOMPARE(inspectOneImage(*m_host, buffer.get()).value("ui_error").toString(),
                 QStringLiteral("Python probe.inspect failed on an image of camera value: ValueError: bad image %1")
                     .arg(number));
    }
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("ValueError: bad image")), 1);
    // with the traceback's last lines: where in the module it was raised
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("probe.py\", line 32, in inspect")), 1);
}

// Twelve pictures go through four workers into one host at once. The results may arrive in any
// order, so each is matched to its picture by its tag.
void tst_PythonAlgorithm::workersInParallel()
{
    const int workers = 4;
    const int imagesEach = 3;
    std::vector<std::unique_ptr<ztCameraImage>> buffers;
    for (int i = 0; i < workers * imagesEach; ++i) {
        const DemoCameras::Camera& camera = VirtualCamera;
        buffers.push_back(makeVirtualCameraImage(QStringLiteral("area"), i % 2 ? PixelFormat::RGB24 : PixelFormat::GRAY8,
                                                 camera.width, camera.height, camera.seed, camera.defectRate, i));
        // Comes back as "image_tag" and equals the number the picture was drawn with, so the
        // expected defects can be looked up from the result alone.
        buffers.back()->variant = i;
    }
    inspectInWorkers(*m_host, buffers, workers);

    // Keeps the event loop running while it waits, up to 20 seconds, since the results are
    // delivered after the workers have handed their images over.
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), workers * imagesEach, 20000);
    for (const DeliveredResult& delivered : qAsConst(deliveredResults())) {
        const int number = delivered.result.value("image_tag").toInt();
        // Stricter than findsTheVirtualDefects: the number of boxes must equal the number of
        // defects. That holds as long as no two defects of images 0 to 11 merge into one box,
        // which matters when the camera or the number of images is changed.
        QCOMPARE(delivered.result.value("defect_count").toInt(),
                 int(DemoCameras::visibleDefects(VirtualCamera, number).size()));
    }
    QVERIFY(eachImageTaggedOnce(workers * imagesEach));
}

void tst_PythonAlgorithm::parallelCallsBounded()
{
    // eight workers, at most two of them inside inspect at once
    const int workers = 8;
    std::vector<std::unique_ptr<ztCameraImage>> buffers;
    for (int i = 0; i < workers * 3; ++i) {
        buffers.push_back(makeTestCameraImage(QStringLiteral("gated"), PixelFormat::GRAY8, 64, 48));
        buffers.back()->variant = i;
    }
    inspectInWorkers(*m_host, buffers, workers);
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), workers * 3, 20000);
    int most = 0;
    for (const DeliveredResult& delivered : qAsConst(deliveredResults())) {
        QVERIFY2(!delivered.result.contains("ui_error"), qPrintable(delivered.result.value("ui_error").toString()));
        // Takes the highest value that any of the 24 results reports; one result above the bound
        // is enough to fail the test.
        most = std::max(most, delivered.result.value("most_inside").toInt());
    }
    // The lower limit catches a result without the value, which would read as 0. Reaching 2 is not
    // required, since the scheduler need not let two calls overlap.
    QVERIFY2(most >= 1 && most <= 2, qPrintable(QString::number(most)));
    QVERIFY(eachImageTaggedOnce(workers * 3));
}

void tst_PythonAlgorithm::moduleThatFailsToImport()
{
    // The capture begins after the host has loaded its algorithms, so the single warning has to
    // come with the images and not from loadAlgorithm(), which initTestCase saw succeed despite
    // the broken module.
    MessageCapture capture;
    // the camera goes uninspected, image after image; the traceback is told once
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("broken"), PixelFormat::GRAY8, 64, 48);
        // Unlike an exception inside inspect, which gives an NG result, a module that cannot be
        // imported gives no result at all.
        QCOMPARE(inspectImage(*m_host, buffer.get()).size(), 0);
    }
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("Python module broken (from ")), 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("failed to import; its images are not inspected")), 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("helper.py\", line 2, in load")), 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("RuntimeError: calibration file missing")), 1);
}

void tst_PythonAlgorithm::writableCopy()
{
    // the probe module, for the camera "writable" with its own copy
    std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("writable"), PixelFormat::GRAY8, 64, 48, 5);
    const QImage display = buffer->displayImage();
    const uchar before = buffer->image->constBits()[0];
    // A condition on the test picture, not on the algorithm: another size or pattern has to keep
    // the first byte different from 1, or the test stops here.
    QVERIFY(before != 1);
    const QVariantMap result = inspectOneImage(*m_host, buffer.get());
    QVERIFY2(!result.isEmpty() && !result.contains("ui_error"), qPrintable(result.value("ui_error").toString()));
    QCOMPARE(result.value("writable").toBool(), true);
    QCOMPARE(result.value("wrote").toBool(), true);
    // a copy of its own: the library's pixels and the host's display are untouched
    QVERIFY(result.value("address").toULongLong() != quintptr(buffer->image->constBits()));
    QCOMPARE(buffer->image->constBits()[0], before);
    // Compares addresses, not contents: the library's image and the host's display still share one
    // block of pixels after the call.
    QCOMPARE(buffer->image->constBits(), display.constBits());
}

// Runs under a QCoreApplication without a GUI: QImage needs no more, and the waits above get their
// event loop.
QTEST_GUILESS_MAIN(tst_PythonAlgorithm)
#include "tst_pythonalgorithm.moc"
