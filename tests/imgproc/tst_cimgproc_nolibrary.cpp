// The algorithm host when there is no vxAlgorithm to load.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "FrontOfLibraryPath.h"
#include "MessageCapture.h"
#include "PluginPlaces.h"
#include "TestCameraImage.h"
#include "UnloadableFile.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Checks how CImgProc behaves when vxAlgorithm cannot be loaded, either because none is found or
// because the file found is refused. initTestCase() prepares the delivery of results and proves
// that the library path is empty of the algorithm, on which the first test rests. Each test then
// makes a host of its own under a MessageCapture, calls loadAlgorithm() and compares both the log
// and loadFailure() with reasons put together by the helpers.
class tst_CImgProcNoLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runsWithoutAlgorithm();
    void unloadableFileRefused_data();
    void unloadableFileRefused();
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
    // Unloading is done twice to show that it can be repeated when nothing was loaded.
    host.unloadAlgorithm();
    host.unloadAlgorithm();

    // Waiting first makes the empty list mean that no result was sent, not that one is still on
    // its way.
    QVERIFY(waitForDeliveries());
    QVERIFY(deliveredResults().isEmpty());
    // the failed load is reported once, not per frame
    QCOMPARE(capture.messages().size(), 1);
}

void tst_CImgProcNoLibrary::unloadableFileRefused_data()
{
    UnloadableFile::addRows();
}

void tst_CImgProcNoLibrary::unloadableFileRefused()
{
    QFETCH(int, kind);

    // on LD_LIBRARY_PATH, refused before the system's loader sees it
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString path = temporary.path() + QStringLiteral("/libvxAlgorithm.so");
    // These reasons are placed unescaped into regular expressions below, so they have to be a
    // pattern, unlike the missing-plugin reasons above, which are compared as plain text.
    const QString reasons = refusedPluginReasons(QStringLiteral("vxAlgorithm"), testProgramFolder(), 1, path,
                                                 UnloadableFile::refusal(UnloadableFile::Kind(kind)));
    // Locals go in reverse order, so the file and the path entry are given up before the temporary
    // folder they refer to.
    const FrontOfLibraryPath front(temporary.path());
    const UnloadableFile file(path, UnloadableFile::Kind(kind), QStringLiteral(ZT_TEST_ALGORITHM_FILE));
    QVERIFY(file.isValid());

    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    // This has to pass before first() is called, which needs a list that is not empty.
    QCOMPARE(capture.messages().size(), 1);
    const QString logged = capture.messages().first().text;
    QVERIFY2(QRegularExpression(QStringLiteral("^Failed to Load dll: vxAlgorithm; ERROR: %1$").arg(reasons)).match(logged).hasMatch(),
             qPrintable(logged));
    QVERIFY2(QRegularExpression(QStringLiteral("^%1$").arg(reasons)).match(host.loadFailure()).hasMatch(),
             qPrintable(host.loadFailure()));
}

QTEST_GUILESS_MAIN(tst_CImgProcNoLibrary)
#include "tst_cimgproc_nolibrary.moc"
