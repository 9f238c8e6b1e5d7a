// The algorithm host with an Algorithm_Create that throws.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TestCameraImage.h"

#include <QtTest>

class tst_CImgProcCreateThrows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void containedAndRetried();
};

void tst_CImgProcCreateThrows::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
}

void tst_CImgProcCreateThrows::containedAndRetried()
{
    const QString failure =
        QStringLiteral("Algorithm_Create threw in algorithm's dll: vxAlgorithm - CImgProc::IProcessImage");
    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    QCOMPARE(capture.messages().size(), 0);

    // in a thread of its own, as in an image worker: an exception escaping
    // there would end the process
    QList<int> returned;
    QList<int> callsAfter;
    runInLiveThreads(1, [&](int) {
        auto buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 8);
        for (int frame = 0; frame < 4; ++frame) {
            if (frame == 2)
                algorithmControl(QVariantMap{{QStringLiteral("createThrows"), false}});
            returned.append(processBuffer(host, buffer.get()));
            callsAfter.append(createCalls());
        }
    });

    QCOMPARE(returned, (QList<int>{0, 0, TestAlgorithmProcessed, TestAlgorithmProcessed}));
    // tried again at every frame until it worked, then kept
    QCOMPARE(callsAfter, (QList<int>{1, 2, 3, 3}));
    QCOMPARE(capture.count(QtCriticalMsg, failure), 2);
    QCOMPARE(capture.messages().size(), 2);
    QCOMPARE(createdObjects().size(), 1);

    // the two unprocessed frames published nothing
    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), 2);
    QCOMPARE(deliveredResults().at(0).result.value("frame").toInt(), 0);
    QCOMPARE(deliveredResults().at(1).result.value("frame").toInt(), 1);
    QCOMPARE(deliveredResults().at(1).result.value("object"), createdObjects().first());

    host.unloadAlgorithm();
    QCOMPARE(deletedObjects(), createdObjects());
}

QTEST_GUILESS_MAIN(tst_CImgProcCreateThrows)
#include "tst_cimgproc_createthrows.moc"
