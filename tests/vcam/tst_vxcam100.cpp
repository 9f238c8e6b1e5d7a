// vxCam_100, the shipped virtual camera, loaded through the real loader: its
// devices, its capture cycle and thread, what its frames hold (geometry,
// format, bands, brightness, folder playback, defects where VirtualDefects.h
// says), its trigger modes and limits, its handling of bad settings, and its
// numbering when the library refuses frames.
#include "LoadedCamera.h"
#include "NotRegularFile.h"
#include "MessageCapture.h"
#include "QuietPeriod.h"
#include "TempWorkDir.h"
#include "VirtualCameraQuery.h"
#include "VirtualDefects.h"

#include "camera/CCameraPool.h"
#include "camera/CLibCamera.h"
#include "camera/ztCameraConfig.h"
#include "image/ztCameraImage.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

constexpr int Dark = VirtualLevels::Dark;
constexpr int Bright = VirtualLevels::Bright;
// The two ends of the synthetic web's grey range at brightness 1; the checks count both ends as
// inside. A different exposure or gain moves the web out of this range.
constexpr int WebLow = VirtualLevels::WebLevel - VirtualLevels::WebContrast;
constexpr int WebHigh = VirtualLevels::WebLevel + VirtualLevels::WebContrast;

// The plug-in's query export, resolved by name as a diagnostic tool would.
VirtualCameraQueryFunc queryFunc()
{
    // Resolved once and kept. The temporary QLibrary doesn't unload the plug-in when it is
    // destroyed, so the pointer stays usable.
    static const auto query = reinterpret_cast<VirtualCameraQueryFunc>(
        QLibrary(QStringLiteral("vxCam_100")).resolve(VirtualCameraQueryName));
    return query;
}

// A record of type 100 with the key "vcam". A non-null cameraFile is written
// to ./vcam.json, which the record names as its camera_file.
CameraRecord vcamRecord(const QByteArray& cameraFile, int width = 64, int height = 48,
                        int format = PixelFormat::GRAY8)
{
    CameraRecord record;
    record.type = CameraType::Virtual;
    record.key = QStringLiteral("vcam");
    record.width = width;
    record.height = height;
    record.format = format;
    // In these tests this folder stands for no playback: with it the camera draws the synthetic
    // web.
    record.folder = QStringLiteral(".\\");
    // Only a null array leaves camera_file unset; an empty one would still be written as a file.
    // The file goes into the current directory, so a test has to create its TempWorkDir before it
    // calls this.
    if (!cameraFile.isNull()) {
        QFile file(QStringLiteral("vcam.json"));
        if (file.open(QIODevice::WriteOnly) && file.write(cameraFile) == cameraFile.size())
            record.camera_file = file.fileName();
    }
    return record;
}

// A virtual camera made through the loader on a record of its own.
class Camera : public LoadedCamera<VirtualCameraCounters>
{
public:
    explicit Camera(const CameraRecord& record)
        : LoadedCamera(record, VirtualCameraQueryName)
    {
    }
};

// The frames of whole images, grouped by the image number they carry.
QList<QList<PushSeen>> imagesOf(const QList<PushSeen>& frames, int height)
{
    // Images are told apart by counting lines, not by their tags: bands of 32, 32, 32 and 4 lines
    // close an image of height 100. A refused band that is sent again would be counted twice, so
    // this suits only runs without refusals.
    QList<QList<PushSeen>> images;
    int lines = 0;
    for (const PushSeen& f : frames) {
        if (lines == 0)
            images.append(QList<PushSeen>());
        images.last().append(f);
        lines += f.lines;
        if (lines >= height)
            lines = 0;
    }
    // Capture may stop in the middle of an image. The group left open at the end is discarded, so
    // callers see whole images only.
    if (lines != 0)
        images.removeLast();
    return images;
}

// Checks a GRAY8 image of the synthetic web at brightness 1 against the
// defects of its image number: every defect pixel at its level, every other
// pixel within the web's range. pixel(x, y) reads the image. Empty when it
// agrees, else what differs.
template <typename Pixel>
QString checkWeb(Pixel pixel, int width, int height, uint32_t seed, int64_t imageNo, double rate,
                 int* defectsSeen)
{
    // One entry per pixel, -1 where no defect lies. Later defects overwrite earlier ones, so where
    // two discs overlap the last in the list decides.
    QVector<int> expected(width * height, -1);
    const std::vector<VirtualDefect> defects = virtualDefects(seed, imageNo, width, height, rate);
    for (const VirtualDefect& d : defects) {
        // A filled disc: with radius 2 the offset (1, 1) belongs to it, as 1 + 1 <= 4, and (2, 1)
        // doesn't, as 4 + 1 > 4. The index isn't checked against the image, which relies on
        // virtualDefects keeping every disc inside; defectPositions tests that.
        for (int dy = -d.radius; dy <= d.radius; ++dy)
            for (int dx = -d.radius; dx <= d.radius; ++dx)
                if (dx * dx + dy * dy <= d.radius * d.radius)
                    expected[(d.y + dy) * width + d.x + dx] = d.dark ? Dark : Bright;
    }
    *defectsSeen += int(defects.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int level = pixel(x, y);
            const int want = expected[y * width + x];
            // Reads as: on a defect the level must match exactly, elsewhere it must lie from
            // WebLow to WebHigh. The first pixel that fails ends the check, so the text names one
            // pixel, not all of them.
            if (want >= 0 ? level != want : level < WebLow || level > WebHigh)
                return QStringLiteral("image %1 pixel (%2, %3) is %4, expected %5")
                    .arg(imageNo).arg(x).arg(y).arg(level)
                    .arg(want >= 0 ? QString::number(want) : QStringLiteral("the web"));
        }
    }
    return QString();
}

} // namespace

// Tests that need files declare their TempWorkDir before the camera. Locals are destroyed in
// reverse order, so the camera is gone before the directory it reads from.
class tst_vxCam100 : public QObject
{
    Q_OBJECT

private slots:
    void listsDevices_data();
    void listsDevices();
    void framesOnlyBetweenStartAndStop();
    void startNeedsOpen();
    void geometryAndFormat_data();
    void geometryAndFormat();
    void bandsMakeImages();
    void libraryAssemblesBandsWithDefects_data();
    void libraryAssemblesBandsWithDefects();
    void softwareTrigger();
    void frameLimit();
    void brightness_data();
    void brightness();
    void gainAppliesAtOnce();
    void parameters();
    void folderPlayback_data();
    void folderPlayback();
    void defectPositions();
    void defectsInFrames();
    void badSettings_data();
    void badSettings();
    void cameraFileNoRegularFile_data();
    void cameraFileNoRegularFile();
    void frameNoContinuesAfterRefusal();
    void refusedBandIsSentAgain();
    void deviceInformation_data();
    void deviceInformation();
    void deviceInformationUnread();
    void photoEye_data();
    void photoEye();
    void photoEyeSharedByCameras();
    void encoder_data();
    void encoder();
    void refusedTriggeredImageKeepsItsTrigger_data();
    void refusedTriggeredImageKeepsItsTrigger();
    void concurrentControl();
};

void tst_vxCam100::listsDevices_data()
{
    // Three type numbers that must list the same devices.
    QTest::addColumn<int>("type");
    QTest::newRow("100") << 100;
    QTest::newRow("107") << 107;
    QTest::newRow("109") << 109;
}

void tst_vxCam100::listsDevices()
{
    QFETCH(int, type);
    CLibCamera library("");
    PushRecorder recorder;
    CameraRecord record;
    record.type = type;
    // The result doesn't depend on the type: each row gets the same four names in the same order.
    QCOMPARE(library.ListDevices(&record, &recorder),
             QStringList({"virtual-0", "virtual-1", "virtual-2", "virtual-3"}));
    // Listing must not start a capture, so the recorder stays empty.
    QCOMPARE(recorder.count(), 0);
}

void tst_vxCam100::framesOnlyBetweenStartAndStop()
{
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 200})"));
    QVERIFY(cam.isValid());
    QCOMPARE(cam->IOpen(), 1);
    // An open camera that hasn't been started must not push anything.
    waitOutQuietPeriod(100);
    QCOMPARE(cam.recorder.count(), 0);

    QCOMPARE(cam.start(), 1);
    QCOMPARE(cam.start(), 1); // already running: nothing changes
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 5, 10000);
    cam.stop();
    // Taken right after stop() returns. If the camera could still push a frame after that, the
    // count would differ once the quiet period is over.
    const int stopped = cam.recorder.count();
    // Stopping a second time must change nothing.
    cam->IStopCapture();
    waitOutQuietPeriod(100);
    QCOMPARE(cam.recorder.count(), stopped);

    // a stopped camera goes on where it paused
    QCOMPARE(cam.start(), 1);
    // Three more frames show that the camera really runs again; the loop at the end checks that
    // their numbers follow on from the first run.
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= stopped + 3, 10000);
    cam->IClose(); // stops capture first
    // Cleared only after IClose has returned, since frames may rightly arrive until capture has
    // ended inside it. One pushed later is recorded as not allowed.
    cam.recorder.allowed = false;
    const int closed = cam.recorder.count();
    // A second close must neither fail nor push a frame.
    cam->IClose();
    waitOutQuietPeriod(100);
    QCOMPARE(cam.recorder.count(), closed);

    const QList<PushSeen> frames = cam.recorder.seen();
    for (int i = 0; i < frames.size(); ++i) {
        QVERIFY2(frames[i].allowed, qPrintable(QString("frame %1 outside start and stop").arg(i)));
        QVERIFY(frames[i].ownThread);
        QCOMPARE(frames[i].tag, i); // one frame per image, numbered on across the pause
        QCOMPARE(frames[i].frameNo, i + 1);
    }
    const VirtualCameraCounters counters = cam.counters();
    QCOMPARE(counters.framesAccepted, qint64(frames.size()));
    QCOMPARE(counters.images, qint64(frames.size()));
    QCOMPARE(counters.framesRefused, qint64(0));
    // Image numbers start at 0 and frame numbers at 1, so after 8 frames the next image is 8 and
    // the next frame 9. Both counts go on across stop and start.
    QCOMPARE(counters.nextImageNo, qint64(frames.size()));
    QCOMPARE(counters.nextFrameNo, frames.size() + 1);
    // With no camera to ask, the query returns false and leaves the caller's struct as it was. The
    // -1 is a mark that a real count would overwrite.
    VirtualCameraCounters untouched;
    untouched.images = -1;
    QVERIFY(!queryFunc()(nullptr, &untouched));
    QCOMPARE(untouched.images, qint64(-1));
}

void tst_vxCam100::startNeedsOpen()
{
    TempWorkDir dir;
    MessageCapture messages;
    Camera cam(vcamRecord(QByteArray()));
    // Starting before opening fails with 0 and one warning, and leaves no thread behind that could
    // push frames.
    QCOMPARE(cam.start(), 0);
    QCOMPARE(messages.countContaining(QtWarningMsg, "vcam: IStartCapture on a camera that is not open"), 1);
    // -12345 is what param() yields when a read fails; the parameters test meets it again for an
    // unknown id and after a close.
    QCOMPARE(cam.param(CameraParam::ParamWidth), -12345); // parameters need an open camera
    // Stop and close have to cope with a camera that was never opened.
    cam->IStopCapture();
    cam->IClose();
    waitOutQuietPeriod(50);
    QCOMPARE(cam.recorder.count(), 0);
}

void tst_vxCam100::geometryAndFormat_data()
{
    QTest::addColumn<int>("format");
    // bits counts the whole pixel, and bytesPerPixel is an eighth of it. Both are spelled out so
    // that the frame is checked against fixed numbers.
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("bytesPerPixel");
    QTest::newRow("GRAY8") << int(PixelFormat::GRAY8) << 8 << 1;
    QTest::newRow("GRAY16") << int(PixelFormat::GRAY16) << 16 << 2;
    QTest::newRow("RGB24") << int(PixelFormat::RGB24) << 24 << 3;
    QTest::newRow("BGR24") << int(PixelFormat::BGR24) << 24 << 3;
    QTest::newRow("RGB32") << int(PixelFormat::RGB32) << 32 << 4;
    QTest::newRow("BGR32") << int(PixelFormat::BGR32) << 32 << 4;
}

void tst_vxCam100::geometryAndFormat()
{
    QFETCH(int, format);
    QFETCH(int, bits);
    QFETCH(int, bytesPerPixel);
    TempWorkDir dir;
    // The odd width shows whether rows are packed: at 3 bytes a pixel a row is 37 × 3 = 111 bytes,
    // and rounding up to a multiple of 4 would give 112. Defects are off so that every pixel
    // belongs to the web.
    Camera cam(vcamRecord(R"({"fps": 200, "defect_rate": 0})", 37, 23, format));
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 2, 10000);
    cam.stop();

    for (const PushSeen& f : cam.recorder.seen()) {
        QCOMPARE(f.width, 37);
        QCOMPARE(f.lines, 23);
        QCOMPARE(f.bitsPerPixel, bits);
        QCOMPARE(f.format, format);
        QCOMPARE(f.rowBytes(), 37 * bytesPerPixel);
        // a grey web: every channel the same level, 32-bit pixels opaque
        for (int y = 0; y < f.lines; ++y) {
            for (int x = 0; x < f.width; ++x) {
                const int first = x * bytesPerPixel;
                // The low byte comes first in a 16-bit pixel. An 8-bit level is widened by 257,
                // which takes 255 to 65535, so the web's limits are scaled by the same factor.
                if (bits == 16) {
                    const int level = f.at(y, first) | (f.at(y, first + 1) << 8);
                    QVERIFY2(level >= WebLow * 257 && level <= WebHigh * 257, qPrintable(QString::number(level)));
                    continue;
                }
                const int level = f.at(y, first);
                QVERIFY2(level >= WebLow && level <= WebHigh, qPrintable(QString::number(level)));
                // Compares the colour channels with the first one. The limit of 3 leaves out the
                // fourth byte of 32-bit pixels, which is checked on its own; for GRAY8 the loop
                // doesn't run.
                for (int c = 1; c < qMin(bytesPerPixel, 3); ++c)
                    QCOMPARE(int(f.at(y, first + c)), level);
                if (bytesPerPixel == 4)
                    QCOMPARE(int(f.at(y, first + 3)), 255);
            }
        }
    }
    // the web moves on from image to image
    const QList<PushSeen> frames = cam.recorder.seen();
    // With defects off, nothing but the web's own movement can make the first two images differ.
    QVERIFY(frames[0].pixels != frames[1].pixels);
}

void tst_vxCam100::bandsMakeImages()
{
    TempWorkDir dir;
    // A height of 100 isn't a multiple of 32, so the last band is short: 3 × 32 + 4.
    Camera cam(vcamRecord(R"({"fps": 400, "band_lines": 32})", 40, 100));
    QVERIFY(cam.openAndStart());
    // Waits on finished images, not on frames, so that three whole ones are there to look at.
    QTRY_VERIFY_WITH_TIMEOUT(cam.counters().images >= 3, 10000);
    cam.stop();

    const QList<PushSeen> frames = cam.recorder.seen();
    const QList<QList<PushSeen>> images = imagesOf(frames, 100);
    QVERIFY(images.size() >= 3);
    for (int i = 0; i < images.size(); ++i) {
        const QList<PushSeen>& image = images[i];
        QCOMPARE(image.size(), 4);
        QList<int> lines;
        for (const PushSeen& band : image) {
            lines.append(band.lines);
            // The tag is the image number and is shared by the four bands of an image.
            QCOMPARE(band.tag, i);
        }
        QCOMPARE(lines, QList<int>({32, 32, 32, 4}));
    }
    // Frame numbers count bands and don't begin again with an image: the first band of image 1 is
    // frame 5.
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(frames[i].frameNo, i + 1);
}

void tst_vxCam100::libraryAssemblesBandsWithDefects_data()
{
    QTest::addColumn<int>("bandLines");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("bands, copied") << 32 << false;
    // drawn straight into the library's image memory, no copy
    QTest::newRow("whole images, in place") << 0 << true;
}

void tst_vxCam100::libraryAssemblesBandsWithDefects()
{
    QFETCH(int, bandLines);
    QFETCH(bool, inPlace);
    TempWorkDir dir;
    CameraRecord record = vcamRecord(
        QStringLiteral(R"({"fps": 1000, "band_lines": %1, "defect_rate": 4, "seed": 11})").arg(bandLines).toUtf8(),
        96, 120);
    record.key = QStringLiteral("line");
    // The pool makes its cameras from this shared configuration. The entry is taken out again
    // below, or a later pool in this process would make the camera too.
    ztCameraConfig::instance()->setCamera(record.key, record);

    // Nothing takes images from the queue, so it fills up and the library
    // refuses frames, mid-image too; the camera sends them again, and so the
    // queued images are the camera's images 0, 1, 2, ... whole.
    QList<ztCameraImage*> images;
    {
        // The pool lives in its own scope, and the images popped from it outlive it. The test owns
        // them from then on and deletes them at the end.
        CCameraPool pool;
        QCOMPARE(pool.ICreateCameras(), 1);
        QVERIFY(pool.IOpenCamera(record.key, false));
        QVERIFY(pool.IStartCamera(record.key));
        // Five refusals show that the queue was full for a while and that the camera had to send
        // frames again.
        QTRY_VERIFY_WITH_TIMEOUT(pool.intakeCounters().framesRefused >= 5, 10000);
        // The cameras go before the queue is emptied. Otherwise every image taken out would make
        // room for a new one and the loop below might go on.
        pool.IDestroyCameras();
        while (ztCameraImage* image = pool.IPopCameraImage())
            images.append(image);
        const CCameraPool::IntakeCounters counters = pool.intakeCounters();
        // All or none: in the row with whole images each completed image was drawn in place, in
        // the row with bands not one.
        QCOMPARE(counters.imagesInPlace, inPlace ? counters.imagesCompleted : uint64_t(0));
    }
    ztCameraConfig::instance()->removeCamera(record.key);

    QVERIFY(images.size() >= CCameraPool::QueueLimit);
    int defects = 0;
    // The position in the queue is used as the image number. A lost, doubled or swapped image
    // would be compared with the defects of another number and fail.
    for (int n = 0; n < images.size(); ++n) {
        const QImage& image = *images[n]->image;
        QCOMPARE(image.width(), 96);
        QCOMPARE(image.height(), 120);
        // The seed 11 and the rate 4 have to be those of the camera file above, since checkWeb
        // works out the same defects from them a second time.
        const QString fault = checkWeb([&image](int x, int y) { return int(image.constScanLine(y)[x]); },
                                       96, 120, 11, n, 4, &defects);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    // Guards against an empty check: without a single defect the comparison would have covered the
    // web alone.
    QVERIFY(defects > 0);
    qDeleteAll(images);
}

void tst_vxCam100::softwareTrigger()
{
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 400, "band_lines": 10, "trigger": "software"})", 16, 40));
    QCOMPARE(cam->IOpen(), 1);
    // The empty recorder after the quiet period below shows that this trigger isn't kept for the
    // start that follows.
    cam->ITrigger(); // not capturing: ignored
    QCOMPARE(cam.start(), 1);
    waitOutQuietPeriod(100);
    QCOMPARE(cam.recorder.count(), 0);

    cam->ITrigger();
    QTRY_COMPARE_WITH_TIMEOUT(cam.counters().images, qint64(1), 10000);
    // Two triggers in a row, the second before the first has given its image. Both must count,
    // which takes the total from 1 to 3.
    cam->ITrigger();
    cam->ITrigger();
    QTRY_COMPARE_WITH_TIMEOUT(cam.counters().images, qint64(3), 10000);
    // Leaves time for a surplus image, which would raise the frame count above 12.
    waitOutQuietPeriod(100);
    cam.stop();
    // 3 images of 40 lines in bands of 10 make 3 × 4 frames.
    QCOMPARE(cam.recorder.count(), 12);
    QCOMPARE(imagesOf(cam.recorder.seen(), 40).size(), 3);
}

void tst_vxCam100::frameLimit()
{
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 400, "frame_limit": 3})", 16, 12));
    QVERIFY(cam.openAndStart());
    // No bands are set, so a frame is a whole image and the limit of 3 can be read off the frame
    // count.
    QTRY_COMPARE_WITH_TIMEOUT(cam.recorder.count(), 3, 10000);
    waitOutQuietPeriod(100);
    QCOMPARE(cam.recorder.count(), 3);
    // Starting a camera that is already started succeeds but doesn't begin a new count. Only a
    // stop followed by a start does, as shown below.
    QCOMPARE(cam.start(), 1); // still started; the limit holds
    waitOutQuietPeriod(50);
    QCOMPARE(cam.recorder.count(), 3);
    // the limit counts per start
    cam.stop();
    QCOMPARE(cam.start(), 1);
    // The second run adds 3 to the 3 of the first.
    QTRY_COMPARE_WITH_TIMEOUT(cam.recorder.count(), 6, 10000);
    waitOutQuietPeriod(100);
    cam.stop();
    QCOMPARE(cam.recorder.count(), 6);
    QCOMPARE(cam.counters().images, qint64(6));
}

void tst_vxCam100::brightness_data()
{
    QTest::addColumn<int>("exposure");
    QTest::addColumn<int>("gain");
    // The factor is exposure / 10000 times 10^(gain / 20), with exposure 0 counting as the
    // reference. For example +3 dB gives 10^0.15 = 1.4125.
    QTest::addColumn<double>("factor");
    QTest::newRow("unset") << 0 << 0 << 1.0;
    QTest::newRow("reference exposure") << 10000 << 0 << 1.0;
    QTest::newRow("longer exposure") << 15000 << 0 << 1.5;
    QTest::newRow("shorter exposure") << 5000 << 0 << 0.5;
    QTest::newRow("gain +3 dB") << 0 << 3 << 1.4125;
    QTest::newRow("gain -6 dB") << 0 << -6 << 0.5012;
    // Doubled exposure and -6 dB nearly cancel out: 2 × 0.5012 = 1.0024. This shows that the two
    // are multiplied.
    QTest::newRow("both") << 20000 << -6 << 1.0024;
    // Unclamped this would be 0.01 × 0.001 = 0.00001, a black image. The factor stops at 1/16
    // instead.
    QTest::newRow("clamped low") << 100 << -60 << 1.0 / 16;
}

void tst_vxCam100::brightness()
{
    QFETCH(int, exposure);
    QFETCH(int, gain);
    QFETCH(double, factor);
    TempWorkDir dir;
    // Runs a camera up to its first image and returns that image's mean level, or -1 if the camera
    // fails, which no comparison below accepts. It waits with qWaitFor because the QTRY macros
    // return without a value and can't be used in a lambda that returns a double.
    auto firstImageMean = [](CameraRecord record) {
        Camera cam(record);
        if (cam->IOpen() != 1 || cam.start() != 1 || !QTest::qWaitFor([&] { return cam.recorder.count() >= 1; }, 10000))
            return -1.0;
        cam.stop();
        return cam.recorder.seen().first().mean();
    };
    const QByteArray noDefects = R"({"fps": 200, "defect_rate": 0})";
    // The reference is measured, not assumed. Both runs look at their first image, which has the
    // same web, so the pattern cancels out of the ratio and only the brightness is left.
    const double reference = firstImageMean(vcamRecord(noDefects));
    CameraRecord record = vcamRecord(noDefects);
    record.exposure = exposure;
    record.gain = gain;
    const double mean = firstImageMean(record);
    QVERIFY(reference > WebLow && reference < WebHigh);
    // The tolerance has a relative and a fixed part, because levels are whole numbers and lose
    // more in a dark image. For 1/16 it is 0.00125 + 0.01, for 1.5 it is 0.03 + 0.01.
    QVERIFY2(qAbs(mean / reference - factor) < 0.02 * factor + 0.01,
             qPrintable(QString("mean %1, reference %2").arg(mean).arg(reference)));
}

void tst_vxCam100::gainAppliesAtOnce()
{
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 200, "defect_rate": 0})"));
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 1, 10000);
    // Set while the camera is capturing: gain and exposure need no restart, unlike the size in the
    // parameters test.
    QVERIFY(cam.setParam(CameraParam::ParamGain, 3));
    QCOMPARE(cam.param(CameraParam::ParamGain), 3);
    const int before = cam.recorder.count();
    // Two more frames are needed, since the first of them may already have been drawn with the old
    // gain. The second, at index before + 1, is the one checked.
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= before + 2, 10000);
    QVERIFY(cam.setParam(CameraParam::ParamExposure, 5000));
    QCOMPARE(cam.param(CameraParam::ParamExposure), 5000);
    const int brighter = cam.recorder.count();
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= brighter + 2, 10000);
    cam.stop();

    const QList<PushSeen> frames = cam.recorder.seen();
    const double first = frames.first().mean();
    // the frame after the change may have been painted before it
    QVERIFY(frames[before + 1].mean() > 1.3 * first);
    // Both changes are in force by now: 1.4125 × 0.5 = 0.71 of the first image's level, below the
    // 0.8 asked for.
    QVERIFY(frames.last().mean() < 0.8 * first);
}

void tst_vxCam100::parameters()
{
    TempWorkDir dir;
    CameraRecord record = vcamRecord(R"({"fps": 200})");
    // Gain and exposure come from the record at opening, before any call to setParam.
    record.gain = 2;
    record.exposure = 8000;
    Camera cam(record);
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.param(CameraParam::ParamWidth), 64);
    QCOMPARE(cam.param(CameraParam::ParamHeight), 48);
    QCOMPARE(cam.param(CameraParam::ParamGain), 2);
    QCOMPARE(cam.param(CameraParam::ParamExposure), 8000);
    QCOMPARE(cam.param(0x12345), -12345);
    // Each refused value must leave the old one standing, which the two reads after these calls
    // confirm. An unknown id is refused for writing as well as for reading.
    QVERIFY(!cam.setParam(0x12345, 1));
    QVERIFY(!cam.setParam(CameraParam::ParamWidth, 0));
    QVERIFY(!cam.setParam(CameraParam::ParamHeight, -4));
    QVERIFY(!cam.setParam(CameraParam::ParamExposure, -1));
    QCOMPARE(cam.param(CameraParam::ParamWidth), 64);
    QCOMPARE(cam.param(CameraParam::ParamExposure), 8000);
    // A null block has opposite results in the two calls: reading with it fails, while ISetParam
    // takes it as a request to read the record again.
    QVERIFY(!cam->IGetParam(nullptr));

    // a new size applies at the next start
    QCOMPARE(cam.start(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 1, 10000);
    QVERIFY(cam.setParam(CameraParam::ParamWidth, 80));
    QVERIFY(cam.setParam(CameraParam::ParamHeight, 20));
    // The new width can be read back at once, although frames keep the old size until the next
    // start.
    QCOMPARE(cam.param(CameraParam::ParamWidth), 80);
    const int before = cam.recorder.count();
    // Lets the camera push at least two more frames after the change, so that the loop below
    // really looks at frames made with the new size pending.
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= before + 2, 10000);
    cam.stop();
    for (const PushSeen& f : cam.recorder.seen())
        QCOMPARE(f.width, 64);
    // Also the index of the first frame of the next run, which must be the first with the new
    // size.
    const int stopped = cam.recorder.count();
    QCOMPARE(cam.start(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= stopped + 1, 10000);
    cam.stop();
    QCOMPARE(cam.recorder.seen().at(stopped).width, 80);
    QCOMPARE(cam.recorder.seen().at(stopped).lines, 20);

    // a null block re-reads the record
    cam.record().width = 32;
    cam.record().gain = -3;
    // Values set through setParam are given up for those of the record: the height goes from 20
    // back to 48, which the record held all along.
    QVERIFY(cam->ISetParam(nullptr));
    QCOMPARE(cam.param(CameraParam::ParamWidth), 32);
    QCOMPARE(cam.param(CameraParam::ParamHeight), 48);
    QCOMPARE(cam.param(CameraParam::ParamGain), -3);

    cam->IClose();
    // Closing makes the parameters unreadable and unsettable again, as before the first open.
    QCOMPARE(cam.param(CameraParam::ParamWidth), -12345);
    QVERIFY(!cam.setParam(CameraParam::ParamGain, 1));
}

void tst_vxCam100::folderPlayback_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QString>("folder");
    const QString folder = QStringLiteral("shots");
    QTest::newRow("GRAY8 once") << int(PixelFormat::GRAY8) << false << folder;
    // With loop off the three images are played once and the camera then falls silent; with loop
    // on it begins again with the first.
    QTest::newRow("GRAY8 loop") << int(PixelFormat::GRAY8) << true << folder;
    QTest::newRow("GRAY16 once") << int(PixelFormat::GRAY16) << false << folder;
    QTest::newRow("RGB24 loop") << int(PixelFormat::RGB24) << true << folder;
    QTest::newRow("BGR24 once") << int(PixelFormat::BGR24) << false << folder;
    QTest::newRow("RGB32 once") << int(PixelFormat::RGB32) << false << folder;
    QTest::newRow("BGR32 loop") << int(PixelFormat::BGR32) << true << folder;
    // A path with backslashes, a leading dot and a trailing separator must lead to the same folder
    // on every platform.
    QTest::newRow("Windows separators") << int(PixelFormat::GRAY8) << false << QStringLiteral(".\\shots\\");
}

void tst_vxCam100::folderPlayback()
{
    QFETCH(int, format);
    QFETCH(bool, loop);
    QFETCH(QString, folder);
    TempWorkDir dir;
    // A file that is no image must be passed over: it takes no place in the sequence the colours
    // are checked against.
    QVERIFY(dir.writeFile("shots/notes.txt", "not an image"));
    // played in file-name order, whatever their format: a, b, c
    const QList<QColor> colours = {QColor(200, 100, 50), QColor(20, 140, 220), QColor(90, 90, 90)};
    // Written in the order c, a, b, so playing the files in the order they were created would give
    // the wrong colours.
    const QStringList files = {"shots/c.jpg", "shots/a.bmp", "shots/b.png"};
    // The colour of each file by its place in the name order: c.jpg gets colour 2, a.bmp 0 and
    // b.png 1. Frame i must then show colour i % 3.
    const QList<int> order = {2, 0, 1};
    for (int i = 0; i < files.size(); ++i) {
        // Half the record's 32 × 24, so playback has to scale each image up to the camera's size.
        QImage image(16, 12, QImage::Format_RGB32);
        image.fill(colours[order[i]]);
        // Quality 100 keeps the JPEG close enough to its colour for the tolerance below.
        QVERIFY(image.save(dir.path() + '/' + files[i], nullptr, 100));
    }

    MessageCapture messages;
    const QString ended = QStringLiteral("has been played to its end and loop is off; no more images - vxCam_100");
    CameraRecord record = vcamRecord(R"({"fps": 200})", 32, 24, format);
    record.folder = folder;
    record.loop = loop ? 1 : 0;
    Camera cam(record);
    QVERIFY(cam.openAndStart());
    if (loop) {
        // Seven frames are two full rounds of three and the first image again.
        QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 7, 10000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(cam.recorder.count(), 3, 10000);
        // The warning is awaited on its own, since it may come after the third frame has been
        // counted.
        QTRY_COMPARE_WITH_TIMEOUT(messages.countContaining(QtWarningMsg, ended), 1, 10000);
    }
    cam.stop();
    if (!loop) {
        QCOMPARE(cam.recorder.count(), 3);
        // a later start has nothing to play, and the end was told already
        QCOMPARE(cam.start(), 1);
        // Playback isn't rewound by a stop and a start: the count stays at 3 and the warning isn't
        // repeated.
        cam.stop();
        QCOMPARE(cam.recorder.count(), 3);
        QCOMPARE(messages.countContaining(QtWarningMsg, ended), 1);
    } else {
        QCOMPARE(messages.countContaining(QtWarningMsg, ended), 0);
    }

    const QList<PushSeen> frames = cam.recorder.seen();
    for (int i = 0; i < frames.size(); ++i) {
        const PushSeen& f = frames[i];
        QCOMPARE(f.width, 32);
        QCOMPARE(f.lines, 24);
        const QColor c = colours[i % 3];
        // Qt's own grey conversion of one pixel gives the value to expect, which spares the test a
        // formula of its own for the weights.
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(c);
        const int grey = pixel.convertToFormat(QImage::Format_Grayscale8).constScanLine(0)[0];
        // The bytes of one pixel in memory order. RGB and BGR differ only in the order of the
        // first three, and the 32-bit formats end with an opaque 255.
        QList<int> want;
        switch (format) {
        case PixelFormat::GRAY8: want = {grey}; break;
        case PixelFormat::GRAY16: want = {grey}; break;
        case PixelFormat::RGB24: want = {c.red(), c.green(), c.blue()}; break;
        case PixelFormat::BGR24: want = {c.blue(), c.green(), c.red()}; break;
        case PixelFormat::RGB32: want = {c.red(), c.green(), c.blue(), 255}; break;
        case PixelFormat::BGR32: want = {c.blue(), c.green(), c.red(), 255}; break;
        }
        const int bytes = f.bitsPerPixel / 8;
        // Byte offset of the pixel at row 12, column 16, counted from the start of the frame: (12
        // × 32 + 16) × bytes, so 400 for GRAY8 and 1200 for BGR24. It is read below as if it lay
        // in row 0, which works because the rows are packed.
        const int middle = (12 * f.width + 16) * bytes;
        for (int b = 0; b < want.size(); ++b) {
            // GRAY16 compared on its high byte; JPEG and scaling blur a little
            const int got = format == PixelFormat::GRAY16 ? f.at(0, middle + 1) : f.at(0, middle + b);
            QVERIFY2(qAbs(got - want[b]) <= 4,
                     qPrintable(QString("frame %1 byte %2: %3, expected %4").arg(i).arg(b).arg(got).arg(want[b])));
        }
    }
}

void tst_vxCam100::defectPositions()
{
    // pure and reproducible
    const std::vector<VirtualDefect> a = virtualDefects(7, 42, 200, 150, 5);
    const std::vector<VirtualDefect> b = virtualDefects(7, 42, 200, 150, 5);
    // A rate of 5 gives exactly five defects here, so the loop can compare the two lists element
    // by element.
    QCOMPARE(a.size(), size_t(5));
    for (size_t i = 0; i < a.size(); ++i)
        QVERIFY(a[i].x == b[i].x && a[i].y == b[i].y && a[i].radius == b[i].radius && a[i].dark == b[i].dark);
    // The seed matters: with 8 in place of 7 the first defect moves along at least one axis.
    QVERIFY(virtualDefects(8, 42, 200, 150, 5)[0].x != a[0].x || virtualDefects(8, 42, 200, 150, 5)[0].y != a[0].y);
    QVERIFY(virtualDefects(7, 42, 200, 150, 0).empty());
    QVERIFY(virtualDefects(7, 42, 4, 4, 3).empty()); // no room for a blob

    // the rate is the mean count; every blob lies inside the image
    for (double rate : {0.2, 2.5}) {
        int total = 0;
        int dark = 0;
        for (int n = 0; n < 2000; ++n) {
            for (const VirtualDefect& d : virtualDefects(1, n, 120, 90, rate)) {
                ++total;
                dark += d.dark ? 1 : 0;
                QVERIFY(d.radius >= 2 && d.radius <= 10);
                // The whole disc must fit, not just its centre. checkWeb writes every pixel of a
                // disc without a bounds check and depends on this.
                QVERIFY(d.x - d.radius >= 0 && d.x + d.radius < 120);
                QVERIFY(d.y - d.radius >= 0 && d.y + d.radius < 90);
            }
        }
        // For the rate 0.2 about 400 defects are expected in 2000 images and 40 either way are
        // accepted. The function depends on its arguments alone, so the totals come out the same
        // on every run.
        QVERIFY2(qAbs(total / 2000.0 - rate) < 0.1 * rate, qPrintable(QString::number(total / 2000.0)));
        // Dark and bright defects must both be common: neither kind may fall below a third.
        QVERIFY(dark > total / 3 && dark < 2 * total / 3);
    }
}

void tst_vxCam100::defectsInFrames()
{
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 300, "defect_rate": 6, "seed": 7})", 200, 150));
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 5, 10000);
    cam.stop();

    int defects = 0;
    for (const PushSeen& f : cam.recorder.seen()) {
        // The tag gives the image number, which picks the defects to expect. Seed, rate and size
        // repeat the camera's settings, and at() takes the row first, so x and y change places.
        const QString fault = checkWeb([&f](int x, int y) { return int(f.at(y, x)); }, 200, 150, 7, f.tag, 6,
                                       &defects);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    // At a rate of 6 five images hold about 30 defects; 5 are enough to show that the exact levels
    // were really compared.
    QVERIFY(defects >= 5);
}

void tst_vxCam100::badSettings_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("exposure");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("cameraFile"); // null: no camera_file
    // Pieces of text, each of which must occur in exactly one warning. The list must also be
    // complete, since the test compares its length with the number of warnings the camera gave.
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<int>("wantWidth");
    QTest::addColumn<int>("wantLines");
    QTest::addColumn<int>("wantBits");

    const int g8 = PixelFormat::GRAY8;
    const QByteArray fast = R"({"fps": 200})";
    const QString none = QStringLiteral(".\\");
    // A bad width falls back alone: the valid height of 20 is kept. The heights below behave the
    // same way.
    QTest::newRow("width 0") << 0 << 20 << g8 << 0 << none << fast
                             << QStringList{"width 0 is not from 1 to 16384; using 640"} << 640 << 20 << 8;
    QTest::newRow("width too large") << 70000 << 20 << g8 << 0 << none << fast
                                     << QStringList{"width 70000"} << 640 << 20 << 8;
    QTest::newRow("height -5") << 30 << -5 << g8 << 0 << none << fast
                               << QStringList{"height -5 is not from 1 to 16384; using 480"} << 30 << 480 << 8;
    QTest::newRow("format None") << 30 << 20 << 0 << 0 << none << fast
                                 << QStringList{"format 0 is not one the camera makes; using GRAY8"} << 30 << 20 << 8;
    // A pixel format that the library has a name for but this camera doesn't make gets the same
    // fallback as no format at all.
    QTest::newRow("format RGB48") << 30 << 20 << int(PixelFormat::RGB48) << 0 << none << fast
                                  << QStringList{"format 5"} << 30 << 20 << 8;
    QTest::newRow("exposure -1") << 30 << 20 << g8 << -1 << none << fast
                                 << QStringList{"exposure -1 is below 0"} << 30 << 20 << 8;
    QTest::newRow("missing camera_file") << 30 << 20 << g8 << 0 << none << QByteArray()
                                         << QStringList{"camera_file \"absent.json\" cannot be read (no such file); using the defaults"}
                                         << 30 << 20 << 8;
    QTest::newRow("malformed camera_file") << 30 << 20 << g8 << 0 << none << QByteArray("{\"fps\": ")
                                           << QStringList{"camera_file \"vcam.json\" is not valid JSON: unterminated object at line 1, column 8; using the defaults"}
                                           << 30 << 20 << 8;
    QTest::newRow("camera_file array") << 30 << 20 << g8 << 0 << none << QByteArray("[1, 2]")
                                       << QStringList{"camera_file \"vcam.json\" holds an array, not a JSON object; using the defaults"}
                                       << 30 << 20 << 8;
    // Every key here is wrong in its own way, and each gives one warning and falls back by itself:
    // six bad values and one unknown key make seven entries.
    QTest::newRow("bad values") << 30 << 20 << g8 << 0 << none
                                << QByteArray(R"({"fps": -3, "trigger": "sometimes", "band_lines": 2.5,
                                                 "defect_rate": "many", "frame_limit": -1, "seed": -7, "fsp": 30})")
                                << QStringList{"camera_file \"vcam.json\": \"fps\" must be a number above 0 and up to 1000, "
                                               "found the number -3; using its default",
                                               "\"trigger\" must be", "\"band_lines\" must be",
                                               "\"defect_rate\" must be", "\"frame_limit\" must be",
                                               "\"seed\" must be", "unknown key \"fsp\""}
                                << 30 << 20 << 8;
    // Keys inside the photo-eye object are checked one at a time as well. The key speed_mm_s
    // belongs to the encoder, so here it counts as unknown.
    QTest::newRow("bad photo-eye") << 30 << 20 << g8 << 0 << none
                                   << QByteArray(R"({"trigger": {"photo_eye": {"rate": 0, "miss": 2, "drop": -1,
                                                     "seed": 1.5, "speed_mm_s": 3}}})")
                                   << QStringList{"camera_file \"vcam.json\": \"trigger\": \"photo_eye\": \"rate\" must be "
                                                  "a number of parts a second above 0 and up to 10000, found the number 0; "
                                                  "using its default",
                                                  "\"miss\" must be a fraction from 0 to 1",
                                                  "\"drop\" must be a fraction from 0 to 1", "\"seed\" must be",
                                                  "\"photo_eye\": unknown key \"speed_mm_s\" ignored"}
                                   << 30 << 20 << 8;
    // At 100 parts a second the period is 10 ms, so a jitter above 5 ms is refused and 0 is used.
    // The photo-eye itself stays in use.
    QTest::newRow("photo-eye jitter") << 30 << 20 << g8 << 0 << none
                                      << QByteArray(R"({"trigger": {"photo_eye": {"rate": 100, "jitter_ms": 6}}})")
                                      << QStringList{"\"jitter_ms\" 6 is more than half the period (5 ms); using 0"}
                                      << 30 << 20 << 8;
    QTest::newRow("bad encoder") << 30 << 20 << g8 << 0 << none
                                 << QByteArray(R"({"trigger": {"encoder": {"divider": 0, "pulses_per_mm": -1, "rate": 3}}})")
                                 << QStringList{"\"encoder\": \"divider\" must be a whole number from 1 to 1000000",
                                                "\"pulses_per_mm\" must be", "\"encoder\": unknown key \"rate\" ignored"}
                                 << 30 << 20 << 8;
    // 100000 mm/s × 100 pulses/mm is 10 million pulses a second. With no bands a frame is the
    // whole image of 20 lines, which makes 500000 frames a second.
    QTest::newRow("encoder too fast") << 30 << 20 << g8 << 0 << none
                                      << QByteArray(R"({"trigger": {"encoder": {"speed_mm_s": 100000, "pulses_per_mm": 100}}})")
                                      << QStringList{"\"trigger\": the encoder would take 500000 frames a second"}
                                      << 30 << 20 << 8;
    // Each of the two objects would be accepted alone; the fault is naming both at once.
    QTest::newRow("two triggers") << 30 << 20 << g8 << 0 << none
                                  << QByteArray(R"({"trigger": {"photo_eye": {}, "encoder": {}}})")
                                  << QStringList{"\"trigger\" must be \"free\", \"software\", {\"photo_eye\": {...}} or "
                                                 "{\"encoder\": {...}}, found an object"}
                                  << 30 << 20 << 8;
    QTest::newRow("missing folder") << 30 << 20 << g8 << 0 << QStringLiteral("nowhere") << fast
                                    << QStringList{"folder \"nowhere\" does not exist; using the synthetic web"}
                                    << 30 << 20 << 8;
    QTest::newRow("empty folder") << 30 << 20 << g8 << 0 << QStringLiteral("empty") << fast
                                  << QStringList{"folder \"empty\" holds no readable image"} << 30 << 20 << 8;
    // One warning for each file, then one for the folder that is left with nothing: three in all.
    QTest::newRow("broken images") << 30 << 20 << g8 << 0 << QStringLiteral("broken") << fast
                                   << QStringList{"image \"broken/x.png\" cannot be read",
                                                  "image \"broken/y.bmp\" cannot be read",
                                                  "folder \"broken\" holds no readable image"}
                                   << 30 << 20 << 8;
    // The header can be read, so the file passes as an image when the folder is searched, and the
    // damage shows only when it is decoded. Hence the different messages from the row above.
    QTest::newRow("truncated image") << 30 << 20 << g8 << 0 << QStringLiteral("truncated") << fast
                                     << QStringList{"image \"truncated/t.png\" does not decode",
                                                    "no image of the folder is left; using the synthetic web"}
                                     << 30 << 20 << 8;
    // One mistake leads to two warnings: the height falls back to 480, and the bands are given up
    // because they need a valid height. The frame is therefore 480 lines, not 8.
    QTest::newRow("bands without height") << 30 << 0 << g8 << 0 << none << QByteArray(R"({"fps": 200, "band_lines": 8})")
                                          << QStringList{"height 0", "band_lines needs a valid height"} << 30 << 480 << 8;
}

void tst_vxCam100::badSettings()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, format);
    QFETCH(int, exposure);
    QFETCH(QString, folder);
    QFETCH(QByteArray, cameraFile);
    QFETCH(QStringList, warnings);
    QFETCH(int, wantWidth);
    QFETCH(int, wantLines);
    QFETCH(int, wantBits);
    TempWorkDir dir;
    QVERIFY(QDir(dir.path()).mkdir("empty"));
    QVERIFY(dir.writeFile("broken/x.png", "not a PNG at all"));
    QVERIFY(dir.writeFile("broken/y.bmp", "nor a bitmap"));
    // a sound header, then the data stops
    QImage sound(64, 64, QImage::Format_Grayscale8);
    sound.fill(77);
    QBuffer png;
    QVERIFY(png.open(QIODevice::WriteOnly) && sound.save(&png, "PNG"));
    QVERIFY(dir.writeFile("truncated/t.png", png.data().left(png.data().size() / 2)));

    // Created before the camera, so that warnings given during loading and opening are captured
    // too.
    MessageCapture messages;
    CameraRecord record = vcamRecord(cameraFile, width, height, format);
    // The null column stands for a file that is named but doesn't exist. vcamRecord would
    // otherwise leave camera_file unset, and there would be nothing to warn about.
    if (cameraFile.isNull())
        record.camera_file = QStringLiteral("absent.json");
    // A key of its own, so the prefix of each warning shows that the camera names itself by its
    // record.
    record.key = QStringLiteral("badcam");
    record.exposure = exposure;
    record.folder = folder;
    Camera cam(record);
    QVERIFY(cam.isValid());
    // Whatever the settings, the camera must open, start and deliver: a bad value costs a warning,
    // never the camera.
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 1, 10000);
    cam.stop();
    cam->IClose();

    for (const QString& warning : warnings)
        QVERIFY2(messages.countContaining(QtWarningMsg, warning) == 1, qPrintable(warning));
    int own = 0;
    for (const MessageCapture::Message& m : messages.messages()) {
        // The ending marks the plug-in's own messages; those of the loader and the library aren't
        // counted.
        if (m.text.endsWith(" - vxCam_100")) {
            QCOMPARE(m.type, QtWarningMsg);
            QVERIFY2(m.text.startsWith("badcam: "), qPrintable(m.text));
            ++own;
        }
    }
    // Together with the check for exactly one match each, this leaves no room for a warning the
    // row doesn't list.
    QCOMPARE(own, warnings.size());
    const PushSeen f = cam.recorder.seen().first();
    QCOMPARE(f.width, wantWidth);
    QCOMPARE(f.lines, wantLines);
    QCOMPARE(f.bitsPerPixel, wantBits);
    // The same for every row: either GRAY8 was asked for or the camera fell back to it.
    QCOMPARE(f.format, int(PixelFormat::GRAY8));
    // the synthetic web took the place of anything unusable
    QVERIFY(f.mean() > WebLow && f.mean() < WebHigh + 10);
}

void tst_vxCam100::cameraFileNoRegularFile_data()
{
    NotRegularFile::addRows();
}

void tst_vxCam100::cameraFileNoRegularFile()
{
    QFETCH(int, kind);
    TempWorkDir dir;
    const QString path = QStringLiteral("special.json");
    // Put in place before the camera is made, since the camera meets the path while it loads and
    // opens. It stays in scope until the end of the test.
    const NotRegularFile special(path, NotRegularFile::Kind(kind));
    QVERIFY(special.isValid());

    MessageCapture messages;
    // A null array keeps vcamRecord from writing its own file, so camera_file can point at the
    // special one.
    CameraRecord record = vcamRecord(QByteArray(), 16, 12);
    record.camera_file = path;
    Camera cam(record);
    QVERIFY(cam.isValid());
    // neither waits for a writer nor reads without end
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 1, 10000);
    cam.stop();
    cam->IClose();
    QVERIFY(messages.count(QtWarningMsg, QStringLiteral("vcam: camera_file \"special.json\" is not a regular file; "
                                                        "using the defaults - vxCam_100"))
            >= 1);
}

void tst_vxCam100::frameNoContinuesAfterRefusal()
{
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 400})", 16, 12));
    // Positions in the sequence of pushes, counted from 0 and including refused ones. Pushes 2 and
    // 3 are both frame 3, which gets through at push 4; push 6 is frame 5, accepted at push 7.
    cam.recorder.refused = {2, 3, 6};
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 9, 10000);
    cam.stop();

    QList<int> frameNos;
    QList<int> tags;
    // The camera may have pushed more by the time it stopped, so only the nine pushes with a known
    // outcome are compared.
    for (const PushSeen& f : cam.recorder.seen().mid(0, 9)) {
        frameNos.append(f.frameNo);
        tags.append(f.tag);
    }
    // a refused frame is sent again in its place, under its own number
    QCOMPARE(frameNos, QList<int>({1, 2, 3, 3, 3, 4, 5, 5, 6}));
    QCOMPARE(tags, QList<int>({0, 1, 2, 2, 2, 3, 4, 4, 5}));
    const VirtualCameraCounters counters = cam.counters();
    QCOMPARE(counters.framesRefused, qint64(3));
    // The recorder counts refused pushes too, so the three refusals have to be taken off to reach
    // the accepted ones.
    QCOMPARE(counters.framesAccepted, qint64(cam.recorder.count() - 3));
    // Each image is a single frame here, so a refusal delays an image but doesn't cost one.
    QCOMPARE(counters.images, counters.framesAccepted);
}

void tst_vxCam100::refusedBandIsSentAgain()
{
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 400, "band_lines": 10})", 16, 30));
    // Push 1 is band 1 of image 0 and push 3 is band 2, because band 1 was accepted on its second
    // try at push 2.
    cam.recorder.refused = {1, 3};
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.counters().images >= 2, 10000);
    cam.stop();

    const QList<PushSeen> frames = cam.recorder.seen();
    // Image 0 takes 3 bands and 2 repeats, image 1 another 3.
    QVERIFY(frames.size() >= 8);
    // bands 0, 1 (refused), 1, 2 (refused), 2 of image 0, then image 1
    QList<int> tags;
    for (const PushSeen& f : frames.mid(0, 8))
        tags.append(f.tag);
    QCOMPARE(tags, QList<int>({0, 0, 0, 0, 0, 1, 1, 1}));
    // A repeat must have the same pixels as the refused push; the last comparison shows that
    // different bands do differ, so equality means something here.
    QCOMPARE(frames[1].pixels, frames[2].pixels);
    QCOMPARE(frames[3].pixels, frames[4].pixels);
    QVERIFY(frames[0].pixels != frames[2].pixels && frames[2].pixels != frames[4].pixels);
    QCOMPARE(cam.counters().framesRefused, qint64(2));
    QCOMPARE(cam.counters().framesAccepted, qint64(frames.size() - 2));
}

void tst_vxCam100::deviceInformation_data()
{
    QTest::addColumn<bool>("software");
    QTest::newRow("free run") << false;
    QTest::newRow("software trigger") << true;
}

// Every band carries the simulated device's clock and frame id: ids count
// the bands the library took, so a refused band sent again keeps its id.
void tst_vxCam100::deviceInformation()
{
    QFETCH(bool, software);
    TempWorkDir dir;
    CameraRecord record = vcamRecord(software ? R"({"fps": 400, "band_lines": 10, "trigger": "software"})"
                                              : R"({"fps": 400, "band_lines": 10})",
                                     16, 30);
    // Values that can be recognised again in the frame information checked at the end.
    record.exposure = 1200;
    record.gain = 6;
    Camera cam(record);
    // Set before the camera opens and starts, so that the very first band carries its information.
    cam.recorder.readsFrameInfo = true;
    cam.recorder.refused = {1};
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.start(), 1);
    // The first image is awaited before the second trigger is given, so image and trigger numbers
    // pair up: trigger 1 with the first image, trigger 2 with the second.
    if (software) {
        cam->ITrigger();
        QTRY_COMPARE_WITH_TIMEOUT(cam.counters().images, qint64(1), 10000);
        cam->ITrigger();
    }
    QTRY_VERIFY_WITH_TIMEOUT(cam.counters().images >= 2, 10000);
    cam.stop();

    const QList<PushSeen> frames = cam.recorder.seen();
    QVERIFY(frames.size() >= 7);
    // bands 0, 1 (refused), 1, 2 of image 0, then image 1
    const QList<uint64_t> expectedIds{1, 2, 2, 3, 4, 5, 6};
    uint64_t lastClock = 0;
    for (int i = 0; i < 7; ++i) {
        const PushSeen& f = frames[i];
        QVERIFY(f.hasInfo);
        // The bits expected in both modes. The whole mask is compared, so a field announced
        // without reason fails as much as an absent one.
        const uint32_t always = CameraFrameInfo::DeviceTimestamp | CameraFrameInfo::FrameId
            | CameraFrameInfo::Trigger | CameraFrameInfo::ExposureTime | CameraFrameInfo::Gain;
        QCOMPARE(f.info.present, software ? always | CameraFrameInfo::TriggerCount : always);
        QCOMPARE(f.info.frameId, expectedIds[i]);
        // Strictly rising even between pushes 1 and 2, which share a frame id: a band sent again
        // gets a fresh time.
        QVERIFY(f.info.deviceTimestampNs > lastClock);
        lastClock = f.info.deviceTimestampNs;
        QCOMPARE(f.info.trigger, software ? int32_t(CameraFrameInfo::SoftwareTrigger) : int32_t(CameraFrameInfo::FreeRun));
        // Pushes 0 to 3 are the three bands of the first image and one repeat, hence trigger 1;
        // from push 4 on it is trigger 2.
        if (software)
            QCOMPARE(f.info.triggerCount, uint64_t(i < 4 ? 1 : 2));
        QCOMPARE(f.info.exposureUs, 1200.0);
        QCOMPARE(f.info.gain, 6.0);
    }
}

// In a library that reads no frame information the camera delivers as it
// always did.
void tst_vxCam100::deviceInformationUnread()
{
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 400, "band_lines": 10})", 16, 30));
    // readsFrameInfo is left alone here, and that is the only difference in the recorder from the
    // test above.
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.counters().images >= 2, 10000);
    cam.stop();
    const QList<PushSeen> frames = cam.recorder.seen();
    QCOMPARE(imagesOf(frames, 30).size(), int(cam.counters().images));
    for (int i = 0; i < frames.size(); ++i) {
        // No frame may carry information that was never asked for, while the numbering runs on as
        // usual.
        QVERIFY(!frames[i].hasInfo);
        QCOMPARE(frames[i].frameNo, i + 1);
    }
}

void tst_vxCam100::concurrentControl()
{
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 1000, "band_lines": 4})", 16, 12));
    cam.recorder.allowed = true; // frames may come at any time while the threads race
    QCOMPARE(cam->IOpen(), 1);
    // Goes through seven control calls in turn, about 43 rounds in 300 steps. The results aren't
    // checked: many calls rightly fail, such as a start on a camera the other thread has just
    // closed.
    auto hammer = [&cam](int offset) {
        for (int i = 0; i < 300; ++i) {
            switch ((i + offset) % 7) {
            case 0: cam->IStartCapture(); break;
            case 1: cam->IStopCapture(); break;
            case 2: cam->ITrigger(); break;
            case 3: cam->IClose(); break;
            case 4: cam->IOpen(); break;
            case 5: cam.setParam(CameraParam::ParamGain, i % 5); break;
            default: cam->ISetParam(nullptr); break;
            }
        }
    };
    // The offsets put the threads at different calls: at the first step one starts the capture
    // while the other closes the camera.
    std::thread host(hammer, 0);
    std::thread command(hammer, 3);
    host.join();
    command.join();
    // The last calls of the two threads may have left the camera in any state, so it is stopped
    // and closed before the count is taken.
    cam.stop();
    cam->IClose();
    const int closed = cam.recorder.count();
    waitOutQuietPeriod(50);
    QCOMPARE(cam.recorder.count(), closed);

    // still a working camera
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= closed + 3, 10000);
    cam.stop();
    // The counts cover the whole test, all opens and closes included. Equality means that every
    // push of the race was counted exactly once and none was refused.
    QCOMPARE(cam.counters().framesAccepted, qint64(cam.recorder.count()));
}

namespace {

// Nanoseconds of a monotonic time point since the clock's zero.
int64_t sinceZeroNs(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What a run of hardware-triggered frames shows, image by image: every
// image's frames carry one trigger number; between two images, the
// triggers that gave none and the frame ids the device used up unseen.
struct TriggerGaps
{
    QList<uint64_t> triggers;  // of each image, in order
    int64_t triggersGone = 0;  // trigger numbers skipped between images
    int64_t idsGone = 0;       // frame ids skipped between images
    QString fault;             // empty when every image is sound
};

// Goes by the differences between neighbouring images. If trigger 12 with last id 8 is followed by
// trigger 15 with first id 10, two triggers and one id are gone: one trigger had its image dropped
// and the other was missed. Only the last fault found is kept.
TriggerGaps triggerGapsOf(const QList<QList<PushSeen>>& images, int32_t kind)
{
    TriggerGaps gaps;
    uint64_t lastId = 0;
    for (const QList<PushSeen>& image : images) {
        const CameraFrameInfo& first = image.first().info;
        for (const PushSeen& band : image) {
            if (!band.hasInfo || band.info.trigger != kind || !(band.info.present & CameraFrameInfo::TriggerCount))
                gaps.fault = QStringLiteral("a band without its trigger");
            if (band.info.triggerCount != first.triggerCount)
                gaps.fault = QStringLiteral("bands of one image with different triggers");
        }
        // The first image has nothing before it to compare with, so whatever was lost before it
        // isn't counted.
        if (!gaps.triggers.isEmpty()) {
            // The numbers are unsigned, so one that doesn't rise would make the differences below
            // meaningless. Callers look at fault before they use the sums.
            if (first.triggerCount <= gaps.triggers.last())
                gaps.fault = QStringLiteral("trigger %1 after %2").arg(first.triggerCount).arg(gaps.triggers.last());
            gaps.triggersGone += int64_t(first.triggerCount - gaps.triggers.last() - 1);
            gaps.idsGone += int64_t(first.frameId - lastId - 1);
        }
        // The bands of an image must have consecutive ids, since a dropped image takes all its ids
        // with it and can't leave a hole inside another.
        for (int i = 1; i < image.size(); ++i)
            if (image[i].info.frameId != image[i - 1].info.frameId + 1)
                gaps.fault = QStringLiteral("frame ids of one image apart");
        gaps.triggers.append(first.triggerCount);
        lastId = image.last().info.frameId;
    }
    return gaps;
}

} // namespace

void tst_vxCam100::photoEye_data()
{
    QTest::addColumn<double>("jitterMs");
    QTest::addColumn<double>("miss");
    QTest::addColumn<double>("drop");
    QTest::addColumn<int>("bandLines");
    QTest::newRow("steady") << 0.0 << 0.0 << 0.0 << 0;
    QTest::newRow("jitter") << 2.0 << 0.0 << 0.0 << 0;
    QTest::newRow("misses") << 0.0 << 0.3 << 0.0 << 0;
    QTest::newRow("drops") << 0.0 << 0.0 << 0.3 << 0;
    // Everything at once: an image dropped here uses up three ids, so misses and drops can be told
    // apart only by counting bands.
    QTest::newRow("bands, misses and drops") << 1.0 << 0.2 << 0.2 << 10;
}

// One image per trigger, trigger n at n × period (+ jitter) from the
// monotonic clock's zero; a missed trigger leaves a gap in the trigger
// numbers only, a dropped image in the frame ids too.
void tst_vxCam100::photoEye()
{
    QFETCH(double, jitterMs);
    QFETCH(double, miss);
    QFETCH(double, drop);
    QFETCH(int, bandLines);
    TempWorkDir dir;
    // At a rate of 200 the period is 5 ms. The fps value is far above that, so it is the photo-eye
    // that sets the pace.
    const QByteArray file = QStringLiteral(R"({"fps": 1000, "band_lines": %1, "trigger": {"photo_eye":
                                           {"rate": 200, "jitter_ms": %2, "seed": 5, "miss": %3, "drop": %4}}})")
                                .arg(bandLines).arg(jitterMs).arg(miss).arg(drop).toUtf8();
    Camera cam(vcamRecord(file, 16, 30));
    cam.recorder.readsFrameInfo = true;
    QVERIFY(cam.openAndStart());
    QTRY_VERIFY_WITH_TIMEOUT(cam.counters().images >= 40, 20000);
    cam.stop();

    const QList<PushSeen> frames = cam.recorder.seen();
    const QList<QList<PushSeen>> images = imagesOf(frames, 30);
    // The images put together from the recorded frames are exactly those the camera counted, so a
    // dropped image isn't in its count.
    QCOMPARE(int64_t(images.size()), cam.counters().images);
    const TriggerGaps gaps = triggerGapsOf(images, CameraFrameInfo::LineTrigger);
    QVERIFY2(gaps.fault.isEmpty(), qPrintable(gaps.fault));
    // 30 lines in bands of 10, or one frame for the whole image.
    const int bands = bandLines > 0 ? 3 : 1;
    const VirtualCameraCounters counters = cam.counters();
    for (const QList<PushSeen>& image : images) {
        QCOMPARE(image.first().info.triggerLine, 1);
        // never before its trigger: 5 ms a part, jitter at most that early
        const int64_t due = int64_t(image.first().info.triggerCount) * 5000000 - int64_t(jitterMs * 1e6);
        // Only too early is an error. A busy machine may push late by any amount, so there is no
        // upper limit.
        QVERIFY(sinceZeroNs(image.first().pushed) >= due);
    }
    // a dropped image used up a frame id for each of its frames
    QCOMPARE(gaps.idsGone % bands, int64_t(0));
    const int64_t droppedImages = gaps.idsGone / bands;
    // A dropped image leaves a gap in both numbers, a missed trigger in one only. With 3 bands, 5
    // triggers and 6 ids gone mean 2 dropped images and 3 misses.
    const int64_t missed = gaps.triggersGone - droppedImages;
    QVERIFY(missed >= 0);
    // those after the last image were counted by the camera, never seen here
    QVERIFY(missed <= counters.triggersMissed);
    QVERIFY(gaps.idsGone <= counters.framesDropped);
    // Works both ways: a rate of 0 must give no loss, and a rate above 0 must show at least one in
    // 40 images or more.
    QCOMPARE(missed > 0, miss > 0);
    QCOMPARE(droppedImages > 0, drop > 0);
}

// Cameras of one process wired to the same photo-eye (its rate and seed)
// see the same trigger numbers; each drops its own images.
void tst_vxCam100::photoEyeSharedByCameras()
{
    TempWorkDir dir;
    const QByteArray eye = R"({"trigger": {"photo_eye": {"rate": 100, "jitter_ms": 3, "seed": 7}}})";
    const QByteArray dropping = R"({"trigger": {"photo_eye": {"rate": 100, "jitter_ms": 3, "seed": 7, "drop": 0.2}}})";
    // Held by pointer, so a camera and its recorder stay where they were made while the vector
    // grows.
    std::vector<std::unique_ptr<Camera>> cams;
    for (const char* key : {"top", "side", "bottom"}) {
        // Only "side" gets the file with drops. Rate, jitter and seed are the same in both, and
        // those three settings are what makes it the same photo-eye.
        QVERIFY(dir.writeFile(QStringLiteral("%1.json").arg(key), qstrcmp(key, "side") == 0 ? dropping : eye));
        CameraRecord record = vcamRecord(QByteArray(), 16, 12);
        record.key = QString::fromLatin1(key);
        record.camera_file = QStringLiteral("%1.json").arg(key);
        cams.push_back(std::make_unique<Camera>(record));
        cams.back()->recorder.readsFrameInfo = true;
    }
    // The cameras start one after another, so their first triggers differ and only the span common
    // to all three can be compared.
    for (auto& cam : cams)
        QVERIFY(cam->openAndStart());
    for (auto& cam : cams)
        QTRY_VERIFY_WITH_TIMEOUT(cam->counters().images >= 30, 20000);

    QList<TriggerGaps> gaps;
    uint64_t from = 0; // the span every camera ran
    uint64_t to = UINT64_MAX;
    // Works everything out again from the frames so far, so it can be called while the cameras
    // run. As long as one camera has no whole image, to stays at UINT64_MAX, which the wait below
    // takes as not ready.
    auto look = [&] {
        gaps.clear();
        for (auto& cam : cams)
            gaps.append(triggerGapsOf(imagesOf(cam->recorder.seen(), 12), CameraFrameInfo::LineTrigger));
        from = 0;
        to = UINT64_MAX;
        for (const TriggerGaps& g : gaps) {
            if (g.triggers.isEmpty()) {
                to = UINT64_MAX;
                return;
            }
            // The common part of the ranges: for 100 to 140, 103 to 141 and 105 to 139 it is 105
            // to 139.
            from = std::max(from, g.triggers.first());
            to = std::min(to, g.triggers.last());
        }
    };
    // Holds from and to by reference, so it uses the span of the latest look().
    auto within = [&from, &to](const QList<uint64_t>& triggers) {
        QList<uint64_t> span;
        for (uint64_t n : triggers)
            if (n >= from && n <= to)
                span.append(n);
        return span;
    };
    // until the dropping camera has missed one of the span's triggers: a
    // span that starts late on a busy machine may be short enough to have
    // none; the span only grows as the cameras run on
    QTRY_VERIFY_WITH_TIMEOUT((look(), to != UINT64_MAX && within(gaps[1].triggers).size() < within(gaps[0].triggers).size()),
                             20000);
    for (auto& cam : cams)
        cam->stop();

    // Frames went on arriving between the last look and the stops, so the final figures are taken
    // once the cameras stand still.
    look();
    for (const TriggerGaps& g : gaps)
        QVERIFY2(g.fault.isEmpty(), qPrintable(g.fault));
    // More than ten triggers, so that the comparisons aren't made on a handful of them.
    QVERIFY(to > from + 10);
    const QList<uint64_t> top = within(gaps[0].triggers);
    // The camera without drops has an image for every trigger of the span, both ends included.
    // That makes its list the full one, against which the other two are measured.
    QCOMPARE(top.size(), int(to - from + 1));
    QCOMPARE(within(gaps[2].triggers), top);
    const QList<uint64_t> side = within(gaps[1].triggers);
    QVERIFY(side.size() < top.size());
    for (uint64_t n : side)
        QVERIFY(top.contains(n));
    // Taken over the camera's whole run, not just the span. With no misses and one frame an image,
    // each trigger gone has used up exactly one id.
    QCOMPARE(gaps[1].idsGone, gaps[1].triggersGone);
}

void tst_vxCam100::encoder_data()
{
    QTest::addColumn<double>("miss");
    QTest::addColumn<double>("drop");
    QTest::newRow("steady") << 0.0 << 0.0;
    // Both at once, since the test separates them by comparing the gaps in trigger numbers with
    // those in ids.
    QTest::newRow("misses and drops") << 0.2 << 0.2;
}

// A line-scan camera on an encoder: a band each divider × band lines
// pulses, carrying the encoder's counter.
void tst_vxCam100::encoder()
{
    QFETCH(double, miss);
    QFETCH(double, drop);
    TempWorkDir dir;
    // 400 mm/s × 10 pulses/mm over 2 × 8 pulses a band: 250 bands a second
    const QByteArray file = QStringLiteral(R"({"band_lines": 8, "trigger": {"encoder": {"speed_mm_s": 400,
                                           "pulses_per_mm": 10, "divider": 2, "miss": %1, "drop": %2}}})")
                                .arg(miss).arg(drop).toUtf8();
    Camera cam(vcamRecord(file, 16, 32));
    cam.recorder.readsFrameInfo = true;
    QVERIFY(cam.openAndStart());
    // Waits for bands, not images, because each band has a trigger of its own here.
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 60, 20000);
    cam.stop();

    // Each band is wrapped as an image of one frame, so triggerGapsOf measures the gaps from band
    // to band.
    QList<QList<PushSeen>> bands;
    for (const PushSeen& f : cam.recorder.seen())
        bands.append(QList<PushSeen>{f});
    const TriggerGaps gaps = triggerGapsOf(bands, CameraFrameInfo::EncoderTrigger);
    QVERIFY2(gaps.fault.isEmpty(), qPrintable(gaps.fault));
    for (const QList<PushSeen>& band : qAsConst(bands)) {
        const CameraFrameInfo& info = band.first().info;
        QVERIFY(info.present & CameraFrameInfo::EncoderValue);
        // 2 × 8 = 16 pulses a band, so band n begins at pulse 16 n and the counter can be worked
        // out from the trigger number.
        QCOMPARE(info.encoderValue, int64_t(info.triggerCount) * 16);
        // 16 pulses at 4000 a second take 4 ms. As with the photo-eye, a band may come late but
        // not before its pulse.
        QVERIFY(sinceZeroNs(band.first().pushed) >= int64_t(info.triggerCount) * 4000000);
    }
    QCOMPARE(gaps.idsGone > 0, drop > 0);
    // Each miss and each drop takes one trigger number, but only a drop takes an id, so the
    // difference is the number of misses.
    QCOMPARE(gaps.triggersGone - gaps.idsGone > 0, miss > 0);
    QVERIFY(gaps.idsGone <= cam.counters().framesDropped);
}

void tst_vxCam100::refusedTriggeredImageKeepsItsTrigger_data()
{
    // A piece of JSON that is put into the camera file as it stands: the software row keeps its
    // quotes and the photo-eye row is an object.
    QTest::addColumn<QByteArray>("trigger");
    QTest::newRow("software") << QByteArray(R"("software")");
    QTest::newRow("photo-eye") << QByteArray(R"({"photo_eye": {"rate": 50}})");
}

// The first band of a triggered image refused and sent again: the same
// image, of the same trigger and frame id, with no trigger of its own.
void tst_vxCam100::refusedTriggeredImageKeepsItsTrigger()
{
    QFETCH(QByteArray, trigger);
    TempWorkDir dir;
    Camera cam(vcamRecord(R"({"fps": 400, "band_lines": 10, "trigger": )" + trigger + "}", 16, 30));
    cam.recorder.readsFrameInfo = true;
    // The very first push is refused, before the library has accepted anything of the image.
    cam.recorder.refused = {0};
    QVERIFY(cam.openAndStart());
    // The software row gets its only image from this call. If the repeat needed a trigger of its
    // own, that row would never finish its image.
    cam->ITrigger();
    QTRY_VERIFY_WITH_TIMEOUT(cam.counters().images >= 1, 10000);
    cam.stop();
    const QList<PushSeen> frames = cam.recorder.seen();
    // Band 0 refused, then bands 0, 1 and 2: four pushes for one image of 30 lines.
    QVERIFY(frames.size() >= 4);
    QCOMPARE(frames[1].info.triggerCount, frames[0].info.triggerCount);
    QCOMPARE(frames[1].info.frameId, frames[0].info.frameId);
    QCOMPARE(frames[1].tag, frames[0].tag);
    // Push 3 is the last band of the same image, so the trigger has to hold for all of it and not
    // just for the repeat.
    QCOMPARE(frames[3].info.triggerCount, frames[0].info.triggerCount);
}

// No GUI application is needed: QImage and QColor work without one.
QTEST_GUILESS_MAIN(tst_vxCam100)
#include "tst_vxcam100.moc"
