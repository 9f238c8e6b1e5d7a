// The algorithm host when there is no vxAlgorithm to load.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "PluginPlaces.h"
#include "TestCameraImage.h"

#include <QtTest>

class tst_CImgProcNoLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runsWithoutAlgorithm();
};

void tst_CImgProcNoLibrary::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
    QVERIFY2(!QLibrary(QStringLiteral("vxAlgorithm")).load(), "a vxAlgorithm is on the library path");
}

void tst_CImgProcNoLibrary::runsWithoutAlgorithm()
{
    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    // every place the loader looked, each with its reason
    const QString failure = QStringLiteral("Failed to Load dll: vxAlgorithm; ERROR: ")
                            + missingPluginReasons(QStringLiteral("vxAlgorithm"), testProgramFolder());
    QCOMPARE(capture.count(QtDebugMsg, failure), 1);
    QCOMPARE(capture.messages().size(), 1);
    // the loader's own reason, for the controller to tell at its start
    QCOMPARE(host.loadFailure(), missingPluginReasons(QStringLiteral("vxAlgorithm"), testProgramFolder()));

    auto buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 8);
    for (int frame = 0; frame < 3; ++frame)
        QCOMPARE(processBuffer(host, buffer.get()), 0);
    host.unloadAlgorithm();
    host.unloadAlgorithm();

    QVERIFY(waitForDeliveries());
    QVERIFY(deliveredResults().isEmpty());
    // the failed load is reported once, not per frame
    QCOMPARE(capture.messages().size(), 1);
}

QTEST_GUILESS_MAIN(tst_CImgProcNoLibrary)
#include "tst_cimgproc_nolibrary.moc"
