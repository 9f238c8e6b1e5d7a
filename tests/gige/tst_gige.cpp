// vxCam_120 and vxCam_130, the shipped Aravis camera plug-ins, on Aravis's
// fake GigE camera served from this process: listing by transport, opening
// by every kind of name and failing within a bound where nothing answers,
// the settings sent to the device and read back, camera_file features,
// photo-eye and encoder triggers (on the fake described with input lines and
// an encoder too), the
// frames (geometry, format, numbering across the 16-bit frame id wrap, none
// after stop, one per software trigger), refused frames, buffers with lost
// packets or an unusable format, a device
// that disappears mid-run, and the whole path through Lib_CoreCtrl_Init.
//
// Runs only inside a private network namespace (scripts/netns.sh, as CTest
// runs it): discovery broadcasts on every interface of the machine.
#include "AravisCameraQuery.h"
#include "FakeGigeCamera.h"
#include "LoadedCamera.h"
#include "LoopbackMtu.h"
#include "NotRegularFile.h"
#include "MessageCapture.h"
#include "PrivateNetwork.h"
#include "TempWorkDir.h"
#include "IntakeQueue.h"

#include "ICoreCtrl.h"
#include "camera/CLibCamera.h"
#include "image/ztCameraImage.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The id under which the fake is listed. Its last part, GV01, works alone as the serial number in
// opensByName().
const QString FakeId = QStringLiteral("Aravis-Fake-GV01");

// A camera record of the key "gige"; a non-empty cameraFile is written to
// ./gige.json, which the record names as its camera_file.
CameraRecord gigeRecord(const QByteArray& cameraFile, int width = 64, int height = 48,
                        int format = PixelFormat::GRAY8, int type = CameraType::Gige)
{
    CameraRecord record;
    record.type = type;
    record.key = QStringLiteral("gige");
    record.width = width;
    record.height = height;
    record.format = format;
    if (!cameraFile.isEmpty()) {
        // The path is relative, so callers set up their TempWorkDir before they make the record.
        // camera_file is filled in only after a complete write; otherwise the plug-in would open
        // without the settings the case is about.
        QFile file(QStringLiteral("gige.json"));
        if (file.open(QIODevice::WriteOnly) && file.write(cameraFile) == cameraFile.size())
            record.camera_file = file.fileName();
    }
    return record;
}

// A camera made through the loader on a record of its own.
class Camera : public LoadedCamera<AravisCameraCounters>
{
public:
    explicit Camera(const CameraRecord& record)
        : LoadedCamera(record, AravisCameraQueryName)
    {
    }
};

// The plug-in's own warnings, in order.
QStringList pluginWarnings(const MessageCapture& messages, const char* plugin = "vxCam_120")
{
    // The plug-in's name at the end of a message, as in "... - vxCam_120", tells its warnings from
    // those of the library and of Qt. The texts keep that ending, which an exact comparison has to
    // include.
    QStringList texts;
    for (const MessageCapture::Message& m : messages.messages()) {
        if (m.type == QtWarningMsg && m.text.endsWith(QStringLiteral(" - ") + QLatin1String(plugin)))
            texts.append(m.text);
    }
    return texts;
}

// Aravis's fake camera, described with what a line's camera has beside it:
// input lines Line0 to Line2 (LineSelector, LineMode, Output until set), an
// encoder (EncoderSelector, EncoderSourceA/B, EncoderDivider 1 to 256), a
// LineStart trigger, the sources Line1, Line2 and Encoder0, a FallingEdge
// activation and a TriggerDelay. The added registers lie at 0xf000 and on,
// which the fake leaves unused.
namespace Added {
constexpr quint32 TriggerDelay = 0xf000; // float, big-endian
constexpr quint32 LineMode = 0xf010;     // + 4 per line; 1: Input
constexpr quint32 EncoderSourceA = 0xf020;
constexpr quint32 EncoderSourceB = 0xf024;
constexpr quint32 EncoderDivider = 0xf028;
constexpr quint32 LineStart = 0x40; // the LineStart trigger's offset from the FrameStart one's
} // namespace Added

QByteArray lineCameraDescription(QByteArray xml)
{
    for (const char* replaced : {"TriggerSelector", "TriggerSource", "TriggerActivation"}) {
        const QRegularExpression node(QStringLiteral(R"(<Enumeration Name="%1".*?</Enumeration>)").arg(replaced),
                                      QRegularExpression::DotMatchesEverythingOption);
        xml = QString::fromUtf8(xml).remove(node).toUtf8();
    }
    auto enumeration = [](const char* name, const QList<QByteArray>& entries, const char* value) {
        QByteArray text = QByteArray("<Enumeration Name=\"") + name + "\">";
        for (int i = 0; i < entries.size(); ++i)
            text += "<EnumEntry Name=\"" + entries[i] + "\"><Value>" + QByteArray::number(i) + "</Value></EnumEntry>";
        return text + "<pValue>" + value + "</pValue></Enumeration>\n";
    };
    auto intReg = [](const char* name, quint32 address, const char* index = nullptr) {
        QByteArray text = QByteArray("<IntReg Name=\"") + name + "\"><Address>0x" + QByteArray::number(address, 16)
            + "</Address>";
        if (index)
            text += QByteArray("<pIndex Offset=\"") + (qstrcmp(index, "TriggerSelectorInteger") == 0 ? "0x20" : "4")
                + "\">" + index + "</pIndex>";
        return text + "<Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
                      "<Endianess>BigEndian</Endianess></IntReg>\n";
    };
    const QByteArray lines = "Line0 Line1 Line2";
    QByteArray added;
    added += enumeration("TriggerSelector", {"FrameStart", "AcquisitionStart", "LineStart"}, "TriggerSelectorInteger");
    added += enumeration("TriggerSource", {"Line0", "Software", "Line1", "Line2", "Encoder0"}, "TriggerSourceRegister");
    added += enumeration("TriggerActivation", {"RisingEdge", "FallingEdge"}, "TriggerActivationRegister");
    added += "<FloatReg Name=\"TriggerDelay\"><Address>0xf000</Address><Length>4</Length><AccessMode>RW</AccessMode>"
             "<pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>\n";
    added += enumeration("LineSelector", lines.split(' '), "LineSelectorInteger");
    added += "<Integer Name=\"LineSelectorInteger\"><Value>0</Value></Integer>\n";
    added += enumeration("LineMode", {"Output", "Input"}, "LineModeRegister");
    added += intReg("LineModeRegister", Added::LineMode, "LineSelectorInteger");
    added += enumeration("EncoderSelector", {"Encoder0"}, "EncoderSelectorInteger");
    added += "<Integer Name=\"EncoderSelectorInteger\"><Value>0</Value></Integer>\n";
    added += enumeration("EncoderSourceA", {"Off", "Line0", "Line1", "Line2"}, "EncoderSourceARegister");
    added += intReg("EncoderSourceARegister", Added::EncoderSourceA);
    added += enumeration("EncoderSourceB", {"Off", "Line0", "Line1", "Line2"}, "EncoderSourceBRegister");
    added += intReg("EncoderSourceBRegister", Added::EncoderSourceB);
    added += "<Integer Name=\"EncoderDivider\"><pValue>EncoderDividerRegister</pValue><Min>1</Min><Max>256</Max></Integer>\n";
    added += intReg("EncoderDividerRegister", Added::EncoderDivider);
    return xml.replace("</RegisterDescription>", added + "</RegisterDescription>");
}

quint32 floatBits(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

bool anyContains(const QStringList& texts, const QStringList& parts)
{
    // One single text must hold all the parts, in whatever order; parts spread over two texts do
    // not match. With no texts the answer is false, with no parts the first text matches.
    for (const QString& text : texts) {
        bool all = true;
        for (const QString& part : parts)
            all = all && text.contains(part);
        if (all)
            return true;
    }
    return false;
}

} // namespace

class tst_Gige : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void listsByTransport_data();
    void listsByTransport();
    void opensByName_data();
    void opensByName();
    void heldByAnother();
    void framesBetweenStartAndStop();
    void formats_data();
    void formats();
    void refusedSettings_data();
    void refusedSettings();
    void cameraFileNoRegularFile_data();
    void cameraFileNoRegularFile();
    void cameraFileUnusable_data();
    void cameraFileUnusable();
    void parametersReadBack();
    void featuresInFileOrder();
    void valuesOutOfRange_data();
    void valuesOutOfRange();
    void deviceValueBeyondInt();
    void softwareTrigger();
    void hardwareTrigger_data();
    void hardwareTrigger();
    void frameInformation();
    void refusedFramesCounted();
    void badBuffersWarnedOncePerSecond_data();
    void badBuffersWarnedOncePerSecond();
    void packetsBeyondTheMtu();
    void deviceDisappears();
    void throughTheLibrary();
    void receivedIntoImageMemory();
    void lostDeviceNotRunning();
    void reconnectsWhenBack();

private:
    // One fake camera for the tests that leave it as they found it; a test
    // that changes it behind the plug-in's back resets it.
    std::unique_ptr<FakeGigeCamera> m_fake;
};

void tst_Gige::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so no discovery packet leaves the
    // process.
    const QString others = nonLoopbackInterfaces();
    if (!others.isEmpty())
        QFAIL(qPrintable(QStringLiteral("refusing to run where GigE discovery would reach the networks of %1; "
                                        "run through scripts/netns.sh")
                             .arg(others)));
}

void tst_Gige::init()
{
    // Made on demand, so a case that dropped the fake does not have to put it back. If the device
    // does not run, Qt Test skips the row instead of letting it wait for its time-outs.
    if (!m_fake)
        m_fake.reset(new FakeGigeCamera);
    QVERIFY(m_fake->isRunning());
}

void tst_Gige::listsByTransport_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("listed");
    // Types 120 and 129 both look for GigE Vision, 130 and 139 for USB3 Vision. The fake speaks
    // GigE alone, so the last two rows must not find it.
    QTest::newRow("120 GigE Vision") << 120 << true;
    QTest::newRow("129 GigE Vision") << 129 << true;
    QTest::newRow("130 USB3 Vision") << 130 << false;
    QTest::newRow("139 USB3 Vision") << 139 << false;
}

void tst_Gige::listsByTransport()
{
    QFETCH(int, type);
    QFETCH(bool, listed);
    CLibCamera library("");
    PushRecorder recorder;
    CameraRecord record;
    record.type = type;
    const QStringList devices = library.ListDevices(&record, &recorder);
    // A network namespace does not hide USB devices, so the USB3 rows can ask only that the fake
    // is absent. On the private network nothing else can answer, so the GigE list is compared
    // whole.
    QCOMPARE(devices.contains(FakeId), listed);
    if (listed)
        QCOMPARE(devices, QStringList{FakeId});
}

void tst_Gige::opensByName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<QString>("warning");
    // A null device means that the camera file has no "device" key at all; the plug-in then takes
    // the first camera it discovers.
    QTest::newRow("first found") << 120 << QString() << true << 5000 << QString();
    QTest::newRow("device id") << 120 << FakeId << true << 5000 << QString();
    QTest::newRow("serial") << 120 << QStringLiteral("GV01") << true << 5000 << QString();
    QTest::newRow("address") << 120 << QStringLiteral("127.0.0.1") << true << 5000 << QString();
    QTest::newRow("nothing at the address")
        << 120 << QStringLiteral("127.0.0.2") << false << 6000
        << QStringLiteral("gige: cannot open GigE Vision device 127.0.0.2: ");
    QTest::newRow("no route to the address")
        << 120 << QStringLiteral("10.254.1.2") << false << 6000
        << QStringLiteral("gige: cannot open GigE Vision device 10.254.1.2: ");
    QTest::newRow("unknown serial") << 120 << QStringLiteral("NOPE42") << false << 8000
                                    << QStringLiteral("no GigE Vision device answers to \"NOPE42\"");
    // The GigE fake does answer at this address, but the record's type decides the transport, so
    // the open must fail all the same.
    QTest::newRow("USB3 Vision has none") << 130 << QStringLiteral("127.0.0.1") << false << 8000
                                          << QStringLiteral("gige: cannot open USB3 Vision device 127.0.0.1: ");
}

void tst_Gige::opensByName()
{
    QFETCH(int, type);
    QFETCH(QString, device);
    QFETCH(bool, opens);
    QFETCH(int, boundMs);
    QFETCH(QString, warning);
    TempWorkDir dir;
    MessageCapture messages;
    // Gives, for example, {"device": "GV01"}. The row without a device still writes a file, so
    // that a file lacking the key is what gets tested.
    const QByteArray file = device.isNull() ? QByteArray(R"({"buffers": 4})")
                                            : QByteArray(R"({"device": ")") + device.toUtf8() + "\"}";
    Camera cam(gigeRecord(file, 64, 48, PixelFormat::GRAY8, type));
    QVERIFY(cam.isValid());
    // Started after the camera is made, so that loading the plug-in does not count against the
    // bound for opening.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(cam->IOpen(), opens ? 1 : 0);
    QVERIFY2(timer.elapsed() < boundMs, qPrintable(QString::number(timer.elapsed())));
    const QStringList warnings = pluginWarnings(messages, type == 130 ? "vxCam_130" : "vxCam_120");
    if (opens) {
        QCOMPARE(warnings, QStringList());
    } else {
        // One failed open gives one warning, even where both an address and discovery may have
        // been tried.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].contains(warning), qPrintable(warnings[0]));
        QCOMPARE(cam.start(), 0); // not open
    }
    // Reached by the failed rows too, so closing a camera that did not open is covered as well.
    cam->IClose();
}

// A device another application controls is named as such, not by the first
// setting that it refuses.
void tst_Gige::heldByAnother()
{
    TempWorkDir dir;
    MessageCapture messages;
    Camera holder(gigeRecord(R"({"device": "127.0.0.1"})"));
    QCOMPARE(holder->IOpen(), 1);
    Camera cam(gigeRecord(R"({"device": "127.0.0.1"})"));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(cam->IOpen(), 0);
    // The fake leaves a write of a camera that is not its controller
    // unanswered: taking the control and giving it back each wait out
    // Aravis's retries, about 5 s in all. It must not hang.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(pluginWarnings(messages),
             QStringList{QStringLiteral("gige: cannot open GigE Vision device 127.0.0.1: it is held by another "
                                        "application (control access refused) - vxCam_120")});
    // let go: it opens
    holder->IClose();
    QCOMPARE(cam->IOpen(), 1);
}

void tst_Gige::framesBetweenStartAndStop()
{
    TempWorkDir dir;
    Camera cam(gigeRecord(R"({"frame_rate": 400})", 40, 30));
    QCOMPARE(cam->IOpen(), 1);
    // At 400 frames a second, 100 ms would bring about 40 frames if opening alone started the
    // stream.
    QTest::qWait(100);
    QCOMPARE(cam.recorder.count(), 0);

    QCOMPARE(cam.start(), 1);
    QCOMPARE(cam.start(), 1); // already running: nothing changes
    // The fake's frame ids start a little below 65535: this crosses the wrap.
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 200, 15000);
    cam.stop();
    // Also the index of the second run's first frame, which the numbering check further down
    // treats apart.
    const int stopped = cam.recorder.count();
    QTest::qWait(200);
    QCOMPARE(cam.recorder.count(), stopped);

    // a second run numbers on
    QCOMPARE(cam.start(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= stopped + 5, 10000);
    cam->IClose(); // stops first
    // The camera was closed directly and not through cam.stop(), so the test itself marks that
    // frames are no longer expected.
    cam.recorder.allowed = false;
    const int closed = cam.recorder.count();
    QTest::qWait(200);
    QCOMPARE(cam.recorder.count(), closed);

    const QList<PushSeen> frames = cam.recorder.seen();
    for (int i = 0; i < frames.size(); ++i) {
        const PushSeen& f = frames[i];
        QVERIFY2(f.allowed, qPrintable(QString("frame %1 outside start and stop").arg(i)));
        QVERIFY(f.ownThread);
        QCOMPARE(f.width, 40);
        QCOMPARE(f.lines, 30);
        QCOMPARE(f.bitsPerPixel, 8);
        QCOMPARE(f.format, int(PixelFormat::GRAY8));
        // Within a run the numbers rise by exactly one, also where the device's 16-bit id falls
        // from 65535 back to a small value. Between the runs a jump is allowed, so the frame at
        // index stopped only has to be greater than the one before.
        if (i > 0 && i != stopped)
            QVERIFY2(f.frameNo == frames[i - 1].frameNo + 1,
                     qPrintable(QString("frame %1: %2 after %3").arg(i).arg(f.frameNo).arg(frames[i - 1].frameNo)));
    }
    QCOMPARE(frames[0].frameNo, 1);
    QVERIFY(frames[stopped].frameNo > frames[stopped - 1].frameNo);
    const AravisCameraCounters counters = cam.counters();
    // Pushed and recorded frames agree and the loss counters are zero, so the unbroken numbers
    // above were not reached by renumbering over lost buffers.
    QCOMPARE(counters.framesPushed, qint64(frames.size()));
    QCOMPARE(counters.framesRefused + counters.incomplete + counters.timedOut + counters.failed, qint64(0));
    QCOMPARE(counters.nextFrameNo, frames.last().frameNo + 1);
}

void tst_Gige::formats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bits");
    QTest::newRow("GRAY8") << int(PixelFormat::GRAY8) << 8;
    QTest::newRow("GRAY16") << int(PixelFormat::GRAY16) << 16;
    QTest::newRow("RGB24") << int(PixelFormat::RGB24) << 24;
}

void tst_Gige::formats()
{
    QFETCH(int, format);
    QFETCH(int, bits);
    TempWorkDir dir;
    // An odd width keeps lines off a 4-byte boundary: 37 RGB24 pixels take 111 bytes. The geometry
    // then cannot come out right merely because the line length was already aligned.
    Camera cam(gigeRecord(R"({"frame_rate": 200})", 37, 23, format));
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.start(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 3, 10000);
    cam.stop();
    // Looks at the frames from the first one on, so a frame still in the device's former size or
    // format would show.
    for (const PushSeen& f : cam.recorder.seen()) {
        QCOMPARE(f.width, 37);
        QCOMPARE(f.lines, 23);
        QCOMPARE(f.bitsPerPixel, bits);
        QCOMPARE(f.format, format);
    }
}

void tst_Gige::refusedSettings_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("exposure");
    QTest::addColumn<QByteArray>("cameraFile");
    QTest::addColumn<QStringList>("warning"); // parts of the one warning

    // The column is an int and Qt Test insists on the exact type, so the enum value is converted
    // once here.
    const int g8 = PixelFormat::GRAY8;
    QTest::newRow("format the device lacks")
        << 64 << int(PixelFormat::BGR24) << 0 << QByteArray()
        << QStringList{"gige: format BGR24 (PixelFormat BGR8) not accepted", "it offers", "Mono8", "RGB8"};
    // The record's format appears as a bare number and no PixelFormat is named, unlike in the row
    // above, where a device format exists but the device does not offer it.
    QTest::newRow("format the plug-in does not deliver")
        << 64 << int(PixelFormat::RGB32) << 0 << QByteArray()
        << QStringList{"gige: format 3 is not one the plug-in delivers"};
    QTest::newRow("width beyond the maximum")
        << 100000 << g8 << 0 << QByteArray()
        << QStringList{"gige: width 100000 (Width) not accepted", "2048", "it offers 1 to 2048"};
    // The other rows pass an exposure of 0 and get no exposure warning although the range starts
    // at 10, so 0 leaves the device's exposure alone. 5 is a real request below the range.
    QTest::newRow("exposure below the minimum")
        << 64 << g8 << 5 << QByteArray() << QStringList{"gige: exposure 5 µs (ExposureTime) not accepted", "it offers 10 to"};
    QTest::newRow("frame rate beyond the maximum")
        << 64 << g8 << 0 << QByteArray(R"({"frame_rate": 5000})")
        << QStringList{"gige: frame_rate 5000 (AcquisitionFrameRate) not accepted", "it offers"};
}

void tst_Gige::refusedSettings()
{
    QFETCH(int, width);
    QFETCH(int, format);
    QFETCH(int, exposure);
    QFETCH(QByteArray, cameraFile);
    QFETCH(QStringList, warning);
    TempWorkDir dir;
    MessageCapture messages;
    CameraRecord record = gigeRecord(cameraFile, width, 48, format);
    record.exposure = exposure;
    Camera cam(record);
    QCOMPARE(cam->IOpen(), 0);
    const QStringList warnings = pluginWarnings(messages);
    // Exactly one warning: the open gives up over the refused setting and adds no general message
    // on top.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(anyContains(warnings, warning), qPrintable(warnings[0]));
    // the device was let go: another camera opens it
    Camera other(gigeRecord(QByteArray()));
    // cam still exists at this point, so the failed IOpen() itself must have given up control of
    // the device; leaving that to the destructor would make this open fail.
    QCOMPARE(other->IOpen(), 1);
}

void tst_Gige::cameraFileNoRegularFile_data()
{
    NotRegularFile::addRows();
}

void tst_Gige::cameraFileNoRegularFile()
{
    QFETCH(int, kind);
    TempWorkDir dir;
    const QString path = QStringLiteral("special.json");
    const NotRegularFile special(path, NotRegularFile::Kind(kind));
    QVERIFY(special.isValid());

    MessageCapture messages;
    CameraRecord record = gigeRecord(QByteArray());
    record.camera_file = path;
    Camera cam(record);
    // neither waits for a writer nor reads without end, nor opens the first
    // device found instead of the one the file would name
    QCOMPARE(cam->IOpen(), 0);
    QCOMPARE(pluginWarnings(messages),
             QStringList{QStringLiteral("gige: camera_file \"special.json\" is not a regular file; the camera is not "
                                        "opened - vxCam_120")});
}

void tst_Gige::cameraFileUnusable_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("problem");
    QTest::newRow("missing") << QByteArray() << QStringLiteral("camera_file \"gige.json\" does not exist");
    QTest::newRow("malformed") << QByteArray(R"({"device": "GV02",)")
                               << QStringLiteral("camera_file \"gige.json\" is no JSON object (");
    QTest::newRow("not an object") << QByteArray(R"(["GV02"])")
                                   << QStringLiteral("camera_file \"gige.json\" is no JSON object (not an object)");
    QTest::newRow("device not a string") << QByteArray(R"({"device": 2, "buffers": 4})")
                                         << QStringLiteral("camera_file \"gige.json\": \"device\" must be a string");
}

// The only device here is the fake: a camera_file that falls back to "the
// first one found" would open it.
void tst_Gige::cameraFileUnusable()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    TempWorkDir dir;
    MessageCapture messages;
    CameraRecord record = gigeRecord(QByteArray(R"({"device": "GV01"})"));
    QCOMPARE(record.camera_file, QStringLiteral("gige.json"));
    Camera cam(record);
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.param(CameraParam::ParamWidth), 64);

    // re-read while open: refused, the camera keeps what it had
    QFile::remove(record.camera_file);
    if (!content.isEmpty())
        QVERIFY(dir.writeFile(record.camera_file, content));
    cam.record().width = 32;
    QVERIFY(!cam->ISetParam(nullptr));
    QCOMPARE(cam.param(CameraParam::ParamWidth), 64);
    cam->IClose();

    QCOMPARE(cam->IOpen(), 0);
    QCOMPARE(cam.start(), 0);
    const QStringList warnings = pluginWarnings(messages);
    QCOMPARE(warnings.size(), 3);
    QVERIFY2(warnings[0].startsWith(QStringLiteral("gige: ") + problem), qPrintable(warnings[0]));
    QVERIFY2(warnings[0].endsWith(QStringLiteral("; the camera keeps its settings - vxCam_120")),
             qPrintable(warnings[0]));
    QVERIFY2(warnings[1].startsWith(QStringLiteral("gige: ") + problem), qPrintable(warnings[1]));
    QVERIFY2(warnings[1].endsWith(QStringLiteral("; the camera is not opened - vxCam_120")), qPrintable(warnings[1]));
    QCOMPARE(warnings[2], QStringLiteral("gige: IStartCapture on a camera that is not open - vxCam_120"));
}

void tst_Gige::parametersReadBack()
{
    TempWorkDir dir;
    FakeGigeCamera& fake = *m_fake;
    MessageCapture messages;
    CameraRecord record = gigeRecord(QByteArray(), 320, 200);
    record.exposure = 2500;
    record.gain = 3;
    Camera cam(record);
    QCOMPARE(cam.param(CameraParam::ParamWidth), -12345); // not open yet
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.param(CameraParam::ParamWidth), 320);
    QCOMPARE(cam.param(CameraParam::ParamHeight), 200);
    QCOMPARE(cam.param(CameraParam::ParamExposure), 2500);
    QCOMPARE(cam.param(CameraParam::ParamGain), 3);
    // what the device holds, not a copy of what was asked for
    QCOMPARE(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_WIDTH), 320u);
    QCOMPARE(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US), 2500u);
    QCOMPARE(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_GAIN_RAW), 3u);

    // Set while open but not capturing, so these go to the device at once. A gain of 0 is an
    // ordinary value here, the lower end of the range 0 to 10.
    QVERIFY(cam.setParam(CameraParam::ParamExposure, 40000));
    QVERIFY(cam.setParam(CameraParam::ParamGain, 0));
    QVERIFY(cam.setParam(CameraParam::ParamWidth, 128));
    QCOMPARE(cam.param(CameraParam::ParamExposure), 40000);
    QCOMPARE(cam.param(CameraParam::ParamGain), 0);
    QCOMPARE(cam.param(CameraParam::ParamWidth), 128);
    QCOMPARE(pluginWarnings(messages), QStringList());

    // Both are refused, but only the gain gives a warning; a width of 0 is turned down silently,
    // hence the single text expected below. The gain read back is still the former 0.
    QVERIFY(!cam.setParam(CameraParam::ParamGain, 50));
    QVERIFY(!cam.setParam(CameraParam::ParamWidth, 0));
    QCOMPARE(cam.param(CameraParam::ParamGain), 0);
    const QStringList warnings = pluginWarnings(messages);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains("gige: gain 50 (Gain) not accepted") && warnings[0].contains("it offers 0 to 10"),
             qPrintable(warnings[0]));

    // a width set while capturing goes to the device at the next start
    QCOMPARE(cam.start(), 1);
    // Accepted although it cannot take effect yet: frames of the current run keep the width 128,
    // and 96 shows only after the stop and the next start.
    QVERIFY(cam.setParam(CameraParam::ParamWidth, 96));
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 1, 10000);
    cam.stop();
    QCOMPARE(cam.recorder.seen().first().width, 128);
    // The recorder keeps the frames of the first run, so the wait for the second one counts from
    // here.
    const int before = cam.recorder.count();
    QCOMPARE(cam.start(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= before + 1, 10000);
    cam.stop();
    QCOMPARE(cam.recorder.seen().last().width, 96);
    // A buffer whose size did not fit its frame would count as failed; the change of width between
    // the runs must cause none.
    QCOMPARE(cam.counters().failed, qint64(0));
}

void tst_Gige::featuresInFileOrder()
{
    TempWorkDir dir;
    FakeGigeCamera& fake = *m_fake;
    MessageCapture messages;
    // Good and bad entries alternate, so a bad one that ended the loop would leave a later
    // register unset. Zeta stands before Alpha because a QJsonObject hands its keys back sorted,
    // which would lose the order of the file.
    Camera cam(gigeRecord(R"({"features": {"Zeta": 1, "TestRegister": 4660, "Alpha": true,
                                           "PixelFormat": "Nonsense", "BinningHorizontal": 2,
                                           "GainRaw": 7.0, "OffsetX": [1]},
                               "fsp": 3})"));
    QCOMPARE(cam->IOpen(), 1); // bad features are skipped; the open goes on
    QCOMPARE(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_TEST), 4660u);
    QCOMPARE(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_BINNING_HORIZONTAL), 2u);
    QCOMPARE(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_GAIN_RAW), 7u); // 7.0 to an integer feature
    QStringList warnings = pluginWarnings(messages);
    // OffsetX, fsp, Zeta, Alpha and PixelFormat give one each; the three good features give none.
    // The wrong type and the unknown key come first, as they show in the file itself, and after
    // them the features the device turned down.
    QCOMPARE(warnings.size(), 5);
    // the file's order, not the alphabet's
    QVERIFY2(warnings[0].contains("feature \"OffsetX\" must be a number, a boolean or a string"), qPrintable(warnings[0]));
    QVERIFY2(warnings[1].contains("unknown key \"fsp\""), qPrintable(warnings[1]));
    QVERIFY2(warnings[2].contains("feature \"Zeta\" = 1 skipped: the device has no such feature"), qPrintable(warnings[2]));
    QVERIFY2(warnings[3].contains("feature \"Alpha\" = true skipped"), qPrintable(warnings[3]));
    QVERIFY2(warnings[4].contains("feature \"PixelFormat\" = \"Nonsense\" skipped: "), qPrintable(warnings[4]));
    // The reference fake names this same object and must not be used from here on.
    m_fake.reset(); // left binning
}

void tst_Gige::valuesOutOfRange_data()
{
    QTest::addColumn<QByteArray>("features");
    QTest::addColumn<QString>("warning");
    QTest::newRow("1e300 to an integer feature")
        << QByteArray(R"({"GainRaw": 1e300})")
        << QStringLiteral("gige: feature \"GainRaw\" = 1e+300 skipped: out of its range 0 to 10 - vxCam_120");
    QTest::newRow("-1e300 to an integer feature")
        << QByteArray(R"({"GainRaw": -1e300})")
        << QStringLiteral("gige: feature \"GainRaw\" = -1e+300 skipped: out of its range 0 to 10 - vxCam_120");
    QTest::newRow("2^64 - 1 to an integer feature")
        << QByteArray(R"({"GainRaw": 18446744073709551615})")
        << QStringLiteral("gige: feature \"GainRaw\" = 1.84467e+19 skipped: out of its range 0 to 10 - vxCam_120");
    QTest::newRow("whole but beyond the range")
        << QByteArray(R"({"GainRaw": 11.0})")
        << QStringLiteral("gige: feature \"GainRaw\" = 11 skipped: out of its range 0 to 10 - vxCam_120");
}

// A value beyond what the feature takes is refused before it is converted:
// a double beyond gint64 has no integer value.
void tst_Gige::valuesOutOfRange()
{
    QFETCH(QByteArray, features);
    QFETCH(QString, warning);
    TempWorkDir dir;
    FakeGigeCamera& fake = *m_fake;
    MessageCapture messages;
    Camera cam(gigeRecord(R"({"features": )" + features + "}"));
    QCOMPARE(cam->IOpen(), 1); // skipped; the open goes on
    QCOMPARE(pluginWarnings(messages), QStringList{warning});
    QCOMPARE(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_GAIN_RAW), 0u);
}

// What the device reports is range-checked as well before it becomes an int.
void tst_Gige::deviceValueBeyondInt()
{
    TempWorkDir dir;
    MessageCapture messages;
    Camera cam(gigeRecord(QByteArray(), 64, 48));
    QCOMPARE(cam->IOpen(), 1);
    m_fake->writeRegister(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US, 3000000000u);
    QCOMPARE(cam.param(CameraParam::ParamExposure), -12345); // refused, not a wrapped number
    QCOMPARE(pluginWarnings(messages),
             QStringList{QStringLiteral("gige: reading parameter 0x1 failed: the device's value 3e+09 is out of the "
                                        "range -2147483648 to 2147483647 - vxCam_120")});
    m_fake->writeRegister(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US, 2500u);
    QCOMPARE(cam.param(CameraParam::ParamExposure), 2500);
}

void tst_Gige::softwareTrigger()
{
    TempWorkDir dir;
    Camera cam(gigeRecord(R"({"trigger": "software"})"));
    cam.recorder.readsFrameInfo = true;
    QCOMPARE(cam->IOpen(), 1);
    cam->ITrigger(); // not capturing: nothing
    QCOMPARE(cam.start(), 1);
    QTest::qWait(300);
    QCOMPARE(cam.recorder.count(), 0);
    for (int i = 1; i <= 3; ++i) {
        cam->ITrigger();
        QTRY_COMPARE_WITH_TIMEOUT(cam.recorder.count(), i, 5000);
    }
    QTest::qWait(300);
    QCOMPARE(cam.recorder.count(), 3);
    cam.stop();
    cam->ITrigger(); // stopped: nothing
    QTest::qWait(100);
    QCOMPARE(cam.recorder.count(), 3);
    for (const PushSeen& f : cam.recorder.seen()) {
        QVERIFY(f.hasInfo);
        QCOMPARE(f.info.trigger, int32_t(CameraFrameInfo::SoftwareTrigger));
    }
}

void tst_Gige::hardwareTrigger_data()
{
    QTest::addColumn<bool>("lineCamera"); // the fake described with lines and an encoder; else Aravis's own
    QTest::addColumn<QByteArray>("trigger");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("warnings"); // each warning between "gige: " and " - vxCam_120", * for Aravis's reason
    QTest::addColumn<QList<quint32>>("registers"); // address, value, ... read back from the device

    const quint32 frameStart = ARV_FAKE_CAMERA_REGISTER_TRIGGER_MODE;
    const quint32 source = ARV_FAKE_CAMERA_REGISTER_TRIGGER_SOURCE;
    const quint32 activation = ARV_FAKE_CAMERA_REGISTER_TRIGGER_ACTIVATION;
    const quint32 acquisitionStart = frameStart + ARV_FAKE_CAMERA_REGISTER_ACQUISITION_START_OFFSET;
    const QByteArray encoder = R"({"encoder": {"source_a": "Line1", "source_b": "Line2", "divider": 4}})";

    QTest::newRow("photo-eye, Aravis's fake")
        << false << QByteArray(R"({"source": "Line0", "activation": "RisingEdge", "delay_us": 0})") << true
        << QStringList{"input line \"Line0\" (LineSelector) skipped: the device has no such feature",
                       "trigger delay_us 0 (TriggerDelay) skipped: the device has no such feature"}
        << QList<quint32>{frameStart, 1, source, 0, activation, 0, acquisitionStart, 0};
    QTest::newRow("a source Aravis's fake lacks")
        << false << QByteArray(R"({"source": "Line1"})") << false
        << QStringList{"input line \"Line1\" (LineSelector) skipped: the device has no such feature",
                       "trigger source \"Line1\" (TriggerSource) not accepted by the device: *; it offers Line0, Software"}
        << QList<quint32>{};
    QTest::newRow("an activation Aravis's fake lacks")
        << false << QByteArray(R"({"source": "Software", "activation": "FallingEdge"})") << false
        << QStringList{"trigger activation \"FallingEdge\" (TriggerActivation) not accepted by the device: *; it offers "
                       "RisingEdge"}
        << QList<quint32>{};
    QTest::newRow("encoder, Aravis's fake")
        << false << encoder << false
        << QStringList{"input line \"Line1\" (LineSelector) skipped: the device has no such feature",
                       "input line \"Line2\" (LineSelector) skipped: the device has no such feature",
                       "encoder \"Encoder0\" (EncoderSelector) skipped: the device has no such feature",
                       "encoder source_a \"Line1\" (EncoderSourceA) skipped: the device has no such feature",
                       "encoder source_b \"Line2\" (EncoderSourceB) skipped: the device has no such feature",
                       "encoder divider 4 (EncoderDivider) skipped: the device has no such feature",
                       "trigger selector \"LineStart\" (TriggerSelector) not accepted by the device: *; it offers "
                       "FrameStart, AcquisitionStart"}
        << QList<quint32>{};
    QTest::newRow("photo-eye") << true
                               << QByteArray(R"({"source": "Line1", "activation": "FallingEdge", "delay_us": 12.5})")
                               << true << QStringList{}
                               << QList<quint32>{Added::LineMode + 4, 1, frameStart, 1, source, 2, activation, 1,
                                                 Added::TriggerDelay, floatBits(12.5f), acquisitionStart, 0};
    QTest::newRow("encoder") << true << encoder << true << QStringList{}
                             << QList<quint32>{Added::LineMode + 4, 1, Added::LineMode + 8, 1,
                                               Added::EncoderSourceA, 2, Added::EncoderSourceB, 3,
                                               Added::EncoderDivider, 4, frameStart, 0,
                                               frameStart + Added::LineStart, 1, source + Added::LineStart, 4};
    QTest::newRow("a divider beyond the device's")
        << true << QByteArray(R"({"encoder": {"source_a": "Line1", "divider": 1000}})") << false
        << QStringList{"encoder divider 1000 (EncoderDivider) not accepted by the device: *; it offers 1 to 256"} << QList<quint32>{};
    QTest::newRow("no source") << true << QByteArray(R"({"activation": "RisingEdge"})") << true
                               << QStringList{"camera_file \"gige.json\": \"trigger\": \"source\" is missing; using its "
                                              "default \"free\""}
                               << QList<quint32>{frameStart, 0};
    QTest::newRow("an encoder with a line for source")
        << true << QByteArray(R"({"source": "Line1", "encoder": {"source_a": "Line1"}})") << true
        << QStringList{"camera_file \"gige.json\": \"trigger\": \"source\" must name the encoder (\"Encoder0\", ...) when "
                       "\"encoder\" is given; using its default \"free\""}
        << QList<quint32>{frameStart, 0};
    QTest::newRow("a negative delay") << true << QByteArray(R"({"source": "Line1", "delay_us": -1})") << true
                                      << QStringList{"camera_file \"gige.json\": \"trigger\": \"delay_us\" must be a "
                                                     "number of 0 or more; using its default \"free\""}
                                      << QList<quint32>{frameStart, 0};
}

// A photo-eye or an encoder trigger reaches the device as GenICam's standard
// features, read back from its registers; what the device lacks is named,
// and a value it refuses fails the open with what it offers.
void tst_Gige::hardwareTrigger()
{
    QFETCH(bool, lineCamera);
    QFETCH(QByteArray, trigger);
    QFETCH(bool, opens);
    QFETCH(QStringList, warnings);
    QFETCH(QList<quint32>, registers);
    TempWorkDir dir;
    if (lineCamera) {
        QVERIFY(dir.writeFile("line-camera.xml", lineCameraDescription(m_fake->genicamXml())));
        m_fake.reset();
        m_fake.reset(new FakeGigeCamera("GV01", 1000, 0, "line-camera.xml"));
        QVERIFY(m_fake->isRunning());
    }
    MessageCapture messages;
    {
        Camera cam(gigeRecord(R"({"trigger": )" + trigger + "}"));
        QCOMPARE(cam->IOpen(), opens ? 1 : 0);
        const QStringList seen = pluginWarnings(messages);
        QCOMPARE(seen.size(), warnings.size());
        for (int i = 0; i < warnings.size(); ++i) {
            const QRegularExpression expected(QRegularExpression::wildcardToRegularExpression(
                QStringLiteral("gige: %1 - vxCam_120").arg(warnings[i])));
            QVERIFY2(expected.match(seen[i]).hasMatch(), qPrintable(seen[i]));
        }
        for (int i = 0; i + 1 < registers.size(); i += 2)
            QVERIFY2(m_fake->readRegister(registers[i]) == registers[i + 1],
                     qPrintable(QStringLiteral("register 0x%1: %2, not %3")
                                    .arg(registers[i], 0, 16)
                                    .arg(m_fake->readRegister(registers[i]))
                                    .arg(registers[i + 1])));
    }
    if (lineCamera || opens)
        m_fake.reset(); // left triggered, or described otherwise
}

// Every frame hands the library the buffer's device and system timestamps
// and its frame id, unwrapped across the 16-bit wrap. The fake camera has no
// chunk data: the chunks asked for are named in one warning each.
void tst_Gige::frameInformation()
{
    TempWorkDir dir;
    MessageCapture messages;
    Camera cam(gigeRecord(R"({"frame_rate": 400, "chunks": ["ExposureTime", "LineStatusAll", "Bogus"]})", 40, 30));
    cam.recorder.readsFrameInfo = true;
    const uint64_t before = uint64_t(QDateTime::currentMSecsSinceEpoch()) * 1000000;
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.start(), 1);
    // The fake's frame ids start a little below 65535: this crosses the wrap.
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 200, 15000);
    cam.stop();
    const uint64_t after = uint64_t(QDateTime::currentMSecsSinceEpoch() + 1) * 1000000;

    const QStringList warnings = pluginWarnings(messages);
    QCOMPARE(warnings.filter(QStringLiteral("chunk \"Bogus\" skipped: not one the plug-in hands over")).size(), 1);
    QCOMPARE(warnings.filter(QStringLiteral("chunks ExposureTime, LineStatusAll skipped: the device has no chunk data"))
                 .size(),
             1);
    QCOMPARE(warnings.size(), 2);

    const QList<PushSeen> frames = cam.recorder.seen();
    bool wrapped = false;
    for (int i = 0; i < frames.size(); ++i) {
        const CameraFrameInfo& info = frames[i].info;
        QVERIFY(frames[i].hasInfo);
        QCOMPARE(info.present, CameraFrameInfo::DeviceTimestamp | CameraFrameInfo::SystemTimestamp
                                   | CameraFrameInfo::FrameId | CameraFrameInfo::Trigger);
        QCOMPARE(info.trigger, int32_t(CameraFrameInfo::FreeRun));
        QVERIFY(info.systemTimestampNs >= before && info.systemTimestampNs <= after);
        if (i == 0)
            continue;
        const CameraFrameInfo& previous = frames[i - 1].info;
        QVERIFY2(info.frameId == previous.frameId + 1,
                 qPrintable(QString("frame %1: id %2 after %3").arg(i).arg(info.frameId).arg(previous.frameId)));
        QVERIFY(info.deviceTimestampNs > previous.deviceTimestampNs);
        wrapped = wrapped || info.frameId == 0x10000;
    }
    QVERIFY(wrapped);
}

void tst_Gige::refusedFramesCounted()
{
    TempWorkDir dir;
    Camera cam(gigeRecord(R"({"frame_rate": 300})", 16, 12));
    // The recorder turns these down but still lists them, so count() covers refused and accepted
    // frames alike.
    cam.recorder.refused = {2, 3, 6};
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.start(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 9, 10000);
    cam.stop();
    QList<int> frameNos;
    // More than nine frames may have come before the stop took effect, so only the first nine are
    // compared.
    for (const PushSeen& f : cam.recorder.seen().mid(0, 9))
        frameNos.append(f.frameNo);
    // a refused buffer is gone: the next one carries the next number
    QCOMPARE(frameNos, QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const AravisCameraCounters counters = cam.counters();
    QCOMPARE(counters.framesRefused, qint64(3));
    // With 12 frames recorded, for example, 9 count as pushed and 3 as refused; no frame is in
    // both counters.
    QCOMPARE(counters.framesPushed, qint64(cam.recorder.count() - 3));
}

void tst_Gige::badBuffersWarnedOncePerSecond_data()
{
    QTest::addColumn<double>("lostRatio"); // of the fake's stream packets
    QTest::addColumn<bool>("bayer");       // the fake switched to a format the library does not take
    QTest::addColumn<bool>("incomplete");  // which count must grow: incomplete, else failed
    // With 0.3 of the packets lost some images still arrive whole, which the wait for three frames
    // in the test needs.
    QTest::newRow("packets lost") << 0.3 << false << true;
    QTest::newRow("unusable pixel format") << 0.0 << true << false;
}

void tst_Gige::badBuffersWarnedOncePerSecond()
{
    QFETCH(double, lostRatio);
    QFETCH(bool, bayer);
    QFETCH(bool, incomplete);
    TempWorkDir dir;
    // The shared fake has to go before the next one starts, since both would serve the same
    // device. The new one is declared before the camera and so outlives it.
    m_fake.reset(); // one of its own, left lossy or sending Bayer
    FakeGigeCamera fake("GV01", 1000, lostRatio);
    QVERIFY(fake.isRunning());
    MessageCapture messages;
    Camera cam(gigeRecord(R"({"frame_rate": 200})", 32, 32));
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.start(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 3, 10000);
    // Written behind the plug-in's back once good frames have come, since the open sets the format
    // itself. Bayer RG 8 takes one byte a pixel like Mono8, so the image size still fits and only
    // the format gives the buffer away.
    if (bayer)
        fake.writeRegister(ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT, ARV_PIXEL_FORMAT_BAYER_RG_8);
    QElapsedTimer timer;
    timer.start();
    // At 200 frames a second, 200 bad buffers take about a second or more, long enough for a
    // warning per buffer to exceed the bound by far.
    QTRY_VERIFY_WITH_TIMEOUT((incomplete ? cam.counters().incomplete : cam.counters().failed) >= 200, 15000);
    cam.stop();
    // Measured after the stop, so the closing summary falls within it. At 1.2 s the bound is 1 + 3
    // = 4 warnings: the first, one for the full second, the summary, and one to spare for the time
    // before the timer started.
    const double seconds = timer.elapsed() / 1000.0;
    const AravisCameraCounters counters = cam.counters();
    // A whole image in an unusable format belongs under failed alone, not under the packet loss
    // counters.
    if (!incomplete)
        QCOMPARE(counters.incomplete + counters.timedOut, qint64(0));
    const QStringList warnings = pluginWarnings(messages);
    QVERIFY(!warnings.isEmpty());
    // the first at once, then one each second or so while it lasts, and the rest at the stop
    QVERIFY2(warnings.size() <= int(seconds) + 3, qPrintable(QString("%1 in %2 s").arg(warnings.size()).arg(seconds)));
    QVERIFY2(warnings[0].contains("gige: buffers lost: "), qPrintable(warnings[0]));
    // The counters were read after the stop, when they no longer change, so the figures in the
    // last warning must match them exactly.
    QVERIFY2(warnings.last().contains(QString("in all %1 incomplete, %2 timed out, %3 failed")
                                          .arg(counters.incomplete)
                                          .arg(counters.timedOut)
                                          .arg(counters.failed)),
             qPrintable(warnings.last()));
    // only whole images reached the library
    for (const PushSeen& f : cam.recorder.seen()) {
        QCOMPARE(f.format, int(PixelFormat::GRAY8));
        QCOMPARE(f.width * f.lines, 32 * 32);
    }
    QCOMPARE(counters.framesPushed, qint64(cam.recorder.count()));
}

// Packets larger than the path carries lose their images' data: counted and
// told as incomplete, the network's loss, not as unusable images.
void tst_Gige::packetsBeyondTheMtu()
{
    TempWorkDir dir;
    MessageCapture messages;
    Camera cam(gigeRecord(R"({"packet_size": 8192, "frame_rate": 100})", 640, 480));
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.start(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 3, 10000); // whole while the path carries them
    {
        const LoopbackMtu mtu(1500);
        QVERIFY2(mtu.isSet(), qPrintable(mtu.problem()));
        QTRY_VERIFY_WITH_TIMEOUT(cam.counters().incomplete >= 20, 15000);
        cam.stop();
    }
    const AravisCameraCounters counters = cam.counters();
    QCOMPARE(counters.failed, qint64(0));
    const QStringList warnings = pluginWarnings(messages);
    QVERIFY(!warnings.isEmpty());
    QVERIFY2(warnings.last().contains(QString("in all %1 incomplete, %2 timed out, 0 failed")
                                          .arg(counters.incomplete)
                                          .arg(counters.timedOut)),
             qPrintable(warnings.last()));
    // only whole images reached the library
    for (const PushSeen& f : cam.recorder.seen())
        QCOMPARE(f.width * f.lines, 640 * 480);
    QCOMPARE(counters.framesPushed, qint64(cam.recorder.count()));
    m_fake.reset(); // its sockets met the smaller MTU
}

void tst_Gige::deviceDisappears()
{
    TempWorkDir dir;
    std::unique_ptr<FakeGigeCamera>& fake = m_fake;
    MessageCapture messages;
    Camera cam(gigeRecord(R"({"device": "127.0.0.1", "frame_rate": 100})"));
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.start(), 1);
    // as the library records a start
    __atomic_store_n(&cam.record().state, int32_t(CameraState::Running), __ATOMIC_RELAXED);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= 3, 10000);
    fake->destroy();
    QTRY_VERIFY_WITH_TIMEOUT(cam.counters().controlLost, 20000);
    // the camera says in its record that it no longer runs
    QTRY_COMPARE_WITH_TIMEOUT(__atomic_load_n(&cam.record().state, __ATOMIC_RELAXED), int32_t(CameraState::Closed),
                              5000);
    QTest::qWait(1500); // the heartbeat goes on failing: still one warning
    QStringList warnings = pluginWarnings(messages);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains("gige: the GigE Vision device stopped answering (control lost)"),
             qPrintable(warnings[0]));
    QVERIFY(!cam.setParam(CameraParam::ParamExposure, 2000)); // fails at once, no time-out
    QElapsedTimer timer;
    timer.start();
    cam.stop();
    cam->IClose();
    QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
    const int before = cam.recorder.count();

    // the device is back: the camera opens it again
    fake.reset(new FakeGigeCamera);
    QCOMPARE(cam->IOpen(), 1);
    QCOMPARE(cam.start(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(cam.recorder.count() >= before + 3, 10000);
    cam.stop();
    QVERIFY(!cam.counters().controlLost);
}

void tst_Gige::throughTheLibrary()
{
    TempWorkDir dir;
    FakeGigeCamera& fake = *m_fake;
    QVERIFY(dir.writeFile("config/corectrl.json", R"({"core_setting": {"image_threads": 2}})"));
    // Found by way of the camera_file entry in camera.json, so its device address and frame rate
    // reach the plug-in only if the library passes that path on.
    QVERIFY(dir.writeFile("config/gige.json", R"({"device": "127.0.0.1", "frame_rate": 50, "buffers": 4})"));
    QVERIFY(dir.writeFile("config/camera.json", R"({"devices": {
        "line1": {"id": 3, "type": 120, "showname": "GigE", "width": 320, "height": 240,
                  "format": "GRAY8", "exposure": 1500, "camera_file": "config/gige.json"}}})"));
    ICoreCtrl* core = Lib_CoreCtrl_Init();
    QVERIFY(core);
    // A failed check returns from the function at once; the owner then frees the core.
    std::unique_ptr<ICoreCtrl, void (*)(ICoreCtrl*)> owner(core, &Lib_CoreCtrl_Free);
    QList<QImage> shown;
    QList<QVariantMap> results;
    QList<int> states;
    // -1 means that no pause was reported yet; 0 would be a possible number of images.
    int shownAtPause = -1;
    QVERIFY(core->ISetImageVariantFunc([](int id) { return QVariant(id); }));
    QVERIFY(core->ISetShowImageFunc([&shown](const QString& key, QImage image) {
        if (key == QLatin1String("line1"))
            shown.append(image);
    }));
    QVERIFY(core->ISetAlgorithmResultFunc([&results](const QString&, const QVariantMap& map) { results.append(map); }));
    // A failed change is stored as a negative number, so the comparison at the end rejects it. The
    // image count is taken inside the callback, at the moment the pause is reported.
    QVERIFY(core->ISetCameraStateFunc([&](const QString&, int state, bool ok) {
        states.append(ok ? state : -state);
        if (state == CameraState::Paused)
            shownAtPause = shown.size();
    }));

    QVERIFY(core->IGetDeviceList(CameraType::Gige).contains(FakeId));
    QVERIFY(!core->IGetDeviceList(CameraType::UsbCamera).contains(FakeId));
    QVERIFY(core->IStart() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 10, 15000);
    for (const QImage& image : shown) {
        QCOMPARE(image.size(), QSize(320, 240));
        // A GRAY8 camera's images reach the display as 8-bit indexed ones.
        QCOMPARE(image.format(), QImage::Format_Indexed8);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!results.isEmpty(), 15000);
    int value = 0;
    QVERIFY(core->IGetCameraWidth(QStringLiteral("line1"), &value));
    QCOMPARE(value, 320);
    QVERIFY(core->IGetCameraExposure(QStringLiteral("line1"), &value));
    QCOMPARE(value, 1500);
    value = 2000;
    QVERIFY(core->ISetCameraExposure(QStringLiteral("line1"), &value));
    // Read right after the call returns, so the new exposure must have reached the device by then
    // and not wait for the next start.
    QCOMPARE(fake.readRegister(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US), 2000u);

    // Returns before the camera has stopped; the Paused state tells when it has, so the test waits
    // for that callback and not for the call.
    QVERIFY(core->IStopCameraAsync(QStringLiteral("line1")));
    QTRY_VERIFY_WITH_TIMEOUT(shownAtPause >= 0, 10000);
    QTest::qWait(400);
    // In 400 ms at 50 frames a second about 20 more images would have been shown.
    QCOMPARE(shown.size(), shownAtPause); // none after the stop
    // Exactly one state, and a successful one: starting the camera reports nothing through this
    // callback.
    QCOMPARE(states, QList<int>{int(CameraState::Paused)});
    core->IStop();
}

// The stream's buffers are the library's image memory: each image is its
// buffer, no copy. Images held (an algorithm, a host that keeps them) hold
// at most all buffers but two; beyond that the library copies, so frames
// keep coming and the stream allocates nothing.
void tst_Gige::receivedIntoImageMemory()
{
    TempWorkDir dir;
    CameraRecord record = gigeRecord(R"({"frame_rate": 200, "buffers": 4})", 64, 48);
    CLibCamera library("");
    CCameraPool pool;
    ICamera* camera = library.CreateCamera(&record, &pool);
    QVERIFY(camera);
    const auto query = reinterpret_cast<AravisCameraQueryFunc>(
        QLibrary(library.libraryFileName(record.type)).resolve(AravisCameraQueryName));
    QVERIFY(query);
    const auto counters = [&] {
        AravisCameraCounters c;
        query(camera, &c);
        return c;
    };
    QCOMPARE(camera->IOpen(), 1);
    QCOMPARE(camera->IStartCapture(), 1);

    std::vector<std::unique_ptr<ztCameraImage>> held;
    const auto keep = [&] {
        while (ztCameraImage* image = pool.IPopCameraImage())
            held.emplace_back(image);
        return held.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(keep() >= 12, 10000);
    for (const auto& image : held) {
        QCOMPARE(image->image->size(), QSize(64, 48));
        QCOMPARE(image->image->format(), QImage::Format_Indexed8);
    }
    // the first two are buffers, the others copies
    CCameraPool::IntakeCounters intake = pool.intakeCounters();
    QCOMPARE(intake.imagesInPlace, uint64_t(2));
    QCOMPARE(counters().framesInPlace, qint64(2));
    QVERIFY(intake.imagesCompleted >= 12);

    // let go: the buffers go back to the stream, and images are buffers again
    held.clear();
    QTRY_VERIFY_WITH_TIMEOUT((drain(pool), pool.intakeCounters().imagesInPlace >= 10), 10000);
    camera->IStopCapture();
    camera->IClose();
    drain(pool);
    QCOMPARE(counters().framesInPlace, qint64(pool.intakeCounters().imagesInPlace));
    library.DeleteCamera(camera);
}

// What a host reads of a camera whose device went away mid-run.
void tst_Gige::lostDeviceNotRunning()
{
    TempWorkDir dir;
    QVERIFY(dir.writeFile("config/gige.json", R"({"device": "127.0.0.1", "frame_rate": 50, "buffers": 4})"));
    QVERIFY(dir.writeFile("config/camera.json", R"({"devices": {
        "line1": {"id": 3, "type": 120, "width": 64, "height": 48, "format": "GRAY8",
                  "camera_file": "config/gige.json"}}})"));
    ICoreCtrl* core = Lib_CoreCtrl_Init();
    QVERIFY(core);
    std::unique_ptr<ICoreCtrl, void (*)(ICoreCtrl*)> owner(core, &Lib_CoreCtrl_Free);
    // Callbacks stay registered after the controller is gone: each replaces
    // the one an earlier test left, and keeps what it counts alive itself.
    const auto shown = std::make_shared<int>(0);
    QVERIFY(core->ISetImageVariantFunc([](int id) { return QVariant(id); }));
    QVERIFY(core->ISetShowImageFunc([shown](const QString&, QImage) { ++*shown; }));
    QVERIFY(core->ISetAlgorithmResultFunc([](const QString&, const QVariantMap&) {}));
    QVERIFY(core->ISetCameraStateFunc([](const QString&, int, bool) {}));
    auto state = [core] {
        CameraRecord record;
        return core->IGetCameraConfig(QStringLiteral("line1"), record) ? record.state : -1;
    };
    QVERIFY(core->IStart() > 0);
    QCOMPARE(state(), int(CameraState::Running));
    QTRY_VERIFY_WITH_TIMEOUT(*shown >= 3, 15000);
    m_fake->destroy();
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(CameraState::Closed), 20000);
    core->IStop();
    m_fake.reset(); // destroyed
}

// A device that goes away while capturing and comes back is reopened by the
// library on its own: Running again within 2 s of its return, the record's
// values and the camera_file's features sent again (read back from the
// device, which came back with its defaults), the gap told with its length.
void tst_Gige::reconnectsWhenBack()
{
    TempWorkDir dir;
    QVERIFY(dir.writeFile("config/corectrl.json", R"({"core_setting": {"image_threads": 2}})"));
    QVERIFY(dir.writeFile("config/gige.json", R"({"device": "127.0.0.1", "frame_rate": 50, "buffers": 4,
                                                  "features": {"TestRegister": 4660}})"));
    QVERIFY(dir.writeFile("config/camera.json", R"({"devices": {
        "line1": {"id": 3, "type": 120, "width": 64, "height": 48, "format": "GRAY8",
                  "camera_file": "config/gige.json"}}})"));
    MessageCapture messages;
    // what an earlier test's controller posted goes to that test's callbacks
    QCoreApplication::sendPostedEvents();
    ICoreCtrl* core = Lib_CoreCtrl_Init();
    QVERIFY(core);
    std::unique_ptr<ICoreCtrl, void (*)(ICoreCtrl*)> owner(core, &Lib_CoreCtrl_Free);
    struct Seen
    {
        QElapsedTimer clock;
        int shown = 0;
        qint64 lastShownAt = 0;
        QList<std::pair<int, qint64>> outcomes; // state (negative: failed), when
        qint64 lastShownBeforeLoss = 0;
    };
    const auto seen = std::make_shared<Seen>();
    seen->clock.start();
    QVERIFY(core->ISetImageVariantFunc([](int id) { return QVariant(id); }));
    QVERIFY(core->ISetShowImageFunc([seen](const QString&, QImage) {
        ++seen->shown;
        seen->lastShownAt = seen->clock.elapsed();
    }));
    QVERIFY(core->ISetAlgorithmResultFunc([](const QString&, const QVariantMap&) {}));
    QVERIFY(core->ISetCameraStateFunc([seen](const QString&, int state, bool ok) {
        if (seen->outcomes.isEmpty())
            seen->lastShownBeforeLoss = seen->lastShownAt;
        seen->outcomes.append({ok ? state : -state, seen->clock.elapsed()});
    }));
    QVERIFY(core->IStart() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(seen->shown >= 3, 15000);
    QCOMPARE(m_fake->readRegister(ARV_FAKE_CAMERA_REGISTER_TEST), 4660u);
    // the record as the host last set it (the configuration is read once a
    // process, so earlier tests' values may be in it)
    int exposure = 1700;
    int gain = 4;
    QVERIFY(core->ISetCameraExposure(QStringLiteral("line1"), &exposure));
    QVERIFY(core->ISetCameraGain(QStringLiteral("line1"), &gain));
    CameraRecord record;
    QVERIFY(core->IGetCameraConfig(QStringLiteral("line1"), record));
    QCOMPARE(m_fake->readRegister(ARV_FAKE_CAMERA_REGISTER_WIDTH), guint32(record.width));

    m_fake->destroy();
    QTRY_VERIFY_WITH_TIMEOUT(!seen->outcomes.isEmpty(), 20000);
    QCOMPARE(seen->outcomes[0].first, -int(CameraState::Running)); // lost
    // the images stopped with the device, a while before the heartbeat said so
    const qint64 lostAt = seen->lastShownBeforeLoss;
    QTest::qWait(500); // down a while, the library trying in vain
    m_fake.reset(new FakeGigeCamera);
    QVERIFY(m_fake->isRunning());
    QCOMPARE(m_fake->readRegister(ARV_FAKE_CAMERA_REGISTER_TEST), guint32(ARV_FAKE_CAMERA_TEST_REGISTER_DEFAULT));
    const qint64 returnedAt = seen->clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!seen->outcomes.isEmpty() && seen->outcomes.last().first == int(CameraState::Running),
                             15000);
    const qint64 runningAt = seen->outcomes.last().second;
    QVERIFY2(runningAt - returnedAt <= 2000, qPrintable(QStringLiteral("Running %1 ms after the device's return")
                                                            .arg(runningAt - returnedAt)));
    QStringList outcomes;
    for (const auto& o : seen->outcomes)
        outcomes.append(QStringLiteral("%1 at %2 ms").arg(o.first).arg(o.second));
    QVERIFY2(seen->outcomes.size() == 3, qPrintable(outcomes.join(QStringLiteral(", "))));
    QCOMPARE(seen->outcomes[1].first, int(CameraState::Opened));

    // set again on the device, which came back with its defaults
    QCOMPARE(m_fake->readRegister(ARV_FAKE_CAMERA_REGISTER_TEST), 4660u);
    QCOMPARE(m_fake->readRegister(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US), 1700u);
    QCOMPARE(m_fake->readRegister(ARV_FAKE_CAMERA_REGISTER_GAIN_RAW), 4u);
    QCOMPARE(m_fake->readRegister(ARV_FAKE_CAMERA_REGISTER_WIDTH), guint32(record.width));
    const int shownBack = seen->shown;
    QTRY_VERIFY_WITH_TIMEOUT(seen->shown >= shownBack + 3, 10000);

    // the gap, with its length as the host saw it
    QStringList back;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(back = pluginWarnings(messages, "ztCameraReconnect").filter(QStringLiteral("Camera line1 back after "))).isEmpty(),
        5000);
    const QRegularExpressionMatch down = QRegularExpression(QStringLiteral(R"(back after ([0-9.]+) s down)")).match(back[0]);
    QVERIFY2(down.hasMatch(), qPrintable(back[0]));
    const double told = down.captured(1).toDouble();
    const double measured = (runningAt - lostAt) / 1000.0;
    // told to a tenth, and the host's deliveries a little late
    QVERIFY2(std::abs(told - measured) <= 0.3, qPrintable(QStringLiteral("%1 / %2 s").arg(back[0]).arg(measured)));
    // the fake counts its frames afresh after its restart
    QVERIFY2(back[0].contains(QStringLiteral("its device's frame ids started again")), qPrintable(back[0]));
    QVERIFY(core->IGetCameraConfig(QStringLiteral("line1"), record));
    QCOMPARE(record.state, int(CameraState::Running));
    core->IStop();
}

QTEST_GUILESS_MAIN(tst_Gige)
#include "tst_gige.moc"
