// The shipped ONNX algorithm, chosen by the station file for the cameras
// "area" and "cam1" and fed camera image buffers the way an image worker
// hands them over, with models written for the test by make_models.py.
#include "AlgorithmRuns.h"
#include "DemoCameras.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"
#include "TestCameraImage.h"
#include "VirtualCameraImage.h"
#include "VirtualDefects.h"

#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Images and expected defects are both derived from these numbers, the image through virtualImage
// and the defects through DemoCameras::visibleDefects, so a change here moves both together.
const DemoCameras::Camera VirtualCamera{640, 480, 7, 3};
// about one defect an image, so that some have no dark one
const DemoCameras::Camera SparseCamera{640, 480, 7, 0.8};
const int Images = 4;

// The image number and camera given here must also be given to darkDefects, or the expected
// defects belong to another image.
std::unique_ptr<ztCameraImage> virtualImage(int pixelFormat, int number,
                                            const DemoCameras::Camera& c = VirtualCamera)
{
    return makeVirtualCameraImage(QStringLiteral("area"), pixelFormat, c.width, c.height, c.seed, c.defectRate, number);
}

// The dark defects of an image; definite: only those that no bright one
// touches, which may paint over part of a dark one.
std::vector<VirtualDefect> darkDefects(int number, bool definite = false,
                                       const DemoCameras::Camera& camera = VirtualCamera)
{
    // The bright defects are needed too, for the touch test below, though only dark ones are
    // returned.
    const std::vector<VirtualDefect> all = DemoCameras::visibleDefects(camera, number);
    std::vector<VirtualDefect> dark;
    for (const VirtualDefect& d : all) {
        // Two discs touch when their centres lie no further apart than both radii plus one pixel
        // of margin: with radii 5 and 3, a distance of 9 still counts and 10 does not. The dark
        // defect never meets itself here, since only bright ones are compared.
        const bool touched = std::any_of(all.begin(), all.end(), [&d](const VirtualDefect& o) {
            return !o.dark && std::hypot(o.x - d.x, o.y - d.y) <= o.radius + d.radius + 1;
        });
        if (d.dark && !(definite && touched))
            dark.push_back(d);
    }
    return dark;
}

// Whether box lies on dark defects: inside the squares of those it meets.
bool onDarkDefects(const QRect& box, int number)
{
    // Uniting QRects gives their bounding rectangle, so one box spanning two neighbouring defects
    // passes, the gap between them included. A box that meets no defect leaves this null, and a
    // null QRect contains nothing, so the answer is false.
    QRect squares;
    for (const VirtualDefect& d : darkDefects(number)) {
        if (DemoCameras::square(d).intersects(box))
            squares |= DemoCameras::square(d);
    }
    return squares.contains(box);
}

// Turns a raw model output into a score from 0 to 1: 0 gives 0.5, -2 gives about 0.119.
double logistic(double z)
{
    return 1 / (1 + std::exp(-z));
}

} // namespace

// Each test writes config/onnx.json first, then makes a CImgProc and loads the algorithm, then
// feeds it images. The order matters because the settings are read when the algorithm object is
// made; a file written later would not reach it.
class tst_OnnxAlgorithm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void anomalyMapBoxesTheDarkSpots_data();
    void anomalyMapBoxesTheDarkSpots();
    void classifierCallsTheDarkSpots();
    void preprocessing_data();
    void preprocessing();
    void refusedModels_data();
    void refusedModels();
    void workersInParallel();
    void settingsWarnedOnce();

private:
    // config/onnx.json for the model of the folder, with more keys.
    bool writeSettings(const QString& model, const QByteArray& keys = QByteArray());

    // Kept for the whole run, since the models are written once; the working directory below is
    // replaced before each test and data row.
    QTemporaryDir m_models;
    std::unique_ptr<TempWorkDir> m_workDir;
};

void tst_OnnxAlgorithm::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
    QVERIFY(m_models.isValid());
    QProcess python;
    // Merged so that a Python traceback, which goes to stderr, shows up in the failure message
    // read below.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral(ZT_PYTHON_EXECUTABLE), {QStringLiteral(ZT_ONNX_MAKE_MODELS), m_models.path()});
    // False as well when the interpreter could not be started, not only after 30 s.
    QVERIFY(python.waitForFinished(30000));
    // The exit code means nothing after a crash, so the exit status is asked first.
    QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0, python.readAll().constData());
    // Closed, and so flushed, when the file object leaves this function, before a test can load
    // it.
    QFile garbage(m_models.filePath(QStringLiteral("garbage.onnx")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a model at all\n");
}

void tst_OnnxAlgorithm::init()
{
    // the settings are read from the working directory when an object is made
    m_workDir.reset();
    // The reset above is not redundant: this line alone would construct the new directory before
    // destroying the old one.
    m_workDir.reset(new TempWorkDir);
    QVERIFY(m_workDir->isValid());
    QVERIFY(m_workDir->writeFile(QStringLiteral("config/algorithms.json"), R"({"cameras": {
        "area": {"plugin": "vxAlgorithm_onnx", "settings": "config/onnx.json"},
        "cam1": {"plugin": "vxAlgorithm_onnx", "settings": "config/onnx.json"}
    }})"));
}

// The keys are pasted in as raw JSON behind the model's path, so they must begin with a comma: ',
// "threshold": 0.1' gives {"model": "...", "threshold": 0.1}. Left empty, the model stands alone.
bool tst_OnnxAlgorithm::writeSettings(const QString& model, const QByteArray& keys)
{
    return m_workDir->writeFile(QStringLiteral("config/onnx.json"),
                                "{\"model\": \"" + m_models.filePath(model).toUtf8() + "\"" + keys + "}");
}

void tst_OnnxAlgorithm::anomalyMapBoxesTheDarkSpots_data()
{
    addPixelFormatRows({PixelFormat::GRAY8, PixelFormat::GRAY16, PixelFormat::RGB24, PixelFormat::BGR32});
}

void tst_OnnxAlgorithm::anomalyMapBoxesTheDarkSpots()
{
    QFETCH(int, pixelFormat);
    QVERIFY(writeSettings(QStringLiteral("spots.onnx"), ", \"task\": \"anomaly\", \"threshold\": 0.1"));
    CImgProc host;
    host.loadAlgorithm();

    // Counts the defects that had to be boxed, so that the test cannot pass on images that hold
    // none.
    int boxed = 0;
    for (int number = 0; number < Images; ++number) {
        std::unique_ptr<ztCameraImage> buffer = virtualImage(pixelFormat, number);
        const QVariantMap result = inspectOneImage(host, buffer.get());
        QVERIFY2(!result.isEmpty() && !result.contains("error"), qPrintable(result.value("error").toString()));
        const QList<QRect> boxes = resultBoxes(result);
        for (const QVariant& entry : result.value("defects").toList()) {
            const QVariantMap box = entry.toMap();
            QCOMPARE(box.value("kind").toString(), QStringLiteral("anomaly"));
            // No box may score below the threshold set above; the small addition at the upper end
            // allows for float rounding.
            QVERIFY(box.value("score").toDouble() >= 0.1 && box.value("score").toDouble() <= 0.3 + 1e-6);
        }
        QCOMPARE(result.value("defect_count").toInt(), boxes.size());
        QCOMPARE(result.value("verdict").toString(), boxes.isEmpty() ? QStringLiteral("OK") : QStringLiteral("NG"));
        // Two sets of defects are used on purpose: only the definite ones must have a box, while a
        // box may lie on any dark one, even one partly painted over.
        for (const VirtualDefect& d : darkDefects(number, true)) {
            QVERIFY2(std::any_of(boxes.begin(), boxes.end(), [&d](const QRect& box) { return box.contains(d.x, d.y); }),
                     qPrintable(QStringLiteral("image %1: no box around the dark defect at %2,%3").arg(number).arg(d.x).arg(d.y)));
            ++boxed;
        }
        // every box lies on dark defects, none on a bright one or the web
        for (const QRect& box : boxes)
            QVERIFY2(onDarkDefects(box, number),
                     qPrintable(QStringLiteral("image %1: a box at %2,%3 on no dark defect").arg(number).arg(box.x()).arg(box.y())));
        // No lower bound here, as an image without boxes may stay below the threshold.
        QVERIFY(result.value("max_score").toDouble() <= 0.3 + 1e-6);
    }
    QVERIFY(boxed >= 4);
}

void tst_OnnxAlgorithm::classifierCallsTheDarkSpots()
{
    QVERIFY(writeSettings(QStringLiteral("spotclass.onnx"), ", \"task\": \"classification\", \"threshold\": 0.5"));
    CImgProc host;
    host.loadAlgorithm();
    int ng = 0;
    int ok = 0;
    for (int number = 0; number < 16; ++number) {
        std::unique_ptr<ztCameraImage> buffer = virtualImage(PixelFormat::GRAY8, number, SparseCamera);
        const QVariantMap result = inspectOneImage(host, buffer.get());
        QVERIFY2(!result.isEmpty() && !result.contains("error"), qPrintable(result.value("error").toString()));
        // a dark defect that a bright one paints partly over may go either way
        const bool dark = !darkDefects(number, true, SparseCamera).empty();
        // Skips the undecided images. With a definite dark defect the sides are true and false,
        // with no dark one at all false and true, and both are checked; with only touched dark
        // ones both are false and the image is passed over.
        if (dark == darkDefects(number, false, SparseCamera).empty())
            continue;
        QCOMPARE(result.value("verdict").toString(), dark ? QStringLiteral("NG") : QStringLiteral("OK"));
        const double score = result.value("score").toDouble();
        // Without a dark spot the score is a fixed value, logistic(-2) or about 0.119, so it is
        // compared closely; with one it depends on the spot, so only a lower bound is set.
        QVERIFY(dark ? score > 0.85 : std::abs(score - logistic(-2)) < 1e-4);
        QCOMPARE(result.value("threshold").toDouble(), 0.5);
        QCOMPARE(result.value("scores").toList().size(), 2);
        (dark ? ng : ok) += 1;
    }
    // the camera's defects give both verdicts
    QVERIFY(ng > 0 && ok > 0);
}

void tst_OnnxAlgorithm::preprocessing_data()
{
    QTest::addColumn<int>("pixelFormat");
    QTest::addColumn<QByteArray>("channels");
    QTest::addColumn<double>("firstChannel"); // what the network's first channel holds, 0 to 255

    // the images are red 200, green 128 and blue 20, or grey 0x8000
    QTest::newRow("RGB24 as rgb") << int(PixelFormat::RGB24) << QByteArray("rgb") << 200.0;
    QTest::newRow("RGB24 as bgr") << int(PixelFormat::RGB24) << QByteArray("bgr") << 20.0;
    QTest::newRow("BGR24 as rgb") << int(PixelFormat::BGR24) << QByteArray("rgb") << 200.0;
    QTest::newRow("BGR24 as bgr") << int(PixelFormat::BGR24) << QByteArray("bgr") << 20.0;
    QTest::newRow("RGB32 as bgr") << int(PixelFormat::RGB32) << QByteArray("bgr") << 20.0;
    QTest::newRow("BGR32 as rgb") << int(PixelFormat::BGR32) << QByteArray("rgb") << 200.0;
    // Dividing by 257 maps 16 bits onto 0 to 255, as 65535 / 257 is 255; 0x8000 becomes about
    // 127.5.
    QTest::newRow("GRAY16 as rgb") << int(PixelFormat::GRAY16) << QByteArray("rgb") << 32768 / 257.0;
    // Grey has the same value in each channel, so the channel order makes no difference to this
    // row.
    QTest::newRow("GRAY8 as bgr") << int(PixelFormat::GRAY8) << QByteArray("bgr") << 90.0;
}

void tst_OnnxAlgorithm::preprocessing()
{
    QFETCH(int, pixelFormat);
    QFETCH(QByteArray, channels);
    QFETCH(double, firstChannel);

    // 64×48 resized to the model's 32×32; a uniform image stays uniform
    std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("cam1"), pixelFormat, 64, 48);
    QImage& image = *buffer->image;
    const bool redFirst = pixelFormat == PixelFormat::RGB24 || pixelFormat == PixelFormat::RGB32;
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // The offset is in bytes: at 24 bits pixel 2 starts at byte 6, at 32 bits at byte 8.
            uchar* pixel = row + x * image.depth() / 8;
            if (pixelFormat == PixelFormat::GRAY8) {
                pixel[0] = 90;
            } else if (pixelFormat == PixelFormat::GRAY16) {
                // Indexed from the row as 16-bit values, so x counts pixels here, not bytes.
                reinterpret_cast<quint16*>(row)[x] = 0x8000;
            } else {
                pixel[0] = redFirst ? 200 : 20;
                pixel[1] = 128;
                pixel[2] = redFirst ? 20 : 200;
                // A 24-bit pixel has no fourth byte; writing one would run into the next pixel, or
                // past the last one of the row.
                if (image.depth() == 32)
                    pixel[3] = 0xff;
            }
        }
    }
    QVERIFY(writeSettings(QStringLiteral("tint.onnx"),
                          ", \"task\": \"classification\", \"input_width\": 32, \"input_height\": 32, \"channels\": \""
                              + channels + "\", \"scale\": 0.00392156862745098, \"mean\": [0.5, 0.5, 0.5], \"std\": 0.25"));
    CImgProc host;
    host.loadAlgorithm();
    const QVariantMap result = inspectOneImage(host, buffer.get());
    QVERIFY2(!result.isEmpty() && !result.contains("error"), qPrintable(result.value("error").toString()));
    // Repeats by hand what the settings ask for, the scale being 1/255. For 200 this is (0.784 -
    // 0.5) / 0.25 = 1.137 and the score about 0.002; for 20 it is -1.686 and the score almost 1.
    // Swapped channels would therefore turn the verdict round.
    const double normalised = (firstChannel / 255 - 0.5) / 0.25;
    const double expected = logistic(5 - 10 * normalised);
    QVERIFY2(std::abs(result.value("score").toDouble() - expected) < 1e-4,
             qPrintable(QStringLiteral("score %1, expected %2").arg(result.value("score").toDouble()).arg(expected)));
    // The settings name no threshold, so the default decides; the rows' scores lie near 0.002 or
    // above 0.99, well away from 0.5.
    QCOMPARE(result.value("verdict").toString(), expected >= 0.5 ? QStringLiteral("NG") : QStringLiteral("OK"));
}

void tst_OnnxAlgorithm::refusedModels_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("reason");

    // The reason is matched word for word, so a different wording of the library's message fails
    // this row.
    QTest::newRow("an operator OpenCV lacks")
        << "unsupported.onnx" << "Can't create layer \"onnx_node_output_0!flat\" of type \"Unique\"";
    QTest::newRow("no model") << "garbage.onnx" << "cannot load";
    QTest::newRow("no file") << "missing.onnx" << "missing.onnx does not exist";
}

void tst_OnnxAlgorithm::refusedModels()
{
    QFETCH(QString, model);
    QFETCH(QString, reason);

    // Set up before the host, so that warnings given while the algorithm loads are counted too.
    MessageCapture capture;
    QVERIFY(writeSettings(model));
    CImgProc host;
    host.loadAlgorithm();
    // the camera goes uninspected, image after image; the reason is told once
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 64, 48);
        // Nothing at all is delivered for a refused model, not even a result holding an error.
        QCOMPARE(inspectImage(host, buffer.get()).size(), 0);
    }
    const QString refusal = QStringLiteral("The ONNX algorithm refuses its model, its images are not inspected: ");
    QCOMPARE(capture.countContaining(QtWarningMsg, refusal), 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, reason), 1);
    // The full path has to be told, so that the message leads to the model file at fault.
    QCOMPARE(capture.countContaining(QtWarningMsg, m_models.filePath(model)), 1);
}

void tst_OnnxAlgorithm::workersInParallel()
{
    const int workers = 4;
    const int imagesEach = 3;
    // No task is named, so this also relies on the default task giving boxes.
    QVERIFY(writeSettings(QStringLiteral("spots.onnx"), ", \"threshold\": 0.1"));
    CImgProc host;
    host.loadAlgorithm();
    std::vector<std::unique_ptr<ztCameraImage>> buffers;
    for (int i = 0; i < workers * imagesEach; ++i) {
        buffers.push_back(virtualImage(i % 2 ? PixelFormat::RGB24 : PixelFormat::GRAY8, i));
        // Comes back as the result's "image_tag", the only link from a delivered result to the
        // defects of its image, as the workers may finish in any order.
        buffers.back()->variant = i;
    }
    inspectInWorkers(host, buffers, workers);

    // Results arrive while the event loop runs, so the check is repeated for up to 20 s instead of
    // being made once.
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), workers * imagesEach, 20000);
    for (const DeliveredResult& delivered : qAsConst(deliveredResults())) {
        const int number = delivered.result.value("image_tag").toInt();
        const int count = delivered.result.value("defect_count").toInt();
        // An image whose dark defects are all touched by bright ones may come back without a box.
        QVERIFY2(count >= 1 || darkDefects(number, true).empty(), qPrintable(QString::number(number)));
        for (const QRect& box : resultBoxes(delivered.result))
            QVERIFY(onDarkDefects(box, number));
    }
    // The count of 12 alone would also be met by one image delivered twice and another not at all.
    QVERIFY(eachImageTaggedOnce(workers * imagesEach));
}

void tst_OnnxAlgorithm::settingsWarnedOnce()
{
    MessageCapture capture;
    // A misspelt key and a value outside the allowed ones: both are warned about and replaced by
    // defaults, and the images are still inspected.
    QVERIFY(writeSettings(QStringLiteral("spots.onnx"), ", \"treshold\": 0.1, \"channels\": \"gray\""));
    // two hosts, two objects: the file's problems are told once
    for (int i = 0; i < 2; ++i) {
        // The host is destroyed at the end of each pass, so what has been told must be remembered
        // beyond the life of one host.
        CImgProc host;
        host.loadAlgorithm();
        std::unique_ptr<ztCameraImage> buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 64, 48);
        QCOMPARE(inspectOneImage(host, buffer.get()).value("verdict").toString(), QStringLiteral("OK"));
    }
    QCOMPARE(capture.count(QtWarningMsg,
                           QStringLiteral("Unknown key in config/onnx.json: \"treshold\", ignored; did you mean "
                                          "\"threshold\"? - OnnxSettings::read")),
             1);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("\"channels\" must be one of grey, rgb, bgr, found "
                                                                   "the text \"gray\"; using \"grey\"")),
             1);
}

QTEST_GUILESS_MAIN(tst_OnnxAlgorithm)
#include "tst_onnxalgorithm.moc"
