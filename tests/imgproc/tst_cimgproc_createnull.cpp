// The algorithm host with an Algorithm_Create that returns null.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TestCameraImage.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Names the plug-in's file and the camera of the worker's first image left uninspected.
const QRegularExpression FirstNull(QStringLiteral(
    "^Algorithm_Create returned null in algorithm's dll: \\S*vxAlgorithm\\S*, image of camera (cam[12]) not "
    "inspected - CImgProc::IProcessImage$"));
// The images left uninspected since, counted.
const QRegularExpression NullCount(QStringLiteral(
    "^Algorithm_Create returned null in algorithm's dll: \\S*vxAlgorithm\\S*, images not inspected since the "
    "last report: (\\d+) - CImgProc::IProcessImage$"));

// The captured lines matching pattern, by their first capture.
QStringList captured(const MessageCapture& capture, const QRegularExpression& pattern)
{
    QStringList found;
    for (const MessageCapture::Message& message : capture.messages()) {
        const QRegularExpressionMatch match = pattern.match(message.text);
        if (match.hasMatch() && message.type == QtCriticalMsg)
            found.append(match.captured(1));
    }
    return found;
}

} // namespace

class tst_CImgProcCreateNull : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loggedOncePerWorkerAndRetried();
    void countedEveryPeriod();
};

void tst_CImgProcCreateNull::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
}

void tst_CImgProcCreateNull::init()
{
    algorithmControl(QVariantMap{{QStringLiteral("createNull"), true}});
}

void tst_CImgProcCreateNull::loggedOncePerWorkerAndRetried()
{
    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    QCOMPARE(capture.messages().size(), 0);
    const int callsBefore = createCalls();
    const int objectsBefore = createdObjects().size();
    const int resultsBefore = deliveredResults().size();

    // Two workers, three images each while Algorithm_Create returns null:
    // each worker says so once, naming its first image's camera.
    const QStringList keys{QStringLiteral("cam1"), QStringLiteral("cam2")};
    runInLiveThreads(2, [&](int worker) {
        auto image = makeTestCameraImage(keys.at(worker), PixelFormat::GRAY8, 8, 8);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(processBuffer(host, image.get()), 0);
    });
    QStringList cameras = captured(capture, FirstNull);
    cameras.sort();
    QCOMPARE(cameras, keys);
    QCOMPARE(capture.messages().size(), 2);

    // tried again at every image until it worked, then kept
    algorithmControl(QVariantMap{{QStringLiteral("createNull"), false}});
    QList<int> returned;
    runInLiveThreads(1, [&](int) {
        auto image = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 8);
        returned.append(processBuffer(host, image.get()));
        returned.append(processBuffer(host, image.get()));
    });
    QCOMPARE(returned, (QList<int>{TestAlgorithmProcessed, TestAlgorithmProcessed}));
    QCOMPARE(createCalls() - callsBefore, 7);
    QCOMPARE(createdObjects().size() - objectsBefore, 1);
    QCOMPARE(capture.messages().size(), 2);

    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size() - resultsBefore, 2);
    // the four after each worker's first, told at unload at the latest
    host.unloadAlgorithm();
    QCOMPARE(captured(capture, NullCount), QStringList{QStringLiteral("4")});
    QCOMPARE(capture.messages().size(), 3);
    QCOMPARE(deletedObjects(), createdObjects());
}

void tst_CImgProcCreateNull::countedEveryPeriod()
{
    MessageCapture capture;
    // a period short enough for a test; the host's own is a minute
    CImgProc host(std::chrono::milliseconds(100));
    host.loadAlgorithm();

    int images = 0;
    runInLiveThreads(1, [&](int) {
        auto image = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 8);
        // at the image rate until two counts were told
        QElapsedTimer timer;
        timer.start();
        while (captured(capture, NullCount).size() < 2 && timer.elapsed() < 10000) {
            processBuffer(host, image.get());
            ++images;
            QThread::msleep(1);
        }
    });
    QCOMPARE(captured(capture, FirstNull), QStringList{QStringLiteral("cam1")});
    const QStringList counts = captured(capture, NullCount);
    QCOMPARE(counts.size(), 2);
    // every image after the first counted, in the lines and at unload
    host.unloadAlgorithm();
    int counted = 0;
    for (const QString& count : captured(capture, NullCount))
        counted += count.toInt();
    QCOMPARE(counted, images - 1);
    QCOMPARE(capture.messages().size(), 1 + captured(capture, NullCount).size());
}

QTEST_GUILESS_MAIN(tst_CImgProcCreateNull)
#include "tst_cimgproc_createnull.moc"
