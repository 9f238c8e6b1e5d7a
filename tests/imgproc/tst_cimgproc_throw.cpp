// The algorithm host with an algorithm that throws.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TestCameraImage.h"

#include <QCoreApplication>
#include <QtTest>

// Drives the algorithm host with an algorithm that algorithmControl tells how to throw, and checks
// what processBuffer returns and which results reach the host. A test loads the algorithm into a
// host of its own, processes images of a test camera and then waits for the deliveries, which
// gather in the list behind deliveredResults(). That list is shared by the whole process, so
// init() empties it before a test or data row counts its entries.
class tst_CImgProcThrow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void crashReport_data();
    void crashReport();
    void sameObjectAfterACrash();
};

void tst_CImgProcThrow::initTestCase()
{
    // Makes the delivery object in the main thread before a worker can be the first to ask for it;
    // crashReport compares the thread of the report with the application's.
    QFunctionTransfer::instance();
    recordAlgorithmResults();
}

void tst_CImgProcThrow::init()
{
    deliveredResults().clear();
}

void tst_CImgProcThrow::crashReport_data()
{
    QTest::addColumn<QString>("throwMode");
    QTest::addColumn<bool>("inWorkerThread");
    QTest::addColumn<bool>("publishesFirst");

    QTest::newRow("throws an int") << QStringLiteral("int") << false << false;
    QTest::newRow("throws std::runtime_error") << QStringLiteral("std") << false << false;
    QTest::newRow("throws in a worker thread") << QStringLiteral("std") << true << false;
    QTest::newRow("publishes, then throws") << QStringLiteral("afterPublish") << false << true;
}

void tst_CImgProcThrow::crashReport()
{
    QFETCH(QString, throwMode);
    QFETCH(bool, inWorkerThread);
    QFETCH(bool, publishesFirst);

    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    algorithmControl(QVariantMap{{QStringLiteral("throwMode"), throwMode}});
    // The non-ASCII letter and the slash would show up a lossy text conversion between the
    // buffer's key and the one in the report.
    const QString key = QStringLiteral("Kamera \u00fc/3");
    auto buffer = makeTestCameraImage(key, PixelFormat::GRAY8, 8, 8);

    // Starts at a value that the check below rejects, so a call that did not run fails the test.
    int returned = -1;
    if (inWorkerThread)
        runInLiveThreads(1, [&](int) { returned = processBuffer(host, buffer.get()); });
    else
        returned = processBuffer(host, buffer.get());
    QCOMPARE(returned, 0);

    QVERIFY(waitForDeliveries());
    // With "afterPublish" the algorithm's own result comes first and the crash report second; the
    // other modes leave the report alone in the list.
    QCOMPARE(deliveredResults().size(), publishesFirst ? 2 : 1);
    if (publishesFirst)
        QCOMPARE(deliveredResults().first().result.value("cameraKey").toString(), key);
    const DeliveredResult& report = deliveredResults().last();
    QCOMPARE(report.key, key);
    QCOMPARE(report.thread, QCoreApplication::instance()->thread());
    QCOMPARE(report.result.size(), 1);
    const QVariant text = report.result.value(QStringLiteral("ui_error"));
    QCOMPARE(text.userType(), int(QMetaType::QString));
    QCOMPARE(text.toString(), QStringLiteral("ERROR: Algorithm Crash!!! Image URL:") + key);
    // the report is the host's to show; the library logs nothing of it
    QCOMPARE(capture.messages().size(), 0);
}

void tst_CImgProcThrow::sameObjectAfterACrash()
{
    CImgProc host;
    host.loadAlgorithm();
    const int callsBefore = createCalls();
    auto buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::RGB24, 4, 4);

    algorithmControl(QVariantMap{{QStringLiteral("throwMode"), QStringLiteral("afterPublish")}});
    QCOMPARE(processBuffer(host, buffer.get()), 0);
    algorithmControl(QVariantMap{{QStringLiteral("throwMode"), QStringLiteral("int")}});
    QCOMPARE(processBuffer(host, buffer.get()), 0);
    algorithmControl(QVariantMap{{QStringLiteral("throwMode"), QStringLiteral("never")}});
    QCOMPARE(processBuffer(host, buffer.get()), TestAlgorithmProcessed);
    QCOMPARE(createCalls(), callsBefore + 1);

    QVERIFY(waitForDeliveries());
    // The first image gives a result and a report, the second a report, the third a result: 2 + 1
    // + 1 = 4, in that order.
    QCOMPARE(deliveredResults().size(), 4);
    const QVariantMap first = deliveredResults().at(0).result;
    QVERIFY(deliveredResults().at(1).result.contains(QStringLiteral("ui_error")));
    QVERIFY(deliveredResults().at(2).result.contains(QStringLiteral("ui_error")));
    const QVariantMap last = deliveredResults().at(3).result;
    QCOMPARE(last.value("object"), first.value("object"));
    QCOMPARE(last.value("object"), createdObjects().last());
    QCOMPARE(first.value("frame").toInt(), 0);
    // in "int" mode it throws before it publishes or counts the image
    QCOMPARE(last.value("frame").toInt(), 1);

    const int deletedBefore = deletedObjects().size();
    host.unloadAlgorithm();
    // One object served all three images, so unloading has exactly that one to delete, crashes or
    // not.
    QCOMPARE(deletedObjects().mid(deletedBefore), QVariantList{first.value("object")});
}

QTEST_GUILESS_MAIN(tst_CImgProcThrow)
#include "tst_cimgproc_throw.moc"
