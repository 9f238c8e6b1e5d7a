// The algorithm host with a station file that chooses an algorithm per
// camera: vxAlgorithm (algo_publish) for the cameras without a choice, and
// the algorithms of algo_chosen, each of a name of its own.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"
#include "TestCameraImage.h"

#include <QtTest>

#include <memory>

namespace {

// These names do two jobs: the station file picks the libraries by them, and algorithmControl
// takes them to reach the counters of one library. Without a name it reaches those of vxAlgorithm.
const QString Echo = QStringLiteral("vxAlgorithm_echo");
const QString Plain = QStringLiteral("vxAlgorithm_plain");

// cam1 and cam8 run the echo on two settings files, cam2 the algorithm of
// Algorithm_Create alone, cam3 nothing of its own; the rest name what
// cannot run.
const QByteArray StationFile = R"({"cameras": {
    "cam1": {"plugin": "vxAlgorithm_echo", "settings": "config/echo-a.json"},
    "cam2": {"plugin": "vxAlgorithm_plain"},
    "cam4": {"plugin": "vxAlgorithm_absent"},
    "cam5": {"plugin": "vxAlgorithm_nodelete"},
    "cam6": {"plugin": "vxAlgorithm_echo", "settings": "config/missing.json"},
    "cam7": {"plugin": "vxAlgorithm_plain", "settings": "config/echo-a.json"},
    "cam8": {"plugin": "vxAlgorithm_echo", "settings": "config/echo-b.json"},
    "cam9": {"plugin": "../lib/libc"}
}})";

// Sorts the deliveries by camera key and keeps their order within a camera. Workers run side by
// side, so the order across cameras says nothing.
QMap<QString, QList<QVariantMap>> resultsByCamera()
{
    QMap<QString, QList<QVariantMap>> byCamera;
    for (const DeliveredResult& delivered : qAsConst(deliveredResults()))
        byCamera[delivered.key].append(delivered.result);
    return byCamera;
}

} // namespace

// Every test loads a CImgProc from the station file in a fresh working folder, sends images
// through processBuffer and then compares the delivered results with the creation and deletion
// records of the test libraries. Those records last as long as the process, so tests compare them
// with a count taken beforehand rather than with fixed totals.
class tst_CImgProcChoice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void eachCameraRunsItsChoice();
    void whatCannotRunIsWarnedAbout_data();
    void whatCannotRunIsWarnedAbout();
    void uninspectedImagesAreCounted();
    void onlyBrokenChoicesLeaveNothingToRun();

private:
    // The working folder of the running test. The host finds the station file and the settings
    // files by relative paths, so it must stand before loadAlgorithm is called.
    std::unique_ptr<TempWorkDir> m_dir;
};

// Makes the delivery object in this thread, the one whose event loop the tests spin, and registers
// the recording callback for all tests.
void tst_CImgProcChoice::initTestCase()
{
    QFunctionTransfer::instance();
    recordAlgorithmResults();
}

void tst_CImgProcChoice::init()
{
    deliveredResults().clear();
    m_dir.reset(); // the one before gives the working folder back first
    m_dir.reset(new TempWorkDir);
    QVERIFY(m_dir->isValid());
    // config/missing.json is left out on purpose: cam6 names it and must fail for want of it.
    QVERIFY(m_dir->writeFile(QStringLiteral("config/algorithms.json"), StationFile));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/echo-a.json"), "{\"limit\": 1}"));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/echo-b.json"), "{\"limit\": 2}"));
}

void tst_CImgProcChoice::eachCameraRunsItsChoice()
{
    const int workers = 2;
    // The lists hold what earlier tests made too; mid() with these sizes later cuts them down to
    // this host's objects.
    const int echoBefore = algorithmControl({}, Echo).value("created").toList().size();
    const int plainBefore = algorithmControl({}, Plain).value("created").toList().size();
    const int fallbackBefore = createdObjects().size();

    CImgProc host;
    host.loadAlgorithm();
    // Stays empty although several cameras in the file name something that cannot run: those are
    // warned about one by one and do not fail the load.
    QCOMPARE(host.loadFailure(), QString());

    const QStringList cameras{QStringLiteral("cam1"), QStringLiteral("cam2"), QStringLiteral("cam3"),
                              QStringLiteral("cam8")};
    // Sized before the threads start, so each worker writes only its own slot and no lock is
    // needed.
    std::vector<qulonglong> threadIds(workers);
    std::vector<std::vector<std::unique_ptr<ztCameraImage>>> buffers(workers);
    // All images are made here, before the workers run. Two workers with three rounds of four
    // cameras give 24 images, and as many deliveries are awaited below.
    for (int worker = 0; worker < workers; ++worker) {
        for (int round = 0; round < 3; ++round) {
            for (const QString& camera : cameras)
                buffers[worker].push_back(makeTestCameraImage(camera, PixelFormat::GRAY8, 8, 4, round));
        }
    }
    // Both threads stay alive until both are done, so their ids differ and the host cannot take
    // one worker for the other.
    runInLiveThreads(workers, [&](int worker) {
        threadIds[worker] = currentThreadAddress();
        for (const std::unique_ptr<ztCameraImage>& buffer : buffers[worker])
            processBuffer(host, buffer.get());
    });
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), workers * 3 * cameras.size(), 10000);

    const QMap<QString, QList<QVariantMap>> byCamera = resultsByCamera();
    // the echo, made with each camera's own file
    for (const auto& expected : {qMakePair(QStringLiteral("cam1"), QStringLiteral("config/echo-a.json")),
                                 qMakePair(QStringLiteral("cam8"), QStringLiteral("config/echo-b.json"))}) {
        const QList<QVariantMap> seen = byCamera.value(expected.first);
        QCOMPARE(seen.size(), workers * 3);
        const QString content = QString::fromUtf8(m_dir->readFile(expected.second));
        for (const QVariantMap& result : seen) {
            // The path must arrive as the station file spells it, relative to the working folder,
            // and the content must be that of this camera's file.
            QCOMPARE(result.value("settingsFile").toString(), expected.second);
            QCOMPARE(result.value("settings").toString(), content);
            QCOMPARE(result.value("madeRecipe").toString(), QString());
        }
    }
    // the other two publish what they see; neither is the echo
    QCOMPARE(byCamera.value("cam2").size(), workers * 3);
    QCOMPARE(byCamera.value("cam3").size(), workers * 3);
    // The checksum entry tells the publishing algorithms from the echo. Which of the two libraries
    // ran is settled further down by the object addresses.
    QVERIFY(byCamera.value("cam2").first().contains("checksum"));
    QVERIFY(byCamera.value("cam3").first().contains("checksum"));

    // one object per worker, library and settings file, made in the worker
    const QVariantList echoCreated = algorithmControl({}, Echo).value("created").toList().mid(echoBefore);
    const QVariantList plainCreated = algorithmControl({}, Plain).value("created").toList().mid(plainBefore);
    const QVariantList fallbackCreated = createdObjects().mid(fallbackBefore);
    // The echo is made once for each of its two settings files in each of two workers, so four
    // times. The plain and the fallback algorithm serve one camera each and are made twice.
    QCOMPARE(echoCreated.size(), workers * 2);
    QCOMPARE(plainCreated.size(), workers);
    QCOMPARE(fallbackCreated.size(), workers);
    for (const QString& camera : cameras) {
        // Six results per camera must come from exactly two objects: a worker keeps its object
        // through all rounds and does not share it with the other worker.
        QSet<qulonglong> objects;
        for (const QVariantMap& result : byCamera.value(camera)) {
            QVERIFY(threadIds[0] == result.value("thread").toULongLong() ||
                    threadIds[1] == result.value("thread").toULongLong());
            objects.insert(result.value("object").toULongLong());
        }
        QCOMPARE(objects.size(), workers);
        // cam1 and cam8 are both looked up among the four echo objects; the other two cameras have
        // a list of their own.
        const QVariantList& made =
            camera == "cam2" ? plainCreated : camera == "cam3" ? fallbackCreated : echoCreated;
        for (const qulonglong object : objects)
            QVERIFY(made.contains(object));
    }

    // each destroyed through the library that made it
    const int echoDeletedBefore = algorithmControl({}, Echo).value("deleted").toList().size();
    const int plainDeletedBefore = algorithmControl({}, Plain).value("deleted").toList().size();
    const int fallbackDeletedBefore = deletedObjects().size();
    host.unloadAlgorithm();
    // Sorted on both sides because the order of destruction is not part of the check. Equal lists
    // mean that no object was left over, deleted twice or given to another library.
    QCOMPARE(sortedAddresses(algorithmControl({}, Echo).value("deleted").toList().mid(echoDeletedBefore)),
             sortedAddresses(echoCreated));
    QCOMPARE(sortedAddresses(algorithmControl({}, Plain).value("deleted").toList().mid(plainDeletedBefore)),
             sortedAddresses(plainCreated));
    QCOMPARE(sortedAddresses(deletedObjects().mid(fallbackDeletedBefore)), sortedAddresses(fallbackCreated));
}

// Each row lists the pieces of text that the camera's warning has to contain, so that a reader of
// the log can tell which file or setting is at fault.
void tst_CImgProcChoice::whatCannotRunIsWarnedAbout_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QStringList>("named");

    // Both the name from the station file and the file name built from it are wanted.
    QTest::newRow("no such library") << QStringLiteral("cam4")
                                     << QStringList{QStringLiteral("vxAlgorithm_absent"),
                                                    QStringLiteral("libvxAlgorithm_absent.so")};
    QTest::newRow("an export missing") << QStringLiteral("cam5")
                                       << QStringList{QStringLiteral("libvxAlgorithm_nodelete.so"),
                                                      QStringLiteral("does not export Algorithm_Delete")};
    QTest::newRow("no settings file") << QStringLiteral("cam6")
                                      << QStringList{QStringLiteral("settings file config/missing.json"),
                                                     QStringLiteral("does not exist")};
    QTest::newRow("settings for a library that takes none")
        << QStringLiteral("cam7")
        << QStringList{QStringLiteral("libvxAlgorithm_plain.so"), QStringLiteral("config/echo-a.json"),
                       QStringLiteral("has no Algorithm_CreateWith")};
    // The value is a path instead of a plain library name, and the warning must quote the key and
    // the value as written.
    QTest::newRow("not an algorithm's name") << QStringLiteral("cam9")
                                             << QStringList{QStringLiteral("\"plugin\""),
                                                            QStringLiteral("\"../lib/libc\"")};
}

void tst_CImgProcChoice::whatCannotRunIsWarnedAbout()
{
    QFETCH(QString, camera);
    QFETCH(QStringList, named);

    // Has to exist before loadAlgorithm, since the warnings are given during the load.
    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    QString warning;
    for (const MessageCapture::Message& message : capture.messages()) {
        // The station file holds several broken choices and all are warned about in one load; the
        // camera in the opening words picks out the right line.
        if (message.type == QtWarningMsg && message.category == "zt.algorithm" &&
            message.text.startsWith(QStringLiteral("Images of camera %1 will not be inspected: ").arg(camera)))
            warning = message.text;
    }
    QVERIFY2(!warning.isEmpty(), qPrintable(camera));
    QVERIFY2(warning.contains(QStringLiteral("./config/algorithms.json")), qPrintable(warning));
    QVERIFY2(warning.endsWith(QStringLiteral(" - CImgProc::loadAlgorithm")), qPrintable(warning));
    for (const QString& part : named)
        QVERIFY2(warning.contains(part), qPrintable(warning));

    // nothing runs for it, and nothing is made
    const int echoCalls = algorithmControl({}, Echo).value("createCalls").toInt();
    const int plainCalls = algorithmControl({}, Plain).value("createCalls").toInt();
    auto buffer = makeTestCameraImage(camera, PixelFormat::GRAY8, 8, 4);
    // A return of 0 means that no algorithm processed the image; in particular the camera does not
    // fall back to vxAlgorithm, which would have published a result.
    QCOMPARE(processBuffer(host, buffer.get()), 0);
    QCOMPARE(algorithmControl({}, Echo).value("createCalls").toInt(), echoCalls);
    QCOMPARE(algorithmControl({}, Plain).value("createCalls").toInt(), plainCalls);
    // while the others do
    auto other = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 4);
    QCOMPARE(processBuffer(host, other.get()), TestAlgorithmProcessed);
    // Waits for all deliveries instead of for a size of 1, so an unwanted result of the broken
    // camera would be seen too.
    QVERIFY(waitForDeliveries());
    QCOMPARE(deliveredResults().size(), 1);
    QCOMPARE(deliveredResults().first().key, QStringLiteral("cam1"));
}

void tst_CImgProcChoice::uninspectedImagesAreCounted()
{
    // a period longer than the test: the counts come at unload
    const std::chrono::milliseconds period(600000);
    MessageCapture capture;
    auto host = std::make_unique<CImgProc>(period);
    host->loadAlgorithm();
    // Drops the warnings of the load, leaving only what is said while images run and at the end.
    capture.clear();
    const int images = 5;
    for (int i = 0; i < images; ++i) {
        // cam1 has a working choice and serves as the control: it must not show up in any count.
        for (const QString& camera : {QStringLiteral("cam4"), QStringLiteral("cam6"), QStringLiteral("cam1")}) {
            auto buffer = makeTestCameraImage(camera, PixelFormat::GRAY8, 8, 4, i);
            processBuffer(*host, buffer.get());
        }
    }
    // within the period nothing more is said than the load's warning
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("not inspected since the last report")), 0);
    // Destroying the host brings out the counts still held back. It lives in a unique_ptr so that
    // this can happen here, while the capture is still listening.
    host.reset();
    // Five images went uninspected for each of the two cameras, so each must be reported once with
    // the number 5, not summed into one line.
    for (const QString& camera : {QStringLiteral("cam4"), QStringLiteral("cam6")})
        QCOMPARE(capture.count(QtWarningMsg,
                               QStringLiteral("Images of camera %1 not inspected since the last report: %2 - "
                                              "CImgProc::IProcessImage")
                                   .arg(camera)
                                   .arg(images)),
                 1);
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("Images of camera cam1 not inspected")), 0);
}

void tst_CImgProcChoice::onlyBrokenChoicesLeaveNothingToRun()
{
    // vxAlgorithm is there for the cameras without a choice: something runs
    {
        // Overwrites the station file from init(); a host reads it in loadAlgorithm, so it must be
        // written before that call.
        QVERIFY(m_dir->writeFile(QStringLiteral("config/algorithms.json"),
                                 R"({"cameras": {"cam4": {"plugin": "vxAlgorithm_absent"}}})"));
        CImgProc host;
        // The list tells the host which cameras there are. cam3 has no entry and runs vxAlgorithm,
        // so one broken choice beside it is not a load failure.
        host.loadAlgorithm({QStringLiteral("cam3"), QStringLiteral("cam4")});
        QCOMPARE(host.loadFailure(), QString());
    }
    // every camera has a choice of its own, and none can run
    {
        QVERIFY(m_dir->writeFile(QStringLiteral("config/algorithms.json"),
                                 R"({"cameras": {"cam4": {"plugin": "vxAlgorithm_echo", "settings": "nowhere.json"}}})"));
        CImgProc host;
        // With cam4 as the only camera, nobody is left to use vxAlgorithm. The load then fails
        // even though that library is present, and the failure text gives the reason of the broken
        // choice.
        host.loadAlgorithm({QStringLiteral("cam4")});
        QVERIFY2(host.loadFailure().contains(QStringLiteral("settings file nowhere.json")),
                 qPrintable(host.loadFailure()));
    }
}

// The event loop of this QCoreApplication carries the deliveries from the workers to the recording
// callback.
QTEST_GUILESS_MAIN(tst_CImgProcChoice)
#include "tst_cimgproc_choice.moc"
