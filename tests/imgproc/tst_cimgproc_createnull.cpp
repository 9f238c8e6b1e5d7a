// The algorithm host with an Algorithm_Create that returns null.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TestCameraImage.h"

#include <QRegularExpression>
#include <QtTest>

// Needs a vxAlgorithm that starts with createNull set, and a process of its own, since the
// counters below are compared as absolute numbers.
class tst_CImgProcCreateNull : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loggedAndRetried();
};

void tst_CImgProcCreateNull::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
}

// Four frames go through one worker thread: two meet a null, the third creates the object and the
// fourth reuses it, so createCalls goes 1, 2, 3, 3.
void tst_CImgProcCreateNull::loggedAndRetried()
{
    // names the plug-in's file and the camera of the image left uninspected
    const QRegularExpression failure(QStringLiteral(
        "^Algorithm_Create returned null in algorithm's dll: \\S*vxAlgorithm\\S*, image of camera (cam[12]) not "
        "inspected - CImgProc::IProcessImage$"));
    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    QCOMPARE(capture.messages().size(), 0);

    QList<int> returned;
    // One thread for all four frames, because the host keeps an object per thread.
    runInLiveThreads(1, [&](int) {
        auto cam1 = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 8);
        auto cam2 = makeTestCameraImage(QStringLiteral("cam2"), PixelFormat::GRAY8, 8, 8);
        returned.append(processBuffer(host, cam1.get()));
        returned.append(processBuffer(host, cam2.get()));
        algorithmControl(QVariantMap{{QStringLiteral("createNull"), false}});
        returned.append(processBuffer(host, cam1.get()));
        returned.append(processBuffer(host, cam2.get()));
    });

    QCOMPARE(returned, (QList<int>{0, 0, TestAlgorithmProcessed, TestAlgorithmProcessed}));
    // tried again at every image until it worked, then kept
    QCOMPARE(createCalls(), 3);
    // The two nulls counted as calls but made no object.
    QCOMPARE(createdObjects().size(), 1);
    // every null said once, with the camera of its image
    const QList<MessageCapture::Message> messages = capture.messages();
    QCOMPARE(messages.size(), 2);
    QStringList cameras;
    for (const MessageCapture::Message& message : messages) {
        QCOMPARE(message.type, QtCriticalMsg);
        // Group 1 of the pattern holds the camera, which ties the message to its frame.
        const QRegularExpressionMatch match = failure.match(message.text);
        QVERIFY2(match.hasMatch(), qPrintable(message.text));
        cameras.append(match.captured(1));
    }
    QCOMPARE(cameras, (QStringList{QStringLiteral("cam1"), QStringLiteral("cam2")}));

    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), 2);
    // Unloading must delete the one object that was made and nothing for the two nulls.
    host.unloadAlgorithm();
    QCOMPARE(deletedObjects(), createdObjects());
}

QTEST_GUILESS_MAIN(tst_CImgProcCreateNull)
#include "tst_cimgproc_createnull.moc"
