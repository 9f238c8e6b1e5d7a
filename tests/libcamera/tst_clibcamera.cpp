// The camera plug-in loader: file names by type, loading and its failures,
// files it must refuse before loading, the camera counts of the entries, the
// temporary camera of ListDevices, and the release of the registry. Real
// plug-ins, loaded by bare name: vxCam_250 (the test camera), vxCam_260 (no
// Camera_Delete), vxCam_290 (no Camera_Create); no vxCam_270 and no
// vxCam_300; vxCam_280 (the test camera) only in the test program's folder.
#include "MessageCapture.h"
#include "FrontOfLibraryPath.h"
#include "PluginPlaces.h"
#include "TestCamControl.h"
#include "UnloadableFile.h"

#include "camera/CLibCamera.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

// Lets the enum travel in a QVariant, which is how addColumn and QFETCH pass a row's values to its
// test.
Q_DECLARE_METATYPE(TestCamOutcome)

namespace {

// Takes frames and answers 0 without keeping anything. Its use is to be a pool that is not null,
// as CreateCamera refuses a null one before the plug-in is asked.
class NullPool : public IPoolCallback
{
public:
    int IPushCameraData(CameraFrame*) override { return 0; }
    int IDiscardCameraData(CameraFrame*) override { return 0; }
};

// The type chooses the library and the entry; the key is the name under which the test camera logs
// its events and counts. A camera keeps a pointer to its record, so the record has to outlive it.
CameraRecord makeRecord(int type, const QString& key)
{
    CameraRecord record;
    record.type = type;
    record.key = key;
    return record;
}

// Every message captured: critical ones as their text, others marked.
QStringList logged(const MessageCapture& capture)
{
    // Keeps the order of the messages. As the mark is part of the text, one comparison checks
    // severity and wording together, and a stray warning fails a test that expects an empty list.
    QStringList texts;
    for (const MessageCapture::Message& m : capture.messages())
        texts << (m.type == QtCriticalMsg ? m.text : QStringLiteral("not critical: ") + m.text);
    return texts;
}

// The LD_LIBRARY_PATH folder of a test plug-in file, with its '/'; empty
// when there is none.
QString folderOnLibraryPath(const QString& file)
{
    // The first folder that has the file wins, in the order of the path. Empty parts are skipped:
    // with the '/' added, one would name the root folder.
    for (const QString& dir : qEnvironmentVariable("LD_LIBRARY_PATH").split(QLatin1Char(':'))) {
        if (!dir.isEmpty() && QFileInfo::exists(dir + QLatin1Char('/') + file))
            return dir + QLatin1Char('/');
    }
    return QString();
}

QString testCameraFile()
{
    return folderOnLibraryPath(QStringLiteral("libvxCam_250.so")) + QStringLiteral("libvxCam_250.so");
}

// The test camera's exports, for cameras made past the registry.
CameraCreateFunc testCamCreate()
{
    // The static resolve loads the library if need be and returns null if that or the symbol
    // fails. It reaches the same loaded plug-in as the registry does, so m_cam counts these
    // cameras too.
    return reinterpret_cast<CameraCreateFunc>(
        QLibrary::resolve(QString::fromLatin1(TestCamLibraryName), "Camera_Create"));
}

CameraDeleteFunc testCamDelete()
{
    // For cameras that the registry has refused to delete or no longer knows; left alive, they
    // would fail cleanup().
    return reinterpret_cast<CameraDeleteFunc>(
        QLibrary::resolve(QString::fromLatin1(TestCamLibraryName), "Camera_Delete"));
}

} // namespace

// Each test builds its own CLibCamera, so its entries start empty, but the plug-in and its
// counters belong to the whole process. That is why init() and cleanup(), which Qt Test runs
// around every data row, reset the one and check the other.
class TestCLibCamera : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileName_data();
    void fileName();
    void typesOfOneFileGetEntriesOfTheirOwn();
    void dirInFront();
    void searchOrder_data();
    void searchOrder();
    void loadFailure_data();
    void loadFailure();
    void unloadableFileRefused_data();
    void unloadableFileRefused();
    void unloadableFilePassedOver_data();
    void unloadableFilePassedOver();
    void createCamera_data();
    void createCamera();
    void countsPerType();
    void deleteRefused_data();
    void deleteRefused();
    void deleteLeavesEntryAtZero();
    void deleteUsesTheCreatingPlugin_data();
    void deleteUsesTheCreatingPlugin();
    void deleteThatThrows();
    void listDevices_data();
    void listDevices();
    void releaseAll();
    void createAndListConcurrently();

private:
    // Set once in initTestCase() and used unchecked after that; never deleted here.
    TestCamControl* m_cam = nullptr;
    // Shared by all cameras, even by two threads at once in createAndListConcurrently(); NullPool
    // adds no state that they could race on.
    NullPool m_pool;
};

// A failure here makes Qt Test skip all the tests, so none of them runs with a null m_cam.
void TestCLibCamera::initTestCase()
{
    m_cam = testCamControl();
    QVERIFY2(m_cam, "vxCam_250 not found on LD_LIBRARY_PATH");
}

void TestCLibCamera::init()
{
    // Outcomes and events set by one row would otherwise carry over into the next, as the plug-in
    // stays loaded between them.
    m_cam->reset();
}

// Runs after a failed row as well, so a camera left behind is reported with the row that made it
// and not as a wrong count in a later one.
void TestCLibCamera::cleanup()
{
    QCOMPARE(m_cam->liveCameras(), 0);
}

void TestCLibCamera::fileName_data()
{
    // Bytes, because the constructor takes a const char*. An empty QByteArray still gives a valid
    // pointer to "", not null.
    QTest::addColumn<QByteArray>("dir");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected");

    // The last digit of the type is dropped: 7 / 10 * 10 = 0 and 149 / 10 * 10 = 140, so ten types
    // share a file. The name has neither "lib" nor ".so", which the file found on disk does have.
    QTest::newRow("7") << QByteArray() << 7 << "vxCam_0";
    QTest::newRow("0") << QByteArray() << 0 << "vxCam_0";
    QTest::newRow("140") << QByteArray() << 140 << "vxCam_140";
    QTest::newRow("141") << QByteArray() << 141 << "vxCam_140";
    QTest::newRow("149") << QByteArray() << 149 << "vxCam_140";
    QTest::newRow("230") << QByteArray() << 230 << "vxCam_230";
    QTest::newRow("250") << QByteArray() << 250 << "vxCam_250";
    QTest::newRow("259") << QByteArray() << 259 << "vxCam_250";
    // Integer division in C++ cuts toward zero: -15 / 10 = -1, times 10 is -10. Rounding down
    // would give -20.
    QTest::newRow("-15 rounds toward zero") << QByteArray() << -15 << "vxCam_-10";
    // The folder is put in front as it is, with no separator added, so it has to bring its own
    // '/'.
    QTest::newRow("dir in front") << QByteArray("/opt/cams/") << 141 << "/opt/cams/vxCam_140";
}

void TestCLibCamera::fileName()
{
    QFETCH(QByteArray, dir);
    QFETCH(int, type);
    QFETCH(QString, expected);

    CLibCamera libs(dir.constData());
    QCOMPARE(libs.libraryFileName(type), expected);
}

// Types 250 and 255 both lead to the file vxCam_250. The entries are kept by the full type, each
// with its own count, while file and functions are the same; loading 250 a second time succeeds
// too.
void TestCLibCamera::typesOfOneFileGetEntriesOfTheirOwn()
{
    CLibCamera libs("");
    QVERIFY(libs.LoadCameraApi(250));
    QVERIFY(libs.LoadCameraApi(255));
    QVERIFY(libs.LoadCameraApi(250));

    CameraLib* a = libs.FindLib(250);
    CameraLib* b = libs.FindLib(255);
    QVERIFY(a && b);
    QVERIFY(a != b);
    QCOMPARE(a->plugin.fileName(), b->plugin.fileName());
    QVERIFY(a->plugin.createFunc() == b->plugin.createFunc());
    QVERIFY(a->plugin.deleteFunc() == b->plugin.deleteFunc());
    QCOMPARE(a->cameraCount, 0);
    QCOMPARE(b->cameraCount, 0);
    // Type 251 would use the same file, but FindLib goes by the exact type and loads nothing
    // itself.
    QVERIFY(!libs.FindLib(251));
}

void TestCLibCamera::dirInFront()
{
    const QString folder = folderOnLibraryPath(QStringLiteral("libvxCam_250.so"));
    QVERIFY(!folder.isEmpty());

    // Held in a variable so that the bytes behind constData() stay valid while placed is in use.
    const QByteArray dir = folder.toLocal8Bit();
    CLibCamera placed(dir.constData());
    QVERIFY(placed.LoadCameraApi(250));
    QCOMPARE(placed.FindLib(250)->plugin.fileName(), folder + QStringLiteral("libvxCam_250.so"));

    // that folder only
    CLibCamera nowhere("/nonexistent/");
    MessageCapture capture;
    // Type 250 can be found by its bare name, as the test before this line relies on, so a failure
    // here shows that a given folder rules out the usual search.
    QVERIFY(!nowhere.LoadCameraApi(250));
    QCOMPARE(logged(capture), QStringList{"Failed to Load camera's dll: /nonexistent/vxCam_250; ERROR: Cannot load "
                                          "library /nonexistent/libvxCam_250.so: (No such file or directory) - "
                                          "CLibCamera::LoadCameraApi"});
}

void TestCLibCamera::searchOrder_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("loadedFrom");

    QTest::newRow("the loader's path first")
        << 250 << folderOnLibraryPath(QStringLiteral("libvxCam_250.so")) + QStringLiteral("libvxCam_250.so");
    QTest::newRow("else beside the loader's code")
        << 280 << testProgramFolder() + QStringLiteral("/libvxCam_280.so");
}

void TestCLibCamera::searchOrder()
{
    QFETCH(int, type);
    QFETCH(QString, loadedFrom);

    CLibCamera libs("");
    MessageCapture capture;
    QVERIFY(libs.LoadCameraApi(type));
    QCOMPARE(libs.FindLib(type)->plugin.fileName(), loadedFrom);
    // A load that passes nothing over is silent; compare unloadableFilePassedOver(), where the
    // same success leaves a warning.
    QCOMPARE(logged(capture), QStringList());
}

void TestCLibCamera::loadFailure_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("critical");

    // Every place looked in, with its reason; a file without an export is
    // named with what it lacks.
    const QString noFile = QStringLiteral("Failed to Load camera's dll: vxCam_270; ERROR: ")
                           + missingPluginReasons(QStringLiteral("vxCam_270"), testProgramFolder())
                           + QStringLiteral(" - CLibCamera::LoadCameraApi");
    const QString noDelete = QStringLiteral("Failed to Load camera's dll: vxCam_260; ERROR: %1libvxCam_260.so does not "
                                            "export Camera_Delete - CLibCamera::LoadCameraApi")
                                 .arg(folderOnLibraryPath(QStringLiteral("libvxCam_260.so")));
    const QString noCreate = QStringLiteral("Failed to Load camera's dll: vxCam_290; ERROR: %1libvxCam_290.so does not "
                                            "export Camera_Create - CLibCamera::LoadCameraApi")
                                 .arg(folderOnLibraryPath(QStringLiteral("libvxCam_290.so")));
    // Nine rows, three calls for each of three faults. Types 264 and 291 are not multiples of ten,
    // so the messages are seen to name the file, 260 and 290, and not the type.
    for (const char* call : {"LoadCameraApi", "CreateCamera", "ListDevices"}) {
        QTest::addRow("no file, %s", call) << 270 << call << noFile;
        QTest::addRow("no Camera_Delete, %s", call) << 264 << call << noDelete;
        QTest::addRow("no Camera_Create, %s", call) << 291 << call << noCreate;
    }
}

void TestCLibCamera::loadFailure()
{
    QFETCH(int, type);
    QFETCH(QString, call);
    QFETCH(QString, critical);

    CLibCamera libs("");
    // The record and the pool are both valid, so a refusal by CreateCamera or ListDevices can only
    // come from the loading.
    CameraRecord record = makeRecord(type, QStringLiteral("cam"));
    MessageCapture capture;
    // Nothing is registered, so every request tries the file again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Whichever call is made, the expected text ends in CLibCamera::LoadCameraApi, as the
        // loading is what reports the failure. The callers must add no message of their own.
        if (call == QLatin1String("LoadCameraApi"))
            QVERIFY(!libs.LoadCameraApi(type));
        else if (call == QLatin1String("CreateCamera"))
            QVERIFY(!libs.CreateCamera(&record, &m_pool));
        else
            QVERIFY(libs.ListDevices(&record, &m_pool).isEmpty());
        QVERIFY(!libs.FindLib(type));
        // The capture spans both attempts: one message after the first, the same one twice after
        // the second. A remembered failure would leave the second attempt silent.
        QStringList expected;
        for (int i = 0; i < attempt; ++i)
            expected << critical;
        QCOMPARE(logged(capture), expected);
    }
}

void TestCLibCamera::unloadableFileRefused_data()
{
    // Carried as int and cast back in the test, so that the enum needs no metatype declaration.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("onLibraryPath"); // else in the folder of the loader's code

    for (const auto& kind : {std::make_pair("FIFO", UnloadableFile::Fifo),
                             std::make_pair("link to a device", UnloadableFile::DeviceLink),
                             std::make_pair("truncated", UnloadableFile::Truncated)}) {
        QTest::addRow("%s on LD_LIBRARY_PATH", kind.first) << int(kind.second) << true;
        QTest::addRow("%s beside the loader's code", kind.first) << int(kind.second) << false;
    }
}

void TestCLibCamera::unloadableFileRefused()
{
    QFETCH(int, kind);
    QFETCH(bool, onLibraryPath);

    // Refused before the system's loader sees it, naming the file and why,
    // and every other place tried with its reason.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // No real plug-in is named vxCam_300, so once this file is refused there is nothing to fall
    // back on and the load has to fail.
    const QString folder = onLibraryPath ? temporary.path() : testProgramFolder();
    const QString path = folder + QStringLiteral("/libvxCam_300.so");
    // computed while the place is empty
    const QString reasons = refusedPluginReasons(QStringLiteral("vxCam_300"), testProgramFolder(), onLibraryPath ? 1 : 3,
                                                 path, UnloadableFile::refusal(UnloadableFile::Kind(kind)));
    // front and file are declared after temporary and so are destroyed before it; neither outlives
    // the folder it refers to.
    const FrontOfLibraryPath front(temporary.path());
    const UnloadableFile file(path, UnloadableFile::Kind(kind), testCameraFile());
    QVERIFY(file.isValid());
    // reasons goes in unescaped and is read as a pattern. The anchors make it cover the whole
    // message, so extra text at either end fails the match.
    const QRegularExpression expected(
        QStringLiteral("^Failed to Load camera's dll: vxCam_300; ERROR: %1 - CLibCamera::LoadCameraApi$").arg(reasons));

    CLibCamera libs("");
    MessageCapture capture;
    QVERIFY(!libs.LoadCameraApi(300));
    const QStringList messages = logged(capture);
    // Has to come before first(), which must not be called on an empty list; QCOMPARE leaves the
    // test when the size is wrong.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(expected.match(messages.first()).hasMatch(), qPrintable(messages.first()));
    QVERIFY(!libs.FindLib(300));
}

void TestCLibCamera::unloadableFilePassedOver_data()
{
    // Has to supply the column "kind", the only one that unloadableFilePassedOver() fetches.
    UnloadableFile::addRows();
}

void TestCLibCamera::unloadableFilePassedOver()
{
    QFETCH(int, kind);

    // Early on LD_LIBRARY_PATH, shadowing the real plug-in: that one is
    // loaded, with a warning naming what was passed over.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // Looked up before anything is put into the new folder; later the same search could find the
    // unloadable file instead.
    const QString real = folderOnLibraryPath(QStringLiteral("libvxCam_250.so")) + QStringLiteral("libvxCam_250.so");
    const QString path = temporary.path() + QStringLiteral("/libvxCam_250.so");
    const FrontOfLibraryPath front(temporary.path());
    // testCameraFile() is evaluated before the constructor puts anything at path, so it still
    // names the real plug-in although the temporary folder is already in front.
    const UnloadableFile file(path, UnloadableFile::Kind(kind), testCameraFile());
    QVERIFY(file.isValid());

    CLibCamera libs("");
    MessageCapture capture;
    QVERIFY(libs.LoadCameraApi(250));
    QCOMPARE(libs.FindLib(250)->plugin.fileName(), real);
    // The two paths are escaped, as their dots would match any character; the refusal is taken as
    // a pattern. The arg() with three strings replaces all places in one pass, so a "%1" inside a
    // path is left alone.
    const QRegularExpression expected(
        QStringLiteral("^not critical: Loaded camera's dll: vxCam_250 from %1, passing over: Cannot load library %2: "
                       "\\(%3\\) - CLibCamera::LoadCameraApi$")
            .arg(QRegularExpression::escape(real), QRegularExpression::escape(path),
                 UnloadableFile::refusal(UnloadableFile::Kind(kind))));
    const QStringList messages = logged(capture);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(expected.match(messages.first()).hasMatch(), qPrintable(messages.first()));
}

void TestCLibCamera::createCamera_data()
{
    QTest::addColumn<bool>("withRecord");
    QTest::addColumn<bool>("withPool");
    QTest::addColumn<TestCamOutcome>("outcome");
    // Separate from "registered" because the two can differ: a null argument is refused before
    // anything is loaded, while a plug-in that fails to deliver leaves its entry behind with a
    // count of 0.
    QTest::addColumn<bool>("created");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QStringList>("critical");

    const QStringList none;
    QTest::newRow("created") << true << true << TestCamOutcome::Normal << true << true << none;
    QTest::newRow("null record") << false << true << TestCamOutcome::Normal << false << false
                                 << none;
    QTest::newRow("null pool") << true << false << TestCamOutcome::Normal << false << false
                               << none;
    QTest::newRow("plug-in returns null")
        << true << true << TestCamOutcome::Fail << false << true
        << QStringList{"Camera_Create returned no camera for camera cam - camera's dll: vxCam_250 - "
                       "CLibCamera::CreateCamera"};
    // refused and destroyed at once: the pool would write its state through null
    QTest::newRow("plug-in leaves the record unset")
        << true << true << TestCamOutcome::RecordUnset << false << true
        << QStringList{"Camera_Create left the record of camera cam unset; camera refused - "
                       "camera's dll: vxCam_250 - CLibCamera::CreateCamera"};
    QTest::newRow("plug-in throws")
        << true << true << TestCamOutcome::Throw << false << true
        << QStringList{"Camera_Create threw in camera's dll: vxCam_250 - CLibCamera::CreateCamera"};
}

void TestCLibCamera::createCamera()
{
    QFETCH(bool, withRecord);
    QFETCH(bool, withPool);
    QFETCH(TestCamOutcome, outcome);
    QFETCH(bool, created);
    QFETCH(bool, registered);
    QFETCH(QStringList, critical);

    CLibCamera libs("");
    // Type 252 loads vxCam_250, so the messages name 250 while the entry is found under 252.
    CameraRecord record = makeRecord(252, QStringLiteral("cam"));
    m_cam->setOutcome(TestCamOp::Create, outcome, QStringLiteral("cam"));
    MessageCapture capture;

    ICamera* camera = libs.CreateCamera(withRecord ? &record : nullptr,
                                        withPool ? &m_pool : nullptr);

    QCOMPARE(camera != nullptr, created);
    QCOMPARE(m_cam->liveCameras(), created ? 1 : 0);
    // Only the camera with the unset record exists and is then refused, so only there must the
    // loader itself call Camera_Delete.
    QCOMPARE(m_cam->counts(QStringLiteral("cam")).deleted,
             outcome == TestCamOutcome::RecordUnset ? 1 : 0);
    // the plug-in is asked only with both pointers
    QCOMPARE(m_cam->events().size(),
             !withRecord || !withPool ? 0 : outcome == TestCamOutcome::RecordUnset ? 2 : 1);
    // The count covers cameras handed to the caller. A null, a throw or a refused camera leaves it
    // at 0.
    CameraLib* lib = libs.FindLib(252);
    QCOMPARE(lib != nullptr, registered);
    if (lib)
        QCOMPARE(lib->cameraCount, created ? 1 : 0);
    if (camera) {
        // The camera must hold the caller's own record, not a copy, and the pointer returned must
        // be the one the plug-in made.
        QCOMPARE(camera->record, &record);
        QCOMPARE(m_cam->camera(QStringLiteral("cam")), camera);
    }
    QCOMPARE(logged(capture), critical);

    if (camera)
        QVERIFY(libs.DeleteCamera(camera));
}

// Two cameras of type 250 and one of 255 come from the same file. Deleting one of the first two
// takes 250 from 2 to 1 and must leave 255 at 1, so a count kept per file would show.
void TestCLibCamera::countsPerType()
{
    CLibCamera libs("");
    CameraRecord a = makeRecord(250, QStringLiteral("a"));
    CameraRecord b = makeRecord(250, QStringLiteral("b"));
    CameraRecord c = makeRecord(255, QStringLiteral("c"));
    ICamera* ca = libs.CreateCamera(&a, &m_pool);
    ICamera* cb = libs.CreateCamera(&b, &m_pool);
    ICamera* cc = libs.CreateCamera(&c, &m_pool);
    QVERIFY(ca && cb && cc);
    QCOMPARE(libs.FindLib(250)->cameraCount, 2);
    QCOMPARE(libs.FindLib(255)->cameraCount, 1);
    QCOMPARE(m_cam->liveCameras(), 3);

    QVERIFY(libs.DeleteCamera(cb));
    QCOMPARE(libs.FindLib(250)->cameraCount, 1);
    QCOMPARE(libs.FindLib(255)->cameraCount, 1);
    QCOMPARE(m_cam->counts(QStringLiteral("b")).deleted, 1);
    QCOMPARE(m_cam->counts(QStringLiteral("a")).deleted, 0);

    QVERIFY(libs.DeleteCamera(ca));
    QVERIFY(libs.DeleteCamera(cc));
    // The entries outlive their last camera: FindLib still returns them, now with 0.
    QCOMPARE(libs.FindLib(250)->cameraCount, 0);
    QCOMPARE(libs.FindLib(255)->cameraCount, 0);
}

void TestCLibCamera::deleteRefused_data()
{
    QTest::addColumn<QString>("camera");

    QTest::newRow("null") << "null";
    QTest::newRow("type never registered") << "foreign";
    QTest::newRow("registry released") << "released";
}

void TestCLibCamera::deleteRefused()
{
    QFETCH(QString, camera);

    CLibCamera libs("");
    CameraRecord record = makeRecord(250, QStringLiteral("cam"));
    ICamera* target = nullptr;
    if (camera == QLatin1String("foreign")) {
        // Made through the plug-in's export, so libs has neither an entry for 250 nor any
        // knowledge of this camera.
        target = testCamCreate()(&record, &m_pool);
    } else if (camera == QLatin1String("released")) {
        target = libs.CreateCamera(&record, &m_pool);
        // The entry goes while its camera lives on, which leaves DeleteCamera with nothing to
        // match the pointer to.
        libs.ReleaseAll();
    }
    QCOMPARE(target != nullptr, camera != QLatin1String("null"));

    QVERIFY(!libs.DeleteCamera(target));
    QCOMPARE(m_cam->totalDeleted(), 0);
    QCOMPARE(m_cam->liveCameras(), target ? 1 : 0);
    QVERIFY(!libs.FindLib(250));

    // The refusal must have left the camera alive, so it is destroyed here through the plug-in's
    // own export.
    if (target)
        testCamDelete()(target);
}

void TestCLibCamera::deleteLeavesEntryAtZero()
{
    CLibCamera libs("");
    CameraRecord record = makeRecord(250, QStringLiteral("cam"));
    ICamera* camera = libs.CreateCamera(&record, &m_pool);
    QVERIFY(camera);
    CameraLib* lib = libs.FindLib(250);
    QCOMPARE(lib->cameraCount, 1);

    QVERIFY(libs.DeleteCamera(camera));
    QCOMPARE(m_cam->liveCameras(), 0);
    QCOMPARE(m_cam->events(), QStringList({"create cam", "delete cam"}));
    // The same address as before: the entry was neither removed nor replaced when its count fell
    // to 0. Only ListDevices and ReleaseAll are seen to remove entries in these tests.
    QCOMPARE(libs.FindLib(250), lib);
    QCOMPARE(lib->cameraCount, 0);
    // deleted once: a second request is refused and reaches no plug-in
    QVERIFY(!libs.DeleteCamera(camera));
    // The camera was already destroyed at that second request, so the refusal must rest on the
    // pointer's value and not on anything read through it.
    QCOMPARE(m_cam->totalDeleted(), 1);
}

void TestCLibCamera::deleteUsesTheCreatingPlugin_data()
{
    QTest::addColumn<int>("newType");

    QTest::newRow("another registered type") << 255;
    QTest::newRow("a type without a library") << 270;
    QTest::newRow("a type never loaded") << 141;
}

void TestCLibCamera::deleteUsesTheCreatingPlugin()
{
    QFETCH(int, newType);

    // The host may rewrite every field of a live camera's record, its type too.
    CLibCamera libs("");
    CameraRecord record = makeRecord(250, QStringLiteral("cam"));
    ICamera* camera = libs.CreateCamera(&record, &m_pool);
    QVERIFY(camera);
    QVERIFY(libs.LoadCameraApi(255));
    // From here on the record no longer tells which plug-in made the camera, so a deletion that
    // went by record.type would pick the wrong entry or none.
    record.type = newType;
    MessageCapture capture;

    QVERIFY(libs.DeleteCamera(camera));
    QCOMPARE(m_cam->liveCameras(), 0);
    QCOMPARE(m_cam->events(), QStringList({"create cam", "delete cam"}));
    QCOMPARE(libs.FindLib(250)->cameraCount, 0);
    // A deletion charged to the rewritten type would show here in the row with 255, as that entry
    // started at 0.
    QCOMPARE(libs.FindLib(255)->cameraCount, 0);
    // Silence also shows that the new type was not loaded: for 270 that would have logged a
    // failure.
    QCOMPARE(logged(capture), QStringList());
}

void TestCLibCamera::deleteThatThrows()
{
    CLibCamera libs("");
    CameraRecord record = makeRecord(250, QStringLiteral("cam"));
    ICamera* camera = libs.CreateCamera(&record, &m_pool);
    QVERIFY(camera);
    m_cam->setOutcome(TestCamOp::Delete, TestCamOutcome::Throw);
    MessageCapture capture;

    // False reports the throw, not that the camera survived: it is gone and no longer counted, so
    // the caller must not try again with the same pointer.
    QVERIFY(!libs.DeleteCamera(camera));
    QCOMPARE(m_cam->liveCameras(), 0);
    QCOMPARE(libs.FindLib(250)->cameraCount, 0);
    QCOMPARE(logged(capture),
             QStringList{"Camera_Delete threw in camera's dll: vxCam_250 - CLibCamera::DeleteCamera"});
}

void TestCLibCamera::listDevices_data()
{
    QTest::addColumn<QString>("before");     // "none", "loaded" (count 0) or "live" (count 1)
    QTest::addColumn<TestCamOutcome>("create");
    QTest::addColumn<TestCamOutcome>("list");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<bool>("registeredAfter");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("critical");

    const auto N = TestCamOutcome::Normal;
    const auto F = TestCamOutcome::Fail;
    const auto T = TestCamOutcome::Throw;
    const QStringList devices{"dev-a", "dev-b", "dev-c"};
    const QStringList listed{"create lister", "list lister", "delete lister"};
    const QStringList none;

    QTest::newRow("not registered: loaded, listed, released")
        << "none" << N << N << devices << false << listed << none;
    QTest::newRow("count 0: released") << "loaded" << N << N << devices << false << listed << none;
    QTest::newRow("live camera: kept") << "live" << N << N << devices << true << listed << none;
    // Fail for the listing means an empty list, not an error: nothing is logged, and the temporary
    // camera and the entry are released as usual.
    QTest::newRow("empty list") << "none" << N << F << QStringList() << false << listed << none;
    QTest::newRow("list throws")
        << "none" << N << T << QStringList() << false << listed
        << QStringList{"IListDevices threw in camera's dll: vxCam_250 - CLibCamera::ListDevices"};
    // Without a temporary camera the release at the end is not reached, so the entry stays. No
    // message is expected, unlike CreateCamera, which reports a null from the plug-in.
    QTest::newRow("create returns null: stays registered")
        << "none" << F << N << QStringList() << true << QStringList{"create lister"} << none;
    QTest::newRow("create throws: stays registered")
        << "loaded" << T << N << QStringList() << true << QStringList{"create lister"}
        << QStringList{"Camera_Create threw in camera's dll: vxCam_250 - CLibCamera::ListDevices"};
}

void TestCLibCamera::listDevices()
{
    QFETCH(QString, before);
    QFETCH(TestCamOutcome, create);
    QFETCH(TestCamOutcome, list);
    QFETCH(QStringList, devices);
    QFETCH(bool, registeredAfter);
    QFETCH(QStringList, events);
    QFETCH(QStringList, critical);

    CLibCamera libs("");
    CameraRecord liveRecord = makeRecord(253, QStringLiteral("live"));
    ICamera* live = nullptr;
    if (before == QLatin1String("loaded"))
        QVERIFY(libs.LoadCameraApi(253));
    if (before == QLatin1String("live"))
        QVERIFY((live = libs.CreateCamera(&liveRecord, &m_pool)));
    CameraLib* entryBefore = libs.FindLib(253);
    // Drops "create live" from the events so that they hold the listing's alone. The live camera
    // itself is still counted, as the check on liveCameras() below expects.
    m_cam->reset();
    // Where no devices are expected the plug-in still has one to offer, so a result that slipped
    // through would be seen as "unexpected".
    m_cam->setDevices(devices.isEmpty() ? QStringList{"unexpected"} : devices);
    m_cam->setOutcome(TestCamOp::Create, create, QStringLiteral("lister"));
    m_cam->setOutcome(TestCamOp::ListDevices, list, QStringLiteral("lister"));
    MessageCapture capture;

    CameraRecord record = makeRecord(253, QStringLiteral("lister"));
    QCOMPARE(libs.ListDevices(&record, &m_pool), devices);

    QCOMPARE(m_cam->events(), events);
    // the temporary camera is gone and was never counted
    QCOMPARE(m_cam->liveCameras(), live ? 1 : 0);
    CameraLib* entryAfter = libs.FindLib(253);
    QCOMPARE(entryAfter != nullptr, registeredAfter);
    // An entry that was there before and is kept must be the same object, since others may hold
    // its address.
    if (entryBefore && registeredAfter)
        QCOMPARE(entryAfter, entryBefore);
    if (entryAfter)
        QCOMPARE(entryAfter->cameraCount, live ? 1 : 0);
    QCOMPARE(logged(capture), critical);

    if (live)
        QVERIFY(libs.DeleteCamera(live));
}

void TestCLibCamera::releaseAll()
{
    CLibCamera libs("");
    CameraRecord record = makeRecord(250, QStringLiteral("cam"));
    ICamera* camera = libs.CreateCamera(&record, &m_pool);
    QVERIFY(camera);
    QVERIFY(libs.LoadCameraApi(255));

    // Called with a camera still alive on purpose: entries go whatever their count.
    libs.ReleaseAll();
    QVERIFY(!libs.FindLib(250));
    QVERIFY(!libs.FindLib(255));
    // the file stays loaded: the camera's code is still there
    QCOMPARE(camera->IOpen(), 1);
    QCOMPARE(m_cam->counts(QStringLiteral("cam")).open, 1);

    QVERIFY(libs.LoadCameraApi(250));
    // A fresh entry starts at 0 although a camera from before the release is still alive. The
    // registry does not know that one, so it is deleted through the export.
    QCOMPARE(libs.FindLib(250)->cameraCount, 0);
    testCamDelete()(camera);
}

void TestCLibCamera::createAndListConcurrently()
{
    // A listing that finds the entry at count 0 releases it: it must not do
    // so under a camera that another thread is creating or deleting.
    CLibCamera libs("");
    // Enough repetitions to let the two threads meet at many different points; both use type 256
    // and so compete for one entry.
    constexpr int Rounds = 1000;
    // The threads only count, and the test thread compares afterwards: a QVERIFY inside a lambda
    // would merely return from the lambda and not end the test.
    std::atomic<int> createFailures{0};
    std::atomic<int> deleteFailures{0};
    std::atomic<int> emptyLists{0};

    std::unique_ptr<QThread> creator(QThread::create([&] {
        CameraRecord record = makeRecord(256, QStringLiteral("made"));
        for (int i = 0; i < Rounds; ++i) {
            ICamera* camera = libs.CreateCamera(&record, &m_pool);
            if (!camera) {
                ++createFailures;
                // There is no camera to delete in this round.
                continue;
            }
            if (!libs.DeleteCamera(camera))
                ++deleteFailures;
        }
    }));
    std::unique_ptr<QThread> lister(QThread::create([&] {
        CameraRecord record = makeRecord(256, QStringLiteral("listed"));
        for (int i = 0; i < Rounds; ++i) {
            // No outcome or device list is set in this test, so every listing should find devices;
            // an empty one means that loading or creating failed in between.
            if (libs.ListDevices(&record, &m_pool).isEmpty())
                ++emptyLists;
        }
    }));
    creator->start();
    lister->start();
    // Bounded, so that a deadlock between the two calls fails the test instead of hanging it. Once
    // both waits succeed, no thread touches the locals any more.
    QVERIFY(creator->wait(30000));
    QVERIFY(lister->wait(30000));

    QCOMPARE(createFailures.load(), 0);
    QCOMPARE(deleteFailures.load(), 0);
    QCOMPARE(emptyLists.load(), 0);
    QCOMPARE(m_cam->counts(QStringLiteral("made")).created, Rounds);
    QCOMPARE(m_cam->counts(QStringLiteral("made")).deleted, Rounds);
    QCOMPARE(m_cam->counts(QStringLiteral("listed")).listDevices, Rounds);
    QCOMPARE(m_cam->liveCameras(), 0);
    // Either end is right: if a listing came last, it found the count at 0 and released the entry;
    // if a creation came last, the entry is still there, but with no camera.
    if (CameraLib* lib = libs.FindLib(256))
        QCOMPARE(lib->cameraCount, 0);
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCLibCamera)
#include "tst_clibcamera.moc"
