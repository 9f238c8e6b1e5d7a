// The virtual camera playing a recording, loaded through the real loader:
// the bytes, formats and sizes as recorded, line-scan images in their bands,
// the frame information as recorded, the timings (the stamps the camera
// gives each frame, not the test's clock), refused frames sent again, loop,
// several cameras of one recording in their recorded order, and recordings
// that cannot be played.
#include "LoadedCamera.h"
#include "MessageCapture.h"
#include "PixelFormatInfo.h"
#include "RecordingMaker.h"
#include "TempWorkDir.h"
#include "VirtualCameraQuery.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>

namespace {

// A record of type 100 for key, whose camera_file (<key>.json) holds settings.
CameraRecord replayRecord(const QString& key, const QJsonObject& settings, int width, int height, int format)
{
    CameraRecord record;
    record.type = CameraType::Virtual;
    record.key = key;
    record.width = width;
    record.height = height;
    record.format = format;
    record.folder = QStringLiteral(".\\");
    // The name is relative, so the file lands in the directory that is current when the record is
    // built; the tests create their TempWorkDir first. The QFile closes on return, which puts the
    // settings on disk before LoadedCamera receives the record.
    QFile file(key + QStringLiteral(".json"));
    // camera_file is filled in only once the settings are written. If opening or writing fails, it
    // keeps its initial value and the record names no settings file.
    if (file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(settings).toJson()) > 0)
        record.camera_file = file.fileName();
    return record;
}

class Camera : public LoadedCamera<VirtualCameraCounters>
{
public:
    Camera(const QString& key, const QJsonObject& settings, int width, int height, int format = PixelFormat::GRAY8)
        : LoadedCamera(replayRecord(key, settings, width, height, format), VirtualCameraQueryName)
    {
        // Set in the constructor so that it is in place before any test starts the camera: the
        // timing tests work from the stamps in each push's frame information, not from when the
        // push arrived.
        recorder.readsFrameInfo = true;
    }
};

// The folder name "rec" must match the one the tests give RecordingMaker. With camera left empty,
// the key is not written at all, and the tests then record their images under the Camera's own
// key.
QJsonObject replaySettings(const QString& timing, const QString& camera = QString())
{
    QJsonObject settings{{QStringLiteral("recording"), QStringLiteral("rec")},
                         {QStringLiteral("timing"), timing}};
    if (!camera.isEmpty())
        settings.insert(QStringLiteral("camera"), camera);
    return settings;
}

// Steady-clock order of the pushes of several cameras: (camera index, push index).
QList<QPair<int, int>> pushOrder(const QList<QList<PushSeen>>& cameras)
{
    // The time comes first in the tuple because tuples compare element by element: the sort goes
    // by push time, and equal times fall back to the camera index, then the push index.
    QList<std::tuple<std::chrono::steady_clock::time_point, int, int>> all;
    for (int c = 0; c < cameras.size(); ++c) {
        for (int i = 0; i < cameras[c].size(); ++i)
            all.append({cameras[c][i].pushed, c, i});
    }
    std::sort(all.begin(), all.end());
    QList<QPair<int, int>> order;
    for (const auto& push : all)
        order.append({std::get<1>(push), std::get<2>(push)});
    return order;
}

} // namespace

// Each playing test writes a recording and closes it, builds a Camera on it, starts it, waits for
// its image counter and stops it before reading the pushes, so that the list no longer grows while
// it is checked. The TempWorkDir is declared ahead of the camera, so the camera is destroyed
// before the folder is. A slot ending in _data supplies the rows for the slot it is named after.
class tst_RecordingReplay : public QObject
{
    Q_OBJECT

private slots:
    void playsAsRecorded_data();
    void playsAsRecorded();
    void lineScanInItsBands();
    void frameInformationAsRecorded();
    void originalTimingKeepsIntervals();
    void rateTiming();
    void refusedFramesGoAgain();
    void loops();
    void camerasInRecordedOrder_data();
    void camerasInRecordedOrder();
    void unplayable_data();
    void unplayable();
};

void tst_RecordingReplay::playsAsRecorded_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("GRAY8") << int(PixelFormat::GRAY8) << 64 << 48;
    QTest::newRow("GRAY16") << int(PixelFormat::GRAY16) << 30 << 20;
    // Rows of 33 pixels at 3 bytes are 99 bytes long, not a multiple of 4, so padding added to the
    // rows would make the pixel comparison fail.
    QTest::newRow("RGB24") << int(PixelFormat::RGB24) << 33 << 17;
    QTest::newRow("BGR32") << int(PixelFormat::BGR32) << 16 << 16;
}

void tst_RecordingReplay::playsAsRecorded()
{
    QFETCH(int, format);
    QFETCH(int, width);
    QFETCH(int, height);
    TempWorkDir dir;
    // Whole bytes per pixel, 2 for GRAY16 for instance. The check of bitsPerPixel multiplies this
    // back by 8, so a new row needs a format whose pixels fill whole bytes.
    const int bytes = PixelFormatInfo::bitsPerPixelOf(format) / 8;
    QList<QByteArray> images;
    RecordingMaker maker(QStringLiteral("rec"));
    for (int n = 0; n < 5; ++n) {
        // The image number varies the pattern, so a frame played twice, skipped or out of turn
        // shows up when the pixels are compared.
        images.append(RecordingMaker::pattern(width, height, bytes, quint32(n)));
        QVERIFY(maker.add(QStringLiteral("side"), n, format, width, height, images.last(), 1000 * n));
    }
    QVERIFY(maker.close());

    Camera cam(QStringLiteral("side"), replaySettings(QStringLiteral("fast")), width, height, format);
    QVERIFY(cam.isValid());
    QVERIFY(cam.openAndStart());
    // Without "loop" the playback ends with the recording, so the counter can be awaited as an
    // exact value; it has 5 seconds to get there.
    QTRY_COMPARE_WITH_TIMEOUT(cam.counters().images, 5, 5000);
    cam.stop();
    const QList<PushSeen> seen = cam.recorder.seen();
    QCOMPARE(seen.size(), 5);
    for (int n = 0; n < 5; ++n) {
        QCOMPARE(seen[n].width, width);
        QCOMPARE(seen[n].lines, height);
        QCOMPARE(seen[n].format, format);
        QCOMPARE(seen[n].bitsPerPixel, bytes * 8);
        QVERIFY(seen[n].pixels == images[n]);
        QVERIFY(seen[n].ownThread);
    }
}

void tst_RecordingReplay::lineScanInItsBands()
{
    TempWorkDir dir;
    const QByteArray pixels = RecordingMaker::pattern(32, 40, 1, 3);
    // Only the first and last band are described, and those between are spread evenly. Four bands
    // have three gaps: frame ids 100 to 103 step by 1, device stamps 5000 to 8000 by 1000 ns, and
    // arrivals 0 to 3000 by 1000 us. Band 2 is thus expected with id 102 and stamp 7000.
    const QJsonObject frame{
        {QStringLiteral("bands"), 4},
        {QStringLiteral("last_arrival_monotonic_us"), 3000},
        {QStringLiteral("device"), QJsonObject{{QStringLiteral("frame_id"), 100}, {QStringLiteral("timestamp_ns"), 5000}}},
        {QStringLiteral("last_device"),
         QJsonObject{{QStringLiteral("frame_id"), 103}, {QStringLiteral("timestamp_ns"), 8000}}}};
    RecordingMaker maker(QStringLiteral("rec"));
    QVERIFY(maker.add(QStringLiteral("web"), 0, PixelFormat::GRAY8, 32, 40, pixels, 0, frame));
    QVERIFY(maker.close());

    Camera cam(QStringLiteral("web"), replaySettings(QStringLiteral("original")), 32, 40);
    QVERIFY(cam.openAndStart());
    // The counter goes by whole images: it reaches 1 here, while the recorder sees four pushes of
    // 10 lines each.
    QTRY_COMPARE_WITH_TIMEOUT(cam.counters().images, 1, 5000);
    cam.stop();
    const QList<PushSeen> seen = cam.recorder.seen();
    QCOMPARE(seen.size(), 4);
    QByteArray joined;
    for (int band = 0; band < 4; ++band) {
        QCOMPARE(seen[band].lines, 10);
        QVERIFY(seen[band].hasInfo);
        QCOMPARE(seen[band].info.frameId, uint64_t(100 + band));
        QCOMPARE(seen[band].info.deviceTimestampNs, uint64_t(5000 + 1000 * band));
        joined += seen[band].pixels;
    }
    QVERIFY(joined == pixels);
    // the bands as spread as they came: 1 ms apart
    for (int band = 1; band < 4; ++band)
        QCOMPARE(int64_t(seen[band].info.systemTimestampNs - seen[band - 1].info.systemTimestampNs), int64_t(1000000));
}

void tst_RecordingReplay::frameInformationAsRecorded()
{
    TempWorkDir dir;
    // Each value differs from the others, so two fields swapped on the way from the JSON to
    // CameraFrameInfo would be noticed. 500.5 and 2.25 have exact binary forms and lose nothing in
    // conversion.
    const QJsonObject device{{QStringLiteral("timestamp_ns"), 123456789},
                             {QStringLiteral("frame_id"), 4097},
                             {QStringLiteral("trigger"), QStringLiteral("line")},
                             {QStringLiteral("trigger_line"), 1},
                             {QStringLiteral("trigger_count"), 17},
                             {QStringLiteral("exposure_us"), 500.5},
                             {QStringLiteral("gain"), 2.25},
                             {QStringLiteral("line_status"), 5},
                             {QStringLiteral("encoder_value"), 900}};
    RecordingMaker maker(QStringLiteral("rec"));
    QVERIFY(maker.add(QStringLiteral("top"), 7, PixelFormat::GRAY8, 8, 8, RecordingMaker::pattern(8, 8, 1, 1), 0,
                      QJsonObject{{QStringLiteral("bands"), 1}, {QStringLiteral("device"), device}}));
    // No frame object is passed for this image, which makes it the one without device information.
    // The numbers 7 and 8 also show that a recording need not begin at image 0.
    QVERIFY(maker.add(QStringLiteral("top"), 8, PixelFormat::GRAY8, 8, 8, RecordingMaker::pattern(8, 8, 1, 2), 10));
    QVERIFY(maker.close());

    Camera cam(QStringLiteral("top"), replaySettings(QStringLiteral("fast")), 8, 8);
    QVERIFY(cam.openAndStart());
    QTRY_COMPARE_WITH_TIMEOUT(cam.counters().images, 2, 5000);
    cam.stop();
    const QList<PushSeen> seen = cam.recorder.seen();
    QCOMPARE(seen.size(), 2);
    const CameraFrameInfo& info = seen[0].info;
    QVERIFY(seen[0].hasInfo);
    // The mask is compared for equality, so a flag too many fails as well as one missing.
    // SystemTimestamp is the one flag with no counterpart in the device object, as the replay
    // supplies it.
    const uint32_t all = CameraFrameInfo::DeviceTimestamp | CameraFrameInfo::FrameId | CameraFrameInfo::Trigger
        | CameraFrameInfo::TriggerCount | CameraFrameInfo::ExposureTime | CameraFrameInfo::Gain
        | CameraFrameInfo::LineStatus | CameraFrameInfo::EncoderValue | CameraFrameInfo::SystemTimestamp;
    QCOMPARE(info.present, all);
    QCOMPARE(info.deviceTimestampNs, uint64_t(123456789));
    QCOMPARE(info.frameId, uint64_t(4097));
    QCOMPARE(info.trigger, int32_t(CameraFrameInfo::LineTrigger));
    QCOMPARE(info.triggerLine, 1);
    QCOMPARE(info.triggerCount, uint64_t(17));
    QCOMPARE(info.exposureUs, 500.5);
    QCOMPARE(info.gain, 2.25);
    QCOMPARE(info.lineStatus, uint64_t(5));
    QCOMPARE(info.encoderValue, int64_t(900));
    // an image recorded without device information carries the replay's stamp alone
    QCOMPARE(seen[1].info.present, uint32_t(CameraFrameInfo::SystemTimestamp));
}

void tst_RecordingReplay::originalTimingKeepsIntervals()
{
    TempWorkDir dir;
    // uneven intervals, as a line's parts come
    const QList<int64_t> arrivals{5000000, 5012000, 5015500, 5047250, 5048000, 5090000, 5090001, 5130000};
    // The gaps run from 1 us (5090000 to 5090001) to 42 ms (5048000 to 5090000), so both nearly
    // simultaneous and widely spaced images are covered.
    RecordingMaker maker(QStringLiteral("rec"));
    for (int n = 0; n < arrivals.size(); ++n)
        QVERIFY(maker.add(QStringLiteral("side"), n, PixelFormat::GRAY8, 16, 8, RecordingMaker::pattern(16, 8, 1, n),
                          arrivals[n]));
    QVERIFY(maker.close());

    Camera cam(QStringLiteral("side"), replaySettings(QStringLiteral("original")), 16, 8);
    QVERIFY(cam.openAndStart());
    QTRY_COMPARE_WITH_TIMEOUT(cam.counters().images, int64_t(arrivals.size()), 5000);
    cam.stop();
    const QList<PushSeen> seen = cam.recorder.seen();
    QCOMPARE(seen.size(), arrivals.size());
    for (int n = 1; n < arrivals.size(); ++n) {
        // The cast to a signed type lets a stamp earlier than the one before it come out as a
        // negative interval instead of a huge one.
        const int64_t replayed = int64_t(seen[n].info.systemTimestampNs - seen[n - 1].info.systemTimestampNs);
        // Arrivals are in microseconds and stamps in nanoseconds: the first gap, 5012000 - 5000000
        // = 12000 us, becomes 12000000 ns. The replayed gap may differ from it by less than 1 ms.
        const int64_t recorded = (arrivals[n] - arrivals[n - 1]) * 1000;
        QVERIFY2(std::abs(replayed - recorded) < 1000000,
                 qPrintable(QStringLiteral("image %1: %2 ns after the last, recorded %3 ns").arg(n).arg(replayed).arg(recorded)));
    }
}

void tst_RecordingReplay::rateTiming()
{
    TempWorkDir dir;
    RecordingMaker maker(QStringLiteral("rec"));
    // The images are recorded a full second apart, far from the rate asked for below, so intervals
    // taken from the recording could not pass for the right ones.
    for (int n = 0; n < 6; ++n)
        QVERIFY(maker.add(QStringLiteral("side"), n, PixelFormat::GRAY8, 16, 8, RecordingMaker::pattern(16, 8, 1, n),
                          int64_t(n) * 1000000));
    QVERIFY(maker.close());

    QJsonObject settings = replaySettings(QString());
    // Replaces the empty text from replaySettings with a JSON number, which is read as images a
    // second: 200 gives 1000000000 / 200 = 5000000 ns between stamps, whatever the recorded gaps.
    settings.insert(QStringLiteral("timing"), 200);
    Camera cam(QStringLiteral("side"), settings, 16, 8);
    QVERIFY(cam.openAndStart());
    QTRY_COMPARE_WITH_TIMEOUT(cam.counters().images, 6, 5000);
    cam.stop();
    const QList<PushSeen> seen = cam.recorder.seen();
    for (int n = 1; n < seen.size(); ++n)
        QCOMPARE(int64_t(seen[n].info.systemTimestampNs - seen[n - 1].info.systemTimestampNs), int64_t(5000000));
}

void tst_RecordingReplay::refusedFramesGoAgain()
{
    TempWorkDir dir;
    QList<QByteArray> images;
    RecordingMaker maker(QStringLiteral("rec"));
    for (int n = 0; n < 4; ++n) {
        images.append(RecordingMaker::pattern(16, 8, 1, quint32(n)));
        QVERIFY(maker.add(QStringLiteral("side"), n, PixelFormat::GRAY8, 16, 8, images.last(), n));
    }
    QVERIFY(maker.close());

    Camera cam(QStringLiteral("side"), replaySettings(QStringLiteral("fast")), 16, 8);
    // These are push indexes counted from 0, with the repeated pushes included, not image numbers.
    // They must be set before the start, since the first refusal is due on the second push.
    cam.recorder.refused = {1, 2, 4};
    QVERIFY(cam.openAndStart());
    QTRY_COMPARE_WITH_TIMEOUT(cam.counters().images, 4, 5000);
    cam.stop();
    const VirtualCameraCounters counters = cam.counters();
    // Three refusals and four acceptances make the seven pushes checked below; the image counter
    // stays at 4 because a refused push does not count as an image.
    QCOMPARE(counters.framesRefused, int64_t(3));
    QCOMPARE(counters.framesAccepted, int64_t(4));
    const QList<PushSeen> seen = cam.recorder.seen();
    QCOMPARE(seen.size(), 7);
    // pushes 1 and 2 were image 1, refused twice; push 4 was image 2
    const QList<int> imageOfPush{0, 1, 1, 1, 2, 2, 3};
    for (int i = 0; i < seen.size(); ++i)
        QVERIFY(seen[i].pixels == images[imageOfPush[i]]);
}

void tst_RecordingReplay::loops()
{
    TempWorkDir dir;
    RecordingMaker maker(QStringLiteral("rec"));
    for (int n = 0; n < 3; ++n)
        QVERIFY(maker.add(QStringLiteral("side"), n, PixelFormat::GRAY8, 16, 8, RecordingMaker::pattern(16, 8, 1, n),
                          1000 * n));
    QVERIFY(maker.close());

    QJsonObject settings = replaySettings(QStringLiteral("fast"));
    settings.insert(QStringLiteral("loop"), true);
    Camera cam(QStringLiteral("side"), settings, 16, 8);
    QVERIFY(cam.openAndStart());
    // A looping camera does not stop by itself, and the counter may pass 8 between two polls,
    // hence "at least". Eight images are two full rounds of three and part of a third.
    QTRY_VERIFY_WITH_TIMEOUT(cam.counters().images >= 8, 5000);
    cam.stop();
    const QList<PushSeen> seen = cam.recorder.seen();
    // The recording holds three images, so each push must equal the one three before it. This
    // holds for however many pushes were made before the stop.
    for (int i = 3; i < seen.size(); ++i)
        QVERIFY(seen[i].pixels == seen[i - 3].pixels);
}

void tst_RecordingReplay::camerasInRecordedOrder_data()
{
    QTest::addColumn<QString>("timing");
    QTest::newRow("fast") << QStringLiteral("fast");
    QTest::newRow("original") << QStringLiteral("original");
}

void tst_RecordingReplay::camerasInRecordedOrder()
{
    QFETCH(QString, timing);
    TempWorkDir dir;
    // three cameras of one photo-eye, their images within microseconds of
    // each other, recorded in an order that is not the cameras' own
    const QStringList keys{QStringLiteral("top"), QStringLiteral("left"), QStringLiteral("right")};
    // Same layout as the result of pushOrder. The image number can stand for the push index
    // because each camera has one single-band image per part, starting at 0.
    QList<QPair<int, int>> recorded; // camera, image
    RecordingMaker maker(QStringLiteral("rec"));
    for (int part = 0; part < 12; ++part) {
        for (int i = 0; i < 3; ++i) {
            // The first camera moves on by one with each part: 0 1 2, then 1 2 0, then 2 0 1. A
            // replay that always served the cameras in one fixed order would fail at the second
            // part.
            const int camera = (part + i) % 3;
            recorded.append({camera, part});
            // Parts are 4000 us apart and the images within a part 3 us: part 1 arrives at 4000,
            // 4003 and 4006. The seed part * 3 + camera differs for all 36 images.
            QVERIFY(maker.add(keys[camera], part, PixelFormat::GRAY8, 16, 8,
                              RecordingMaker::pattern(16, 8, 1, quint32(part * 3 + camera)),
                              int64_t(part) * 4000 + i * 3));
        }
    }
    QVERIFY(maker.close());

    std::vector<std::unique_ptr<Camera>> cameras;
    // All cameras are built before the first one starts. They then start one after another, and
    // the comparison at the end still demands the recorded order from the first push on, so an
    // early starter must not run ahead of the rest.
    for (const QString& key : keys) {
        cameras.push_back(std::make_unique<Camera>(key, replaySettings(timing), 16, 8));
        QVERIFY(cameras.back()->isValid());
    }
    for (auto& cam : cameras)
        QVERIFY(cam->openAndStart());
    // No camera is stopped until all three have played their 12 images, as each is needed for the
    // complete order.
    for (auto& cam : cameras)
        QTRY_COMPARE_WITH_TIMEOUT(cam->counters().images, 12, 5000);
    QList<QList<PushSeen>> seen;
    for (auto& cam : cameras) {
        cam->stop();
        seen.append(cam->recorder.seen());
    }
    QCOMPARE(pushOrder(seen), recorded);
}

// The warning is looked for as part of a message, so a row may give only its beginning, as "not a
// recording" does.
void tst_RecordingReplay::unplayable_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no folder") << QJsonObject{{QStringLiteral("recording"), QStringLiteral("nowhere")}}
                               << QStringLiteral("side: recording \"nowhere\": no such folder; the camera plays nothing - vxCam_100");
    QTest::newRow("no camera") << replaySettings(QStringLiteral("fast"), QStringLiteral("front"))
                               << QStringLiteral("side: recording \"rec\": holds no camera \"front\" (it holds top, bottom); "
                                                 "the camera plays nothing - vxCam_100");
    QTest::newRow("not a recording") << QJsonObject{{QStringLiteral("recording"), QStringLiteral("config")}}
                                     << QStringLiteral("side: recording \"config\": ");
    // The wrong timing only costs a warning and falls back to the default. This row plays nothing
    // for another reason: the recording has no camera "side".
    QTest::newRow("bad timing") << QJsonObject{{QStringLiteral("recording"), QStringLiteral("rec")},
                                               {QStringLiteral("timing"), QStringLiteral("slow")}}
                                << QStringLiteral("\"timing\" must be \"original\", \"fast\" or a number of images a second "
                                                  "above 0 and up to 100000, found the text \"slow\"; using its default");
}

void tst_RecordingReplay::unplayable()
{
    QFETCH(QJsonObject, settings);
    QFETCH(QString, warning);
    TempWorkDir dir;
    RecordingMaker maker(QStringLiteral("rec"));
    QVERIFY(maker.add(QStringLiteral("top"), 0, PixelFormat::GRAY8, 8, 8, RecordingMaker::pattern(8, 8, 1, 0), 0));
    QVERIFY(maker.add(QStringLiteral("bottom"), 0, PixelFormat::GRAY8, 8, 8, RecordingMaker::pattern(8, 8, 1, 1), 0));
    QVERIFY(maker.close());
    // Must exist before the Camera is built, so that warnings given while loading are caught as
    // well as those from opening and starting.
    MessageCapture capture;
    Camera cam(QStringLiteral("side"), settings, 8, 8);
    // Opening succeeds even with nothing to play; it is the start that reports failure, by
    // returning 0.
    QCOMPARE(cam->IOpen(), 1);
    // none of them plays: the recording holds no camera "side", nor one only
    QCOMPARE(cam.start(), 0);
    // Exactly one match is required, so a warning repeated at a later step fails the test too.
    QVERIFY2(capture.countContaining(QtWarningMsg, warning) == 1, qPrintable(warning));
    QCOMPARE(cam.recorder.count(), 0);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RecordingReplay)
#include "tst_recordingreplay.moc"
