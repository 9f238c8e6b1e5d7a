// The algorithm host with a well-behaved algorithm.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TestCameraImage.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>

// The list of deliveries is emptied before each test, but the plug-in's create and delete records
// run on across hosts and tests. Later tests therefore count from a value taken before their own
// frames.
class tst_CImgProcPublish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void nothingRunsBeforeLoad();
    void algorithmSeesTheImage_data();
    void algorithmSeesTheImage();
    void oneObjectPerWorkerThread();
    void destructorUnloads();
};

void tst_CImgProcPublish::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
}

void tst_CImgProcPublish::init()
{
    deliveredResults().clear();
}

// Has to be the first test that processes images with the plug-in, because it expects createCalls
// to be 0 in absolute terms.
void tst_CImgProcPublish::nothingRunsBeforeLoad()
{
    MessageCapture capture;
    auto buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 8);
    CImgProc host;
    QCOMPARE(processBuffer(host, buffer.get()), 0);

    host.loadAlgorithm();
    // A null image returns 0 before an object is made, even with a good library loaded.
    QCOMPARE(host.IProcessImage(nullptr), 0);
    QCOMPARE(createCalls(), 0);
    QVERIFY(waitForDeliveries());
    QVERIFY(deliveredResults().isEmpty());
    // a good library loads silently
    QCOMPARE(capture.messages().size(), 0);
    QCOMPARE(host.loadFailure(), QString());
}

void tst_CImgProcPublish::algorithmSeesTheImage_data()
{
    QTest::addColumn<int>("pixelFormat");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QVariant>("user");

    QTest::newRow("GRAY8, padded rows") << int(PixelFormat::GRAY8) << 10 << 6 << QVariant(42);
    QTest::newRow("RGB24") << int(PixelFormat::RGB24) << 7 << 5 << QVariant(QStringLiteral("lot 17"));
    QTest::newRow("BGR32") << int(PixelFormat::BGR32) << 6 << 4
                           << QVariant(QVariantMap{{QStringLiteral("part"), 3}});
    QTest::newRow("GRAY16") << int(PixelFormat::GRAY16) << 5 << 3 << QVariant();
    QTest::newRow("pixel format None") << int(PixelFormat::None) << 6 << 4 << QVariant(1.5);
}

// Compares what the algorithm saw, sent back as its result map, with the buffer it was given, so
// one push checks both the image going in and the result coming out.
void tst_CImgProcPublish::algorithmSeesTheImage()
{
    QFETCH(int, pixelFormat);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QVariant, user);

    const QString key = QStringLiteral("Kamera-\u00fc-%1").arg(pixelFormat);
    auto buffer = makeTestCameraImage(key, pixelFormat, width, height, 11);
    buffer->variant = user;
    buffer->timestamp = Q_INT64_C(1700000000456);
    const QImage& image = *buffer->image;
    // Bytes of pixels in a row without the padding: RGB24 at width 7 has (24 + 7) / 8 = 3 bytes
    // per pixel, so 21 of the 24 bytes per line. A null image has depth 0 and gives 0.
    const int rowBytes = (image.depth() + 7) / 8 * image.width();
    const quint32 checksum = testPixelChecksum(image.constBits(), image.height(), rowBytes, image.bytesPerLine());
    const bool hasPixels = !image.isNull();

    CImgProc host;
    host.loadAlgorithm();
    const int callsBefore = createCalls();
    QCOMPARE(processBuffer(host, buffer.get()), TestAlgorithmProcessed);
    // A new host makes its own object, even when this thread had one from the host of an earlier
    // row.
    QCOMPARE(createCalls(), callsBefore + 1);

    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), 1);
    const DeliveredResult& delivered = deliveredResults().at(0);
    QCOMPARE(delivered.key, key);
    QCOMPARE(delivered.thread, QCoreApplication::instance()->thread());
    const QVariantMap& seen = delivered.result;
    QCOMPARE(seen.value("cameraKey").toString(), key);
    QCOMPARE(seen.value("format").toInt(), pixelFormat);
    QCOMPARE(seen.value("user"), user);
    QCOMPARE(seen.value("timestamp").toLongLong(), Q_INT64_C(1700000000456));
    // processBuffer was called from the test's thread, and the algorithm must run in that same
    // thread.
    QCOMPARE(seen.value("thread").toULongLong(), currentThreadAddress());
    QCOMPARE(seen.value("frame").toInt(), 0);
    QCOMPARE(seen.value("imageWidth").toInt(), hasPixels ? width : 0);
    QCOMPARE(seen.value("imageHeight").toInt(), hasPixels ? height : 0);
    QCOMPARE(seen.value("imageFormat").toInt(), int(image.format()));
    QCOMPARE(seen.value("greyTable").toBool(), pixelFormat == PixelFormat::GRAY8);
    QCOMPARE(seen.value("checksum").toUInt(), checksum);
    QCOMPARE(seen.value("hasData").toBool(), hasPixels);
    // For pixel format None the sizes from the QImage above are 0, while those asked through
    // IGetImageData stay at -1, as that call leaves its outputs unwritten.
    QCOMPARE(seen.value("width").toInt(), hasPixels ? width : -1);
    QCOMPARE(seen.value("height").toInt(), hasPixels ? height : -1);
    QCOMPARE(seen.value("bytesPerLine").toInt(), hasPixels ? image.bytesPerLine() : -1);
    // Includes the padding: GRAY8 at width 10 gives 12 * 8 / 10 = 9.
    QCOMPARE(seen.value("bitsPerPixel").toInt(), hasPixels ? image.bytesPerLine() * 8 / width : -1);
    QCOMPARE(seen.value("dataChecksum").toUInt(), checksum);
}

void tst_CImgProcPublish::oneObjectPerWorkerThread()
{
    const int workers = 4;
    const int framesEach = 5;
    CImgProc host;
    host.loadAlgorithm();
    const int callsBefore = createCalls();
    const int createdBefore = createdObjects().size();
    const int deletedBefore = deletedObjects().size();

    // buffers come from the cameras' threads, not from the workers
    std::vector<std::vector<std::unique_ptr<ztCameraImage>>> buffers(workers);
    for (int worker = 0; worker < workers; ++worker) {
        for (int frame = 0; frame < framesEach; ++frame)
            buffers[worker].push_back(
                makeTestCameraImage(QStringLiteral("cam%1").arg(worker), PixelFormat::GRAY8, 16, 4, frame));
    }
    // Sized before the threads start and written at one index per worker, so the threads share the
    // vectors without a lock.
    std::vector<qulonglong> threadIds(workers);
    std::vector<int> returned(workers, 0);
    // The workers overlap in life and so have distinct ids, which makes exactly one creation per
    // worker the expected count.
    runInLiveThreads(workers, [&](int worker) {
        threadIds[worker] = currentThreadAddress();
        for (const std::unique_ptr<ztCameraImage>& buffer : buffers[worker])
            returned[worker] += processBuffer(host, buffer.get()) == TestAlgorithmProcessed ? 1 : 0;
    });
    for (int worker = 0; worker < workers; ++worker)
        QCOMPARE(returned[worker], framesEach);
    QCOMPARE(createCalls(), callsBefore + workers);
    const QVariantList created = createdObjects().mid(createdBefore);
    QCOMPARE(created.size(), workers);

    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), workers * framesEach, 10000);
    // Frames of different workers may arrive interleaved; order is expected within one camera, and
    // here one camera belongs to one worker.
    QMap<QString, QList<QVariantMap>> byCamera;
    for (const DeliveredResult& delivered : qAsConst(deliveredResults()))
        byCamera[delivered.key].append(delivered.result);
    QSet<qulonglong> objects;
    for (int worker = 0; worker < workers; ++worker) {
        const QList<QVariantMap> seen = byCamera.value(QStringLiteral("cam%1").arg(worker));
        QCOMPARE(seen.size(), framesEach);
        const qulonglong object = seen.first().value("object").toULongLong();
        QVERIFY(created.contains(object));
        objects.insert(object);
        for (int frame = 0; frame < framesEach; ++frame) {
            // the thread's own object, made at its first frame and reused after
            QCOMPARE(seen.at(frame).value("object").toULongLong(), object);
            QCOMPARE(seen.at(frame).value("thread").toULongLong(), threadIds[worker]);
            QCOMPARE(seen.at(frame).value("frame").toInt(), frame);
        }
    }
    // Four different addresses: no two workers shared an object.
    QCOMPARE(objects.size(), workers);

    // The addresses are sorted for the comparison because the order of deletion is left open.
    host.unloadAlgorithm();
    // each object once, with the address Algorithm_Create returned
    QCOMPARE(sortedAddresses(deletedObjects().mid(deletedBefore)), sortedAddresses(created));

    // A second unload finds nothing left to delete.
    host.unloadAlgorithm();
    QCOMPARE(deletedObjects().size(), deletedBefore + workers);

    // unloaded: frames are refused and nothing is made
    auto buffer = makeTestCameraImage(QStringLiteral("cam0"), PixelFormat::GRAY8, 16, 4);
    // Drops the 20 results checked above, so that the list shows whether the refused frames
    // published something.
    deliveredResults().clear();
    QCOMPARE(processBuffer(host, buffer.get()), 0);
    QCOMPARE(host.IProcessImage(nullptr), 0);
    QCOMPARE(createCalls(), callsBefore + workers);
    QVERIFY(waitForDeliveries());
    QVERIFY(deliveredResults().isEmpty());
}

void tst_CImgProcPublish::destructorUnloads()
{
    const int deletedBefore = deletedObjects().size();
    auto buffer = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::RGB32, 4, 4);
    // Held by pointer so that the test can destroy the host at a chosen point and look at the
    // records afterwards.
    std::unique_ptr<CImgProc> host(new CImgProc);
    host->loadAlgorithm();
    QCOMPARE(processBuffer(*host, buffer.get()), TestAlgorithmProcessed);
    QCOMPARE(processBuffer(*host, buffer.get()), TestAlgorithmProcessed);
    const QVariant object = createdObjects().last();

    host.reset();
    // Taken to the end of the list, so a second deletion would fail as well as a missing one. The
    // two frames shared one object.
    QCOMPARE(deletedObjects().mid(deletedBefore), QVariantList{object});
}

QTEST_GUILESS_MAIN(tst_CImgProcPublish)
#include "tst_cimgproc_publish.moc"
