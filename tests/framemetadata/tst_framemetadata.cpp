// What a camera tells of its frames (CameraFrameInfo), from the test camera
// plug-in through the library's intake to the image, its "frame" text and
// every result of it; and the same plug-in in a library that reads no frame
// information, and frames whose reserved bytes hold anything else.
#include "DeliveredResults.h"
#include "FrameBuilder.h"
#include "LoadedCamera.h"
#include "TempWorkDir.h"
#include "TestCamControl.h"

#include "camera/CCameraPool.h"
#include "camera/ztCameraConfig.h"
#include "image/CImageObject.h"
#include "image/ztCameraImage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

// Drives a simulated camera and compares what comes out with values written out by hand. The main
// path pushes bands into a CCameraPool, pops the finished image, then checks its map, the text an
// algorithm would read and the results delivered to the host, all against one another. Two shorter
// tests cover a full queue and a receiver that acknowledges no frame information. The plug-in
// control found in initTestCase is shared by all tests, so each resets it first and then uses a
// camera key of its own.
Q_DECLARE_METATYPE(TestCamInfo)

namespace {

// The "frame" map's entry for testCamFrameInfo(frameNo), written out.
QVariantMap deviceEntry(int frameNo)
{
    // Spelled out instead of computed from testCamFrameInfo, so an error in the conversion cannot
    // cancel itself out. The system time changes unit: 1700000000000007000 ns for frame 7 must
    // appear as 1700000000000007 µs, while the device timestamp stays in nanoseconds. Frame 7 also
    // gives frame_id 8589934599, which a 32-bit step on the way would cut to 7.
    return QVariantMap{
        {QStringLiteral("timestamp_ns"), qulonglong(5000000000ull + uint64_t(frameNo) * 1000)},
        {QStringLiteral("system_utc_us"), qulonglong(1700000000000000ull + uint64_t(frameNo))},
        {QStringLiteral("frame_id"), qulonglong((1ull << 33) + uint64_t(frameNo))},
        {QStringLiteral("trigger"), QStringLiteral("line")},
        {QStringLiteral("trigger_line"), 1},
        {QStringLiteral("trigger_count"), qulonglong(100 + frameNo)},
        {QStringLiteral("exposure_us"), 250.5},
        {QStringLiteral("gain"), 3.0},
        {QStringLiteral("line_status"), qulonglong(5)},
        {QStringLiteral("encoder_value"), qlonglong(-frameNo)},
    };
}

// Fills the counter type parameter of LoadedCamera for a test that reads no counters through it.
struct NoCounters
{
};

} // namespace

class tst_FrameMetadata : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void carried_data();
    void carried();
    void refusedFrameStillAcknowledged();
    void olderLibrary();

private:
    // A member, not a local of initTestCase, so that it lives on through every test.
    std::unique_ptr<TempWorkDir> m_dir;
    // Not owned: the control belongs to the plug-in, and its protected destructor rules out
    // deleting it here.
    TestCamControl* m_cam = nullptr;
};

void tst_FrameMetadata::initTestCase()
{
    m_dir = std::make_unique<TempWorkDir>();
    QVERIFY(m_dir->isValid());
    ztCameraConfig::instance();
    QFunctionTransfer::instance();
    recordAlgorithmResults();
    m_cam = testCamControl();
    QVERIFY2(m_cam, "vxCam_250 not found through LD_LIBRARY_PATH");
}

void tst_FrameMetadata::carried_data()
{
    // Needs the metatype declared at the top of the file, since QtTest keeps column values as
    // QVariant.
    QTest::addColumn<TestCamInfo>("info");
    QTest::addColumn<int>("bands");
    QTest::newRow("one frame") << TestCamInfo::Attached << 1;
    QTest::newRow("three bands: first and last") << TestCamInfo::Attached << 3;
    QTest::newRow("no information") << TestCamInfo::None << 3;
    // a camera of the old header that fills its frames by hand
    QTest::newRow("garbage in the reserved bytes") << TestCamInfo::Garbage << 1;
    // Two bands, so the last band's entry must stay absent as well as the first one's.
    QTest::newRow("a block's address without the marker") << TestCamInfo::AddressOnly << 2;
}

void tst_FrameMetadata::carried()
{
    QFETCH(TestCamInfo, info);
    QFETCH(int, bands);
    m_cam->reset();
    const QString key = QStringLiteral("meta");
    CCameraPool pool;
    QVERIFY(pool.IAddCamera(key, 250));
    CameraRecord record;
    QVERIFY(pool.IGetCameraConfig(key, record));
    // Each band has 4 lines, so the image is complete exactly at the last push: three bands make
    // 12 rows. A larger height would leave the pop below without an image.
    record.height = 4 * bands;
    QVERIFY(pool.IUpdateCameraConfig(key, record));

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    for (int b = 0; b < bands; ++b) {
        TestCamFrame frame;
        frame.width = 8;
        frame.lines = 4;
        frame.seed = 2;
        // Continues the pattern where the previous band ended (rows 0, 4, 8), so the joined image
        // can be checked as one run of rows from 0.
        frame.firstRow = 4 * b;
        frame.frameNo = 7 + b;
        frame.info = info;
        int frameNoAfter = 0;
        QCOMPARE(m_cam->pushFrame(key, frame, &frameNoAfter), 0);
        // The pool lowers frameNo to report a refusal, so an unchanged number means the band was
        // accepted.
        QCOMPARE(frameNoAfter, 7 + b);
    }
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const bool attached = info == TestCamInfo::Attached;
    QCOMPARE(m_cam->counts(key).infoTaken, attached ? bands : 0);
    QCOMPARE(m_cam->counts(key).infoNotTaken, 0);

    std::unique_ptr<ztCameraImage> image(pool.IPopCameraImage());
    QVERIFY(image);
    // The bands were joined into one image and nothing else was queued.
    QVERIFY(!pool.IPopCameraImage());
    // the pixels are read as they always were
    QCOMPARE(FrameBuilder::checkRows(image->image->constBits(), image->image->bytesPerLine(), 4 * bands, 8, 0, 2),
             -1);

    const QVariantMap frame = image->frames.toMap();
    QCOMPARE(frame.value(QStringLiteral("bands")).toInt(), bands);
    const qint64 utcUs = frame.value(QStringLiteral("arrival_utc_us")).toLongLong();
    // Dividing by 1000 brings microseconds down to the milliseconds of the two clock readings that
    // bracket the pushes.
    QVERIFY(utcUs / 1000 >= before && utcUs / 1000 <= after);
    QCOMPARE(image->timestamp, utcUs / 1000);
    const qint64 monotonicUs = frame.value(QStringLiteral("arrival_monotonic_us")).toLongLong();
    QVERIFY(monotonicUs > 0);
    const qint64 completeUs = frame.value(QStringLiteral("complete_monotonic_us")).toLongLong();
    QVERIFY(completeUs >= monotonicUs);
    QVERIFY(frame.value(QStringLiteral("taken_monotonic_us")).toLongLong() >= completeUs);
    QCOMPARE(frame.value(QStringLiteral("queue_depth")).toInt(), 0);
    // The complete list of expected keys is compared, so an unexpected entry fails too, such as a
    // device entry made from garbage bytes.
    QStringList keys{QStringLiteral("arrival_monotonic_us"), QStringLiteral("arrival_utc_us"), QStringLiteral("bands"),
                     QStringLiteral("complete_monotonic_us"), QStringLiteral("queue_depth"),
                     QStringLiteral("taken_monotonic_us")};
    if (attached) {
        QCOMPARE(frame.value(QStringLiteral("device")).toMap(), deviceEntry(7));
        keys << QStringLiteral("device");
    }
    if (bands > 1) {
        QCOMPARE(frame.value(QStringLiteral("last_arrival_monotonic_us")).toLongLong(), completeUs);
        keys << QStringLiteral("last_arrival_monotonic_us");
        if (attached) {
            // The last band of three carries frame number 9, the first 7; a single band has no
            // separate last entry.
            QCOMPARE(frame.value(QStringLiteral("last_device")).toMap(), deviceEntry(7 + bands - 1));
            keys << QStringLiteral("last_device");
        }
    }
    // QMap returns its keys in ascending order, so the expected list has to be sorted before
    // comparing.
    keys.sort();
    QCOMPARE(frame.keys(), keys);

    // The algorithm reads it as the image's text; the host gets it with
    // every result, beside the algorithm's keys and never over its own.
    CImageObject object(nullptr);
    object.setCameraImage(image.get());
    const QJsonObject text = QJsonDocument::fromJson(object.IGetImage().text(QStringLiteral("frame")).toUtf8()).object();
    // written when the image was complete, before it was taken
    QVariantMap whenComplete = frame;
    whenComplete.remove(QStringLiteral("taken_monotonic_us"));
    whenComplete.remove(QStringLiteral("queue_depth"));
    QCOMPARE(text, QJsonObject::fromVariantMap(whenComplete));
    deliveredResults().clear();
    object.IPushResult(QVariantMap{{QStringLiteral("verdict"), QStringLiteral("OK")}});
    object.IPushResult(QVariantMap{{QStringLiteral("frame"), QStringLiteral("mine")}});
    // Detaches the image before the results are awaited; the unique_ptr above still owns it and
    // deletes it at the end of the test.
    object.setCameraImage(nullptr);
    // Results may arrive after IPushResult has returned, so this runs the event loop until both
    // are there, for at most 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), 2, 10000);
    // the same, with when the algorithm published it
    QVariantMap published = deliveredResults().at(0).result.value(QStringLiteral("frame")).toMap();
    // take() also removes the entry, which leaves a map that must equal the image's own.
    QVERIFY(published.take(QStringLiteral("published_monotonic_us")).toLongLong() >= completeUs);
    QCOMPARE(published, frame);
    QCOMPARE(deliveredResults().at(0).result.keys(), (QStringList{QStringLiteral("frame"), QStringLiteral("verdict")}));
    // The algorithm's own "frame" value survives untouched, with nothing merged into it.
    QCOMPARE(deliveredResults().at(1).result, (QVariantMap{{QStringLiteral("frame"), QStringLiteral("mine")}}));
}

// A refusal is not an older library: the camera is told either way.
void tst_FrameMetadata::refusedFrameStillAcknowledged()
{
    m_cam->reset();
    const QString key = QStringLiteral("full");
    CCameraPool pool;
    QVERIFY(pool.IAddCamera(key, 250));
    TestCamFrame frame;
    frame.width = 8;
    frame.lines = 4;
    frame.frameNo = 5;
    frame.info = TestCamInfo::Attached;
    // Fills the queue to its limit without popping, so that the next push is the one refused.
    for (int i = 0; i < CCameraPool::QueueLimit; ++i)
        QCOMPARE(m_cam->pushFrame(key, frame), 0);
    int frameNoAfter = 0;
    QCOMPARE(m_cam->pushFrame(key, frame, &frameNoAfter), 0);
    // The push still returns 0; the refusal shows only in the frame number, lowered from 5 to 4.
    QCOMPARE(frameNoAfter, 4);
    QCOMPARE(pool.intakeCounters().framesRefused, uint64_t(1));
    // Counts the refused frame as well, hence one more than the limit.
    QCOMPARE(m_cam->counts(key).infoTaken, CCameraPool::QueueLimit + 1);
    while (ztCameraImage* image = pool.IPopCameraImage())
        pool.IFreeCameraImage(image);
}

// The same plug-in in a library built before frame information: a pool that
// reads no reserved byte. The camera finds out and its frames arrive whole.
void tst_FrameMetadata::olderLibrary()
{
    m_cam->reset();
    CameraRecord record;
    record.type = 250;
    record.key = QStringLiteral("old");
    LoadedCamera<NoCounters> camera(record, "TestCam_NoQuery");
    QVERIFY(camera.isValid());
    // Marks pushes as expected from here on; the recorder notes this flag with the frames it sees.
    camera.recorder.allowed = true;
    TestCamFrame frame;
    frame.width = 8;
    frame.lines = 4;
    frame.seed = 1;
    frame.frameNo = 3;
    frame.info = TestCamInfo::Attached;
    QCOMPARE(m_cam->pushFrame(record.key, frame), 0);
    frame.frameNo = 4;
    QCOMPARE(m_cam->pushFrame(record.key, frame), 0);

    // Both frames offered information and neither was acknowledged, yet both pushes returned 0.
    QCOMPARE(m_cam->counts(record.key).infoNotTaken, 2);
    QCOMPARE(m_cam->counts(record.key).infoTaken, 0);
    const QList<PushSeen> seen = camera.recorder.seen();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).frameNo, 3);
    QCOMPARE(seen.at(1).frameNo, 4);
    // Rows are 8 bytes apart, 4 rows of 8 pixels from pattern row 0 of seed 1; -1 means no row
    // differs.
    QCOMPARE(FrameBuilder::checkRows(reinterpret_cast<const uchar*>(seen.at(0).pixels.constData()), 8, 4, 8, 0, 1),
             -1);
}

QTEST_GUILESS_MAIN(tst_FrameMetadata)
#include "tst_framemetadata.moc"
