// The algorithm host with a plug-in that exports no Algorithm_Delete.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TestCameraImage.h"

#include <QtTest>

class tst_CImgProcNoDelete : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedAndNeverCalled();
};

void tst_CImgProcNoDelete::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
}

// The host refuses the whole plug-in when this export is absent: the load reports it once, and
// later frames return 0 without Algorithm_Create being called.
void tst_CImgProcNoDelete::refusedAndNeverCalled()
{
    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    QCOMPARE(capture.count(QtDebugMsg, QStringLiteral("Failed to get functions from vxAlgorithm")), 1);
    QCOMPARE(capture.messages().size(), 1);
    QVERIFY2(host.loadFailure().endsWith(QStringLiteral(" does not export Algorithm_Delete")),
             qPrintable(host.loadFailure()));
    QVERIFY2(host.loadFailure().contains(QStringLiteral("vxAlgorithm")), qPrintable(host.loadFailure()));

    auto buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 8);
    for (int frame = 0; frame < 3; ++frame)
        QCOMPARE(processBuffer(host, buffer.get()), 0);
    auto other = makeTestCameraImage(QStringLiteral("cam2"), PixelFormat::GRAY8, 8, 8);
    int returned = -1;
    // A fresh thread has no object yet, so this checks that the refusal also holds for a worker
    // the host has not met.
    runInLiveThreads(1, [&](int) { returned = processBuffer(host, other.get()); });
    QCOMPARE(returned, 0);
    host.unloadAlgorithm();
    // Unloading twice must be harmless, also after a refused load.
    host.unloadAlgorithm();

    // the file stays loaded, so its counters are still there to ask
    QCOMPARE(algorithmControl().value(QStringLiteral("createCalls")), QVariant(0));
    QVERIFY(waitForDeliveries());
    QVERIFY(deliveredResults().isEmpty());
    // Still the message from the load: neither the refused frames nor the unloads log anything.
    QCOMPARE(capture.messages().size(), 1);
}

QTEST_GUILESS_MAIN(tst_CImgProcNoDelete)
#include "tst_cimgproc_nodelete.moc"
