// The algorithm host with an algorithm that holds its images: what it tells
// of the calls in progress.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "TestCameraImage.h"

#include <QtTest>

#include <thread>

class tst_CImgProcHang : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void callsInProgressNameTheirCameras();
};

void tst_CImgProcHang::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
}

// Holds two calls inside the algorithm at once, in two threads, and checks the host's list of them
// before, during and after.
void tst_CImgProcHang::callsInProgressNameTheirCameras()
{
    CImgProc host;
    host.loadAlgorithm();
    QCOMPARE(host.loadFailure(), QString());
    QVERIFY(host.callsInProgress(0).isEmpty());

    // 60000 ms is just an upper bound: the release below ends the hang as soon as the checks are
    // done.
    algorithmControl(QVariantMap{{QStringLiteral("hangMs"), 60000}});
    auto cam1 = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 8);
    auto cam2 = makeTestCameraImage(QStringLiteral("cam2"), PixelFormat::GRAY8, 8, 8);
    std::thread first([&] { processBuffer(host, cam1.get()); });
    std::thread second([&] { processBuffer(host, cam2.get()); });
    // Without this wait a thread might not have entered the algorithm yet, and its call would be
    // absent from the list.
    QTRY_COMPARE_WITH_TIMEOUT(algorithmControl().value(QStringLiteral("inProgress")).toInt(), 2, 10000);

    const QList<AlgorithmCall> calls = host.callsInProgress(0);
    QStringList keys;
    for (const AlgorithmCall& call : calls) {
        keys.append(call.cameraKey);
        QVERIFY(call.elapsedMs >= 0);
        QVERIFY2(call.elapsedMs < 60000, qPrintable(QString::number(call.elapsedMs)));
    }
    // The test leaves open which thread got in first.
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("cam1"), QStringLiteral("cam2")}));
    // none has been there for a minute
    QVERIFY(host.callsInProgress(60000).isEmpty());

    // Must come before the joins, which would otherwise wait out the hang. Setting hangMs to 0
    // keeps later calls from being held.
    algorithmControl(QVariantMap{{QStringLiteral("hangMs"), 0}, {QStringLiteral("release"), true}});
    first.join();
    second.join();
    QVERIFY(host.callsInProgress(0).isEmpty());
    host.unloadAlgorithm();
    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), 2);
}

QTEST_GUILESS_MAIN(tst_CImgProcHang)
#include "tst_cimgproc_hang.moc"
