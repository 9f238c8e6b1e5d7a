// zthost as its users run it: a process of its own on a copy of
// examples/demo, with the shipped library and plug-ins, judged by what a user
// gets from it: the exit status, the output, the results file, the snapshots.
#include "DemoCameras.h"
#include "HostProcess.h"
#include "NotifySocket.h"
#include "StationRecords.h"
#include "TempWorkDir.h"
#include "UnloadableFile.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkInterface>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// The one run's folder zthost made in its snapshots folder; empty when not one.
QString runFolderIn(const QString& snapshots)
{
    // The size test decides the result: one folder gives its path, while none or several give an
    // empty string, which callers treat as a failure. After a second run into the same snapshots
    // folder this helper can therefore no longer find the first one, so a caller has to ask
    // between the two runs.
    const QStringList runs = QDir(snapshots).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return runs.size() == 1 ? QDir(snapshots).filePath(runs.first()) : QString();
}

// A reported box counts as "where a defect was injected" this close to it: a
// dark blob pulls the local background down, so the web right beside it can
// read as a small bright spot.
const int HaloPixels = 8;

using DemoCamera = DemoCameras::Camera;

// The example's config/ in dir, with four image workers whatever the machine:
// results of one camera can then come back out of image order (on a small or
// busy machine they do), and zthost must still pair each with its own image.
bool copyDemo(const TempWorkDir& dir)
{
    return DemoCameras::copyInto(dir, 4);
}

// What a finished child process left behind, filled in by runProgram. The tests pass what() as the
// failure message, so that a failed check shows the exit code and both streams together.
struct HostRun
{
    // These defaults describe a run that never happened: no exit code a test asks for matches -1,
    // and exitedWith needs exitedNormally as well. A HostRun that was declared but not yet
    // assigned, as in listsPlugins, therefore cannot pass for a success.
    int exitCode = -1;
    bool exitedNormally = false;
    QString out;
    QString err;

    // Both halves are needed because QProcess gives a meaningful exit code only after a normal
    // exit. A process that crashed or was killed has to fail this check whatever number its
    // exitCode holds.
    bool exitedWith(int code) const { return exitedNormally && exitCode == code; }
    // Returned as 8-bit text because QVERIFY2 takes a const char*. The constData() of the returned
    // temporary is valid only within the full expression that calls it, so use it directly in the
    // check and do not keep the pointer.
    QByteArray what() const { return ("exit " + QString::number(exitCode) + "\nstdout:\n" + out + "\nstderr:\n" + err).toLocal8Bit(); }
};

// program runs with the test plug-in folder pluginDir (below the test
// plug-in root) in front of LD_LIBRARY_PATH, if one is given.
HostRun runProgram(const QString& program, const QStringList& arguments, const QString& pluginDir = QString())
{
    // Starts the program, waits for it to end and collects its streams and exit state. Without a
    // pluginDir the child simply inherits the test's own environment. Tests that must act while
    // the program is still running cannot use this function and drive a QProcess themselves.
    QProcess process;
    if (!pluginDir.isEmpty()) {
        // Starts from the whole system environment, because setProcessEnvironment replaces what
        // the child would inherit instead of adding to it; a fresh object holding one variable
        // would drop PATH and the rest.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The test folder goes first and the inherited search path follows after a colon. For
        // pluginDir "fakegige" the value begins with the test plug-in root, then "/fakegige:", and
        // listsPlugins expects zthost to print exactly that beginning, colon included.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(ZT_TEST_PLUGIN_ROOT "/") + pluginDir
                                                                  + QLatin1Char(':') + environment.value(QStringLiteral("LD_LIBRARY_PATH")));
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    // generous: under the sanitizers the whole chain runs many times slower
    if (!process.waitForFinished(120000)) {
        // After two minutes the child is killed, and the second wait lets QProcess notice its end
        // before the status is read. A killed process reports a crash exit, so exitedWith is false
        // for any code and the test fails with whatever output had arrived.
        process.kill();
        process.waitForFinished();
    }
    // The streams are read only after the end. That does not stall a talkative child, because
    // waitForFinished keeps emptying both pipes into QProcess's buffers while it waits.
    HostRun run;
    run.exitCode = process.exitCode();
    run.exitedNormally = process.exitStatus() == QProcess::NormalExit;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The usual way in for these tests: the zthost program whose path the build supplies, with the
// test's own environment unchanged. Tests that need another plug-in folder in front call
// runProgram instead.
HostRun runHost(const QStringList& arguments)
{
    return runProgram(QStringLiteral(ZTHOST_PROGRAM), arguments);
}

// Files and contents below dir, to tell that nothing was written there.
QMap<QString, QByteArray> snapshotOf(const QString& dir)
{
    // Keyed by path, so comparing two of these maps finds an added, a removed and a changed entry
    // alike. It holds full file contents, which suits the small configuration folders it is used
    // on.
    QMap<QString, QByteArray> files;
    // Folders and hidden entries are listed too; an empty folder or a dot file left behind would
    // otherwise go unnoticed.
    QDirIterator it(dir, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Opening a folder as a file fails, and so the placeholder text is stored for it. The map
        // then records that the folder exists, while its contents appear under their own paths.
        files.insert(it.filePath(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(folder)"));
    }
    return files;
}

// The images and results columns of a camera's row in the summary; -1 when
// there is none.
QPair<qint64, qint64> summaryRow(const QString& out, const QString& key)
{
    // The key is escaped, since it goes into a regular expression, and anchored to the start of a
    // line by the multiline option. A row beginning "area   41   40 " gives the pair 41 and 40;
    // the columns after those two are not looked at.
    const QRegularExpression row(QStringLiteral("^%1\\s+(\\d+)\\s+(\\d+)\\s").arg(QRegularExpression::escape(key)),
                                 QRegularExpression::MultilineOption);
    // The search begins at the summary's heading, so that a status line printed earlier in the run
    // cannot be taken for the camera's row.
    const QRegularExpressionMatch match = row.match(out.mid(out.indexOf(QStringLiteral("Summary after"))));
    if (!match.hasMatch())
        return {-1, -1};
    return {match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

// Whether the box zthost drew around a defect is there: some strongly
// coloured pixel near it, on a web that is all grey.
bool boxedNear(const QImage& image, const VirtualDefect& d)
{
    // Widens the defect's square on each side by a fortieth of the image width plus 8 pixels; an
    // image 160 wide gives 160 / 40 + 8 = 12. Cutting the result to the image's own rectangle
    // keeps the loops below from asking for a pixel outside it when a defect lies at the edge.
    const QRect around = DemoCameras::square(d).adjusted(-image.width() / 40 - 8, -image.width() / 40 - 8,
                                            image.width() / 40 + 8, image.width() / 40 + 8)
                             .intersected(image.rect());
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance between the strongest and the weakest channel measures colour: any grey
            // has 0, whatever its brightness, and pure red has 255. The limit of 100 lets slightly
            // tinted pixels through as grey while a strongly coloured line still counts.
            const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 100)
                return true;
        }
    }
    return false;
}

} // namespace

namespace {
// The plug-in folder of the library zthost loads here, the first place looked in.
QString libraryPluginFolder()
{
    // Worked out from the library's path as text, without looking whether the folder exists: a
    // library at /a/lib/libztCoreCtrl.so gives /a/lib/ztCoreCtrl/plugins. The expected messages
    // about search places and failed loads are built from it, so it must follow the library's own
    // rule.
    return QFileInfo(QStringLiteral(ZT_LIBRARY_FILE)).absolutePath() + QStringLiteral("/ztCoreCtrl/plugins");
}
} // namespace

// Each test slot builds its own TempWorkDir and starts its own process, so the slots share no
// state and can run alone or in any order. A slot with a _data companion runs once per row that
// companion adds, fetching the columns by name. The common pattern is to write a configuration,
// run zthost to its end, then compare exit code, streams and files; slots that signal the process,
// listen to it or change its environment in their own way hold the QProcess themselves.
class tst_zthost : public QObject
{
    Q_OBJECT

private slots:
    void runsTheDemo();
    void stopsAtTheFrameCount();
    void keepsEveryRunsRecords();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void refusesToRun_data();
    void refusesToRun();
    void refusesABadPartsFile_data();
    void refusesABadPartsFile();
    void writesAPartLineBesideTheResults();
    void version_data();
    void version();
    void reportsFailedWrites_data();
    void reportsFailedWrites();
    void refusesAResultsFifo();
    void reportsResultsRemovedDuringTheRun();
    void leavesWholeFilesOnAFullDisk();
    void listsPlugins_data();
    void listsPlugins();
    void listsPluginsPastUnloadable_data();
    void listsPluginsPastUnloadable();
    void checks_data();
    void checks();
    void checksThePartsFile_data();
    void checksThePartsFile();
    void triggersBySoftware_data();
    void triggersBySoftware();
    void writesLostTriggersApart();
    void namesWhyCamerasDidNotRun();
    void namesTheCauseOfACameraThatDidNotOpen();
    void namesAMissingCameraFile();
    void failsWithoutAnAlgorithm_data();
    void failsWithoutAnAlgorithm();
    void tellsTheServiceManager();
    void snapshotsInTheCamerasColours_data();
    void snapshotsInTheCamerasColours();
};

// The broad check of a normal run. The test works out for itself which defects each image number
// of each camera must show, then holds the results file, the summary on stdout and the saved PNGs
// against that and against each other. A result paired with the wrong image shows up as boxes in
// the wrong places.
void tst_zthost::runsTheDemo()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    const QMap<QString, DemoCamera> cameras = DemoCameras::read(dir);
    // A QMap hands out its keys sorted, so this order is fixed whatever the order in the
    // configuration. The same sorted list is compared below with the cameras the station record
    // names, which pins that order too.
    QCOMPARE(cameras.keys(), QStringList({QStringLiteral("area"), QStringLiteral("linescan")}));
    const QString results = dir.path() + QStringLiteral("/out/results.jsonl");
    const QString snapshotFolder = dir.path() + QStringLiteral("/out/snapshots");
    // Used both for the command line and for working out which snapshot names to expect, so
    // changing the interval here keeps the two in step.
    const int every = 10;

    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"), QStringLiteral("4"),
                                 QStringLiteral("--results"), results, QStringLiteral("--snapshots"), snapshotFolder,
                                 QStringLiteral("--snapshot-every"), QString::number(every)});
    QVERIFY2(run.exitedWith(0), run.what().constData());
    for (const QString& key : cameras.keys())
        QVERIFY2(run.out.contains(key + QStringLiteral(": state Running")), run.what().constData());

    // The run's station record, naming the cameras, then every line a
    // result; each camera's numbered 0, 1, 2, ..., each number once, in
    // whatever order they came; every visible injected defect of that image
    // inside a reported box, and every box at an injected defect.
    const QList<QByteArray> records = StationRecords::read(results);
    // The two StationRecords checks give back a description of the first thing wrong, and an empty
    // string when they have nothing to report. That is why the text serves both as the condition
    // and as the failure message.
    QVERIFY2(StationRecords::envelopeProblem(records).isEmpty(), qPrintable(StationRecords::envelopeProblem(records)));
    const QString problems = StationRecords::schemaProblems(records);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    // Has to come before records.first(), which must not be called on an empty list.
    QVERIFY(!records.isEmpty());
    const QJsonObject station = StationRecords::objectOf(records.first());
    // the snapshots in the run's own folder, its start and id
    const QString snapshots = runFolderIn(snapshotFolder);
    // The folder name must end in a hyphen and the run's id, which ties the snapshots to the
    // station record of the same run. If there was not exactly one folder, runFolderIn gave an
    // empty string and the check fails here.
    QVERIFY2(snapshots.endsWith(QLatin1Char('-') + station.value(QStringLiteral("run")).toString()), qPrintable(snapshots));
    QCOMPARE(station.value(QStringLiteral("kind")).toString(), QStringLiteral("station"));
    QCOMPARE(station.value(QStringLiteral("seq")).toInt(), 1);
    QCOMPARE(station.value(QStringLiteral("cameras")).toArray(), QJsonArray::fromStringList(cameras.keys()));
    QMap<QString, QList<qint64>> numbers;
    int injected = 0;
    // The station record at index 0 has been checked above; from index 1 on, each line has to be a
    // result of the same run. Numbers are only collected here, because results may arrive out of
    // order; their completeness is judged after the loop.
    for (const QByteArray& text : records.mid(1)) {
        const QJsonObject line = StationRecords::objectOf(text);
        QCOMPARE(line.value(QStringLiteral("kind")).toString(), QStringLiteral("result"));
        QCOMPARE(line.value(QStringLiteral("run")), station.value(QStringLiteral("run")));
        const QString key = line.value(QStringLiteral("camera")).toString();
        QVERIFY2(cameras.contains(key), text.constData());
        // JSON numbers come out as doubles, hence the cast. The default of -1 matters: with the
        // usual 0 a line without a number would pass for the camera's first image.
        const qint64 number = qint64(line.value(QStringLiteral("number")).toDouble(-1));
        numbers[key].append(number);
        QVERIFY2(line.value(QStringLiteral("latency_ms")).toDouble(-1) >= 0, text.constData());
        QVERIFY2(line.value(QStringLiteral("timestamp")).isString(), text.constData());

        const QJsonObject result = line.value(QStringLiteral("result")).toObject();
        QVERIFY2(result.value(QStringLiteral("verdict")).isString(), text.constData());
        QCOMPARE(line.value(QStringLiteral("verdict")), result.value(QStringLiteral("verdict")));
        // The image number stands in the line itself, in its image object and in the algorithm's
        // image_tag. All three have to agree, since a mismatch would mean that a result was
        // attached to another image.
        QCOMPARE(line.value(QStringLiteral("image")).toObject().value(QStringLiteral("number")).toDouble(-1),
                 double(number));
        QCOMPARE(line.value(QStringLiteral("image")).toObject().value(QStringLiteral("frame")),
                 result.value(QStringLiteral("frame")));
        // what the virtual camera's device told of the image's frames, the
        // line-scan camera's last band too
        const QJsonObject frame = result.value(QStringLiteral("frame")).toObject();
        // An image may be put together from several device frames, the bands. The frame block
        // holds the first frame's device data and, for more than one band, last_device for the
        // last.  With a first frame_id of 5 and 4 bands, the last has to be 5 + 4 - 1 = 8, which
        // also shows that no frame in between was lost.
        const int bands = frame.value(QStringLiteral("bands")).toInt();
        const QJsonObject device = frame.value(QStringLiteral("device")).toObject();
        QVERIFY2(bands >= 1 && device.value(QStringLiteral("frame_id")).toDouble() >= 1
                     && device.contains(QStringLiteral("timestamp_ns"))
                     && frame.value(QStringLiteral("arrival_utc_us")).toDouble() > 0,
                 text.constData());
        if (bands > 1)
            QVERIFY2(frame.value(QStringLiteral("last_device")).toObject().value(QStringLiteral("frame_id")).toDouble()
                         == device.value(QStringLiteral("frame_id")).toDouble() + bands - 1,
                     text.constData());
        // the number is the one zthost tagged the image with
        QVERIFY2(result.value(QStringLiteral("image_tag")).toObject().value(QStringLiteral("number")).toDouble(-1)
                     == number,
                 text.constData());
        // The reported defects become rectangles so that they can be compared with the injected
        // ones in both directions below. The separate defect_count has to equal the length of the
        // list.
        QList<QRect> boxes;
        for (const QJsonValue& entry : result.value(QStringLiteral("defects")).toArray()) {
            const QJsonObject box = entry.toObject();
            boxes.append(QRect(box.value(QStringLiteral("x")).toInt(), box.value(QStringLiteral("y")).toInt(),
                               box.value(QStringLiteral("width")).toInt(), box.value(QStringLiteral("height")).toInt()));
        }
        QCOMPARE(result.value(QStringLiteral("defect_count")).toInt(-1), boxes.size());
        // The expected defects depend only on the camera's settings and the image number, so the
        // test can work them out without seeing the image. This is what makes the number in the
        // line worth checking: a wrong one would give another list.
        const std::vector<VirtualDefect> defects = DemoCameras::visibleDefects(cameras.value(key), number);
        for (const VirtualDefect& d : defects) {
            QVERIFY2(std::any_of(boxes.begin(), boxes.end(), [&d](const QRect& box) { return box.contains(d.x, d.y); }),
                     qPrintable(QStringLiteral("%1 image %2: no box around the defect at %3,%4\n%5")
                                    .arg(key).arg(number).arg(d.x).arg(d.y).arg(QString::fromUtf8(text))));
            // Counts the defects that were looked for and found. It is required to be above zero
            // after the loop, since a run whose images showed no defects would pass the checks
            // without having tested detection.
            ++injected;
        }
        // The other direction: a box must touch some injected defect. The defect's square is
        // widened by HaloPixels first, so a square covering x from 100 to 109 accepts boxes that
        // reach into 92 to 117. An image without expected defects may have no box at all.
        for (const QRect& box : boxes) {
            QVERIFY2(std::any_of(defects.begin(), defects.end(),
                                 [&box](const VirtualDefect& d) {
                                     return DemoCameras::square(d).adjusted(-HaloPixels, -HaloPixels, HaloPixels, HaloPixels).intersects(box);
                                 }),
                     qPrintable(QStringLiteral("%1 image %2: a box where no defect was injected\n%3")
                                    .arg(key).arg(number).arg(QString::fromUtf8(text))));
        }
    }
    QMap<QString, qint64> lines;
    for (const QString& key : cameras.keys()) {
        // Once sorted, the numbers must equal their positions. With 0, 1, 3 the check fails at
        // position 2 because image 2 is missing; with 0, 1, 1 it fails at the same position
        // because image 1 came twice.
        QList<qint64> sorted = numbers.value(key);
        QVERIFY2(!sorted.isEmpty(), qPrintable(key + QStringLiteral(" has no results\n") + run.out));
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < sorted.size(); ++i)
            QVERIFY2(sorted.at(i) == i, qPrintable(QStringLiteral("%1: image %2 missing or twice").arg(key).arg(i)));
        lines.insert(key, sorted.size());
    }
    QVERIFY(injected > 0);

    // The summary counts what the file holds.
    for (const QString& key : cameras.keys()) {
        // The results column must match the lines in the file exactly. The images column may be
        // larger, as an image can be counted without having a result, but it can never be smaller.
        const QPair<qint64, qint64> row = summaryRow(run.out, key);
        QCOMPARE(row.second, lines.value(key));
        QVERIFY2(row.first >= row.second, run.what().constData());
    }

    // One in `every` images of each camera, with a box at each of its defects.
    // A writer that falls behind (a small machine busy with four workers)
    // skips some and says how many.
    const QRegularExpressionMatch skipped =
        QRegularExpression(QStringLiteral("^snapshots: .*, (\\d+) skipped"), QRegularExpression::MultilineOption)
            .match(run.out);
    // Added up over both cameras, because the skipped count on the snapshots line is one number
    // for the whole run.
    int missing = 0;
    for (const QString& key : cameras.keys()) {
        const DemoCamera camera = cameras.value(key);
        QStringList expected;
        // A camera with 23 results should have snapshots of images 0, 10 and 20, and number 10 of
        // the area camera is named "area-000010.png". The numbers are padded to six digits, so
        // sorting by name is also sorting by number.
        for (qint64 number = 0; number < lines.value(key); number += every)
            expected.append(QStringLiteral("%1-%2.png").arg(key).arg(number, 6, 10, QLatin1Char('0')));
        const QStringList saved = QDir(snapshots).entryList({key + QStringLiteral("-*.png")}, QDir::Files, QDir::Name);
        QVERIFY2(!saved.isEmpty(), qPrintable(key + QStringLiteral(" has no snapshot\n") + run.out));
        for (const QString& name : saved) {
            // Each saved name has to be among the expected ones. That makes the saved files a
            // subset of the expected ones, and only then does the difference of the two sizes
            // further down equal the number of snapshots left out.
            QVERIFY2(expected.contains(name), qPrintable(name));
            const QImage image(QDir(snapshots).filePath(name));
            QCOMPARE(image.size(), QSize(camera.width, camera.height));
            // Takes the image number back out of the file name: for "area-000010.png" it skips the
            // 4 letters and the hyphen and reads 6 digits, which gives 10. The defects of that
            // very image are then looked for in the picture.
            const qint64 number = name.mid(key.size() + 1, 6).toLongLong();
            for (const VirtualDefect& d : DemoCameras::visibleDefects(camera, number))
                QVERIFY2(boxedNear(image, d), qPrintable(QStringLiteral("%1: no box at %2,%3").arg(name).arg(d.x).arg(d.y)));
        }
        missing += expected.size() - saved.size();
    }
    // The missing files must be exactly those zthost admits to. Without a skipped count in the
    // output the expected number is 0, so a snapshot lost silently fails the test.
    QCOMPARE(missing, skipped.hasMatch() ? skipped.captured(1).toInt() : 0);
}

// Gives both limits and requires the frame count to win. The time limit is still needed, so that
// the run ends by itself if the frame count were ignored.
void tst_zthost::stopsAtTheFrameCount()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    const QString results = dir.path() + QStringLiteral("/results.jsonl");
    QElapsedTimer clock;
    clock.start();
    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--frames"), QStringLiteral("6"),
                                 QStringLiteral("--seconds"), QStringLiteral("100"), QStringLiteral("--results"), results});
    QVERIFY2(run.exitedWith(0), run.what().constData());
    QVERIFY2(run.out.contains(QStringLiteral("(6 images have results)")), run.what().constData());
    // 90 seconds lies below the 100 given to --seconds, so reaching it means the wrong limit ended
    // the run, yet it leaves a slow machine ample time to produce six results.
    QVERIFY2(clock.elapsed() < 90000, "ran to --seconds instead of --frames");
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // the results that were on their way when it stopped are counted too
    QVERIFY(file.readAll().count('\n') >= 6);
}

// A restart appends a run of its own to the results file, after a line an
// earlier run left cut short; its snapshots go to a folder of their own:
// nothing of the earlier run is changed.
void tst_zthost::keepsEveryRunsRecords()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    // one small camera: two runs, quickly
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"),
                          R"({"devices": {"area": {"id": 1, "type": 100, "width": 160, "height": 120, "format": "GRAY8"}}})"));
    const QString results = dir.path() + QStringLiteral("/out/results.jsonl");
    const QString snapshots = dir.path() + QStringLiteral("/out/snapshots");
    // Both runs get the very same arguments, as a restart would: one results file and one
    // snapshots folder. Whatever keeps the runs apart therefore has to come from zthost itself.
    const QStringList arguments{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--frames"), QStringLiteral("6"),
                                QStringLiteral("--seconds"), QStringLiteral("100"), QStringLiteral("--results"), results,
                                QStringLiteral("--snapshots"), snapshots, QStringLiteral("--snapshot-every"),
                                QStringLiteral("1")};
    const HostRun first = runHost(arguments);
    QVERIFY2(first.exitedWith(0), first.what().constData());
    // Asked for now, while there is exactly one run folder; after the second run the helper would
    // return an empty string.
    const QString firstFolder = runFolderIn(snapshots);
    QVERIFY(!firstFolder.isEmpty());
    // The bytes of the first run's images, kept by file name, so that the end of the test can tell
    // whether the second run rewrote, removed or added anything in that folder.
    QMap<QString, QByteArray> firstImages;
    for (const QString& name : QDir(firstFolder).entryList(QDir::Files)) {
        QFile image(QDir(firstFolder).filePath(name));
        QVERIFY(image.open(QIODevice::ReadOnly));
        firstImages.insert(name, image.readAll());
    }
    QVERIFY(!firstImages.isEmpty());
    // a line the power cut short
    QFile file(results);
    // Adds the start of a record without its closing quote, brace or newline, so the file now ends
    // in the middle of a line. The contents are read back afterwards, with this fragment, as the
    // state the second run must leave alone.
    QVERIFY(file.open(QIODevice::Append));
    QVERIFY(file.write(R"({"schema":1,"kind":"res)") > 0);
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    const HostRun second = runHost(arguments);
    QVERIFY2(second.exitedWith(0), second.what().constData());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    // The old contents have to be there byte for byte, followed by a newline. Without that newline
    // the second run's station record would be glued to the fragment, and a reader would lose
    // both.
    QVERIFY2(after.startsWith(before + '\n'), after.left(300).constData());
    // The fragment is recognised by its ending and set aside, and exactly one line may go that
    // way. The remaining lines of both runs together then have to pass the same checks as a file
    // that was never cut.
    const QList<QByteArray> cut = StationRecords::read(results);
    QList<QByteArray> whole;
    for (const QByteArray& line : cut) {
        if (!line.endsWith("\"kind\":\"res"))
            whole.append(line);
    }
    QCOMPARE(whole.size(), cut.size() - 1);
    QVERIFY2(StationRecords::envelopeProblem(whole).isEmpty(), qPrintable(StationRecords::envelopeProblem(whole)));
    const QString problems = StationRecords::schemaProblems(whole);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    const QList<QByteArray> starts = StationRecords::ofKind(whole, QStringLiteral("station"));
    QCOMPARE(starts.size(), 2);
    // The sequence number starts again at 1 for the new run, so it is unique only together with
    // the run id.
    QCOMPARE(StationRecords::objectOf(starts.at(1)).value("seq").toInt(), 1);
    const QString firstRun = StationRecords::objectOf(starts.at(0)).value("run").toString();
    const QString secondRun = StationRecords::objectOf(starts.at(1)).value("run").toString();
    QVERIFY(firstRun != secondRun);
    // the second run's lines all follow its station record
    QCOMPARE(StationRecords::objectOf(cut.at(cut.indexOf(starts.at(1)) - 1)).isEmpty(), true);
    // From the second station record to the end of the file, each line must carry the second run's
    // id, so no record of the first run may turn up after the restart.
    for (const QByteArray& line : whole.mid(whole.indexOf(starts.at(1))))
        QCOMPARE(StationRecords::objectOf(line).value("run").toString(), secondRun);

    const QStringList runs = QDir(snapshots).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(runs.size(), 2);
    // Each named by its start, to the second, and its id: two runs that
    // start within the same second sort by their ids instead.
    const int firstAt = runs.at(0).endsWith(firstRun) ? 0 : 1;
    // Only text for the failure messages below: both folder names with both run ids, so that a
    // mismatch can be read without the temporary directory, which is gone after the test.
    const QString folders = runs.join(QLatin1Char(' ')) + QStringLiteral(" for runs ") + firstRun + QLatin1Char(' ') + secondRun;
    QVERIFY2(runs.at(firstAt).endsWith(firstRun) && runs.at(1 - firstAt).endsWith(secondRun), qPrintable(folders));
    // The length of the time stamp at the start of a folder name: 8 digits of date, a T, 6 digits
    // of time and a Z make 16. All fields have a fixed width, so comparing these 16 characters as
    // text compares the times; equality is allowed for two starts in one second.
    const int started = int(qstrlen("yyyyMMddTHHmmssZ"));
    QVERIFY2(runs.at(firstAt).left(started) <= runs.at(1 - firstAt).left(started), qPrintable(folders));
    QCOMPARE(QDir(snapshots).filePath(runs.at(firstAt)), firstFolder);
    // The map's keys and the folder listing are both in name order, so the lists can be compared
    // directly. This catches added and removed files; the loop below compares the contents.
    QCOMPARE(QDir(firstFolder).entryList(QDir::Files), QStringList(firstImages.keys()));
    for (auto it = firstImages.cbegin(); it != firstImages.cend(); ++it) {
        QFile image(QDir(firstFolder).filePath(it.key()));
        QVERIFY(image.open(QIODevice::ReadOnly));
        QVERIFY2(image.readAll() == it.value(), qPrintable(it.key()));
    }
}

// The second column is the reason zthost has to print for the signal, so the test can tell that
// this signal ended the run.
void tst_zthost::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("reason");
    QTest::newRow("Ctrl+C") << int(SIGINT) << QStringLiteral("(Ctrl+C)");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("(SIGTERM)");
}

// A signal during the run has to end it like an ordinary stop: exit status 0 and a full summary.
// The process is held here directly because runHost only returns once the program has ended.
void tst_zthost::stopsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, reason);
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    QProcess process;
    process.start(QStringLiteral(ZTHOST_PROGRAM),
                  {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"), QStringLiteral("100")});
    // Collects stdout across many reads. The wait below evaluates its condition again and again,
    // and each read empties QProcess's buffer, so text that was not kept would be lost, and a
    // status line split between two reads would never be recognised.
    QString out;
    // off a terminal zthost prints a status line a second: it is running
    QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromLocal8Bit(process.readAllStandardOutput()))
                                 .contains(QStringLiteral(" s  area Running")),
                             60000);
    // Sent only after the status line shows area as Running; earlier, the signal could arrive
    // before the run had begun, and the results count checked at the end might rightly be zero.
    QVERIFY(HostProcess::signal(process, signalNumber));
    QVERIFY(process.waitForFinished(60000));
    out += QString::fromLocal8Bit(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(out + process.readAllStandardError()));
    // The reason in brackets is what separates a stop by the signal from a run that simply reached
    // its --seconds.
    QVERIFY2(out.contains(QStringLiteral("Summary after")) && out.contains(reason), qPrintable(out));
    QVERIFY2(summaryRow(out, QStringLiteral("area")).second > 0, qPrintable(out));
}

// The rows also pin what the exit codes mean to a caller: 2 when the library cannot be used, 3
// when there is no camera to run, and 1 when the working directory itself is unfit.
void tst_zthost::refusesToRun_data()
{
    QTest::addColumn<bool>("configFolder");
    QTest::addColumn<QByteArray>("cameraJson"); // empty: the example's
    QTest::addColumn<QStringList>("arguments"); // %DIR% stands for the working directory
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString cannotLoad = QStringLiteral("zthost: cannot load the ztCoreCtrl library");
    QTest::newRow("library file missing")
        << true << QByteArray() << QStringList{QStringLiteral("--library"), QStringLiteral("%DIR%/lib/libztCoreCtrl.so")} << 2
        << cannotLoad;
    QTest::newRow("library file no shared object")
        << true << QByteArray() << QStringList{QStringLiteral("--library"), QStringLiteral("%DIR%/config/camera.json")} << 2
        << cannotLoad;
    // This file is a real shared object, so loading it succeeds and the refusal comes one step
    // later, when the entry point is looked up. The message therefore names the missing export
    // instead of a failed load.
    QTest::newRow("library without the exports")
        << true << QByteArray() << QStringList{QStringLiteral("--library"), QStringLiteral(ZT_PLUGIN_WITHOUT_CORE_EXPORTS)}
        << 2 << QStringLiteral("does not export Lib_CoreCtrl_Init");
    // A type for which there is no plug-in leaves its camera Uninitialized. As it is the only
    // camera here the whole run is refused; namesWhyCamerasDidNotRun has the same type beside a
    // working camera and gets another exit code.
    QTest::newRow("unknown camera type")
        << true << QByteArray(R"({"devices": {"mystery": {"id": 1, "type": 990}}})") << QStringList() << 3
        << QStringLiteral("zthost: no camera reached Running: mystery (type 990) is Uninitialized");
    QTest::newRow("no camera configured")
        << true << QByteArray(R"({"devices": {}})") << QStringList() << 3 << QStringLiteral("configures no camera");
    // the cause, not only its consequence
    QTest::newRow("camera.json does not parse")
        << true << QByteArray("{\"devices\": {\"area\": {\"id\": 1,}\n}}") << QStringList() << 3
        << QStringLiteral("/config/camera.json configures no camera; the first problem reading the configuration: "
                          "./config/camera.json: is not valid JSON: object is missing after a comma at line 1, column 31; no camera read");
    QTest::newRow("no config folder")
        << false << QByteArray() << QStringList() << 1 << QStringLiteral("has no config/ folder");
}

// The run must end with the row's code and message and print no summary. --seconds is 100, so a
// zthost that started to run after all would go on for that long and then exit with a code or
// output the checks reject.
void tst_zthost::refusesToRun()
{
    QFETCH(bool, configFolder);
    QFETCH(QByteArray, cameraJson);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    TempWorkDir dir(configFolder);
    // The demo is copied first and its camera.json overwritten afterwards; in the other order the
    // copy could undo the row's file. With configFolder false nothing is copied, because the
    // missing folder is what that row tests.
    if (configFolder) {
        QVERIFY(copyDemo(dir));
        if (!cameraJson.isEmpty())
            QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), cameraJson));
    }
    // The rows are built before any working directory exists, so they carry a placeholder that is
    // filled in here, once the path is known.
    arguments.replaceInStrings(QStringLiteral("%DIR%"), dir.path());
    const HostRun run = runHost(QStringList{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                                            QStringLiteral("100")}
                                + arguments);
    QVERIFY2(run.exitedWith(exitCode), run.what().constData());
    QVERIFY2(run.err.contains(message), run.what().constData());
    QVERIFY2(!run.out.contains(QStringLiteral("Summary after")), run.what().constData());
}

// A row lists several messages because zthost is expected to say two things: what is wrong inside
// the parts file, and then the consequence, which points back with "(above)".
void tst_zthost::refusesABadPartsFile_data()
{
    QTest::addColumn<QByteArray>("partsJson"); // written to config/parts.json
    QTest::addColumn<QStringList>("arguments"); // %DIR% stands for the working directory
    QTest::addColumn<QStringList>("messages");

    const QString notRead = QStringLiteral("config/parts.json does not read as a parts file (above)");
    QTest::newRow("not JSON") << QByteArray("{\"parts\": [") << QStringList()
                              << QStringList{QStringLiteral("config/parts.json: is not valid JSON"), notRead};
    QTest::newRow("a bad key")
        << QByteArray(R"({"parts": {"cameras": ["area"], "match": "trigge"}})") << QStringList()
        << QStringList{QStringLiteral("config/parts.json: parts \"match\": must be \"trigger\", \"frame_id\" or \"time\", "
                                      "found the text \"trigge\" - PartsFile"),
                       notRead};
    // The file is valid and only the name is unknown. The configured camera "linescan" is close to
    // the misspelt "lniescan", so the message has to suggest it; the similar row of
    // checksThePartsFile uses "front", which resembles no camera, and expects no suggestion.
    QTest::newRow("a camera not configured")
        << QByteArray(R"({"parts": {"name": "web", "cameras": ["area", "lniescan"]}})") << QStringList()
        << QStringList{QStringLiteral("config/parts.json: part \"web\": camera \"lniescan\" is not configured in "
                                      "config/camera.json; did you mean \"linescan\"? - PartsFile"),
                       QStringLiteral("config/parts.json names cameras that are not configured (above)")};
    // Writes no config/parts.json and points --parts at a file that does not exist. A parts file
    // that was asked for by name must be an error when missing, whereas the other tests here run
    // without one and without complaint.
    QTest::newRow("--parts of no file")
        << QByteArray() << QStringList{QStringLiteral("--parts"), QStringLiteral("%DIR%/elsewhere.json")}
        << QStringList{QStringLiteral("elsewhere.json: cannot be read (no such file) - PartsFile")};
}

// Like refusesToRun, but with one exit code for all rows: a parts file that cannot be used stops
// zthost with 1 before a run, although the cameras themselves are fine. All messages of the row
// must be on stderr.
void tst_zthost::refusesABadPartsFile()
{
    QFETCH(QByteArray, partsJson);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, messages);

    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    if (!partsJson.isEmpty())
        QVERIFY(dir.writeFile(QStringLiteral("config/parts.json"), partsJson));
    arguments.replaceInStrings(QStringLiteral("%DIR%"), dir.path());
    const HostRun run = runHost(QStringList{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                                            QStringLiteral("100")}
                                + arguments);
    QVERIFY2(run.exitedWith(1), run.what().constData());
    for (const QString& message : messages)
        QVERIFY2(run.err.contains(message), run.what().constData());
    QVERIFY2(!run.out.contains(QStringLiteral("Summary after")), run.what().constData());
}

// Three free-running virtual cameras at one rate, their images matched into
// parts by the device's frame id: one part line per frame id in the results
// file, after the image lines it was made of.
void tst_zthost::writesAPartLineBesideTheResults()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), R"({"devices": {
        "top": {"id": 1, "type": 100, "width": 160, "height": 120, "format": "GRAY8", "camera_file": "config/eye.json"},
        "side": {"id": 2, "type": 100, "width": 160, "height": 120, "format": "GRAY8", "camera_file": "config/eye.json"},
        "bottom": {"id": 3, "type": 100, "width": 160, "height": 120, "format": "GRAY8", "camera_file": "config/eye.json"}}})"));
    QVERIFY(dir.writeFile(QStringLiteral("config/eye.json"), R"({"fps": 50})"));
    // Matching by frame_id needs cameras that count alike. The three share one camera file and so
    // one rate, and images with the same device frame id then belong to one tray.
    QVERIFY(dir.writeFile(QStringLiteral("config/parts.json"),
                          R"({"parts": {"name": "tray", "cameras": ["top", "side", "bottom"], "match": "frame_id"}})"));
    const QString results = dir.path() + QStringLiteral("/results.jsonl");
    // 150 images spread evenly over three cameras would make 50 parts. The check further down asks
    // for at least 40, which leaves room for cameras that are not quite level when the run stops.
    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--frames"), QStringLiteral("150"),
                                 QStringLiteral("--seconds"), QStringLiteral("100"), QStringLiteral("--results"), results});
    QVERIFY2(run.exitedWith(0), run.what().constData());
    QVERIFY2(run.out.contains(QStringLiteral("parts: ") + dir.path() + QStringLiteral("/config/parts.json")),
             run.what().constData());
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Filled line by line as the file is read, so at any moment it holds only the images written
    // above the current line. The order check on part lines depends on this.
    QMap<QString, QSet<qint64>> imageIds; // frame ids of each camera's results so far
    QMap<qint64, QJsonObject> parts;     // by frame id
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString kind = object.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("station"))
            continue;
        if (kind == QLatin1String("result")) {
            const QJsonObject frame = object.value("result").toObject().value("frame").toObject();
            imageIds[object.value("camera").toString()].insert(qint64(frame.value("device").toObject().value("frame_id").toDouble()));
            continue;
        }
        // Station and result lines have been dealt with above, so whatever is left has to be a
        // part; any other kind of record fails here.
        QCOMPARE(kind, QStringLiteral("part"));
        const QJsonObject& part = object;
        // The part member is the id as text, whether the id itself is a string or a number: an id
        // of 7 has to appear as "7".
        QCOMPARE(part.value("part").toString(), part.value("id").isString() ? part.value("id").toString()
                                                                            : QString::number(part.value("id").toInt()));
        QVERIFY2(!part.value("verdict").toString().isEmpty(), line.constData());
        const qint64 key = qint64(part.value("key").toDouble());
        // One part per frame id. A second line with the same key would mean that images of one
        // tray were split over two parts, and the map would silently keep just the later one.
        QVERIFY2(!parts.contains(key), line.constData());
        parts.insert(key, part);
        // made of results written before it
        if (part.value("complete").toBool()) {
            // Looks the key up among the ids read so far. A part line written before one of its
            // own images fails even if that image follows later, so a reader of the file can rely
            // on having seen the images when the part arrives.
            for (const char* camera : {"top", "side", "bottom"})
                QVERIFY2(imageIds.value(QString::fromLatin1(camera)).contains(key), line.constData());
        }
    }
    QVERIFY2(parts.size() >= 40, run.what().constData());
    const QString problems = StationRecords::schemaProblems(StationRecords::read(results));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    // every frame id of every camera in one part, and every part whole but
    // those the stop cut short
    qint64 lastWhole = INT64_MAX;
    // Takes each camera's highest frame id and keeps the lowest of them. With top at 51, side at
    // 50 and bottom at 49 the result is 49: beyond that, at least one camera delivered nothing,
    // and a part cannot be whole.
    for (const QSet<qint64>& ids : imageIds)
        lastWhole = std::min(lastWhole, *std::max_element(ids.begin(), ids.end()));
    // No image may go missing on its way into parts. Incomplete parts count here as well, since an
    // image whose partners never came still has to be reported in one.
    for (auto it = imageIds.cbegin(); it != imageIds.cend(); ++it) {
        for (const qint64 id : it.value())
            QVERIFY2(parts.contains(id), qPrintable(QStringLiteral("%1 frame %2 in no part").arg(it.key()).arg(id)));
    }
    for (const QJsonObject& part : parts) {
        // Leaves out the last few frame ids before the stop as well. With lastWhole at 49, keys
        // above 45 are not judged, and each part up to 45 has to be complete and hold all three
        // cameras.
        if (part.value("key").toDouble() > lastWhole - 4)
            continue;
        QVERIFY2(part.value("complete").toBool(), QJsonDocument(part).toJson().constData());
        QCOMPARE(part.value("name").toString(), QStringLiteral("tray"));
        QCOMPARE(part.value("cameras").toObject().size(), 3);
    }
    QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("parts \"tray\" \\(cameras top side bottom, match frame_id\\): \\d+, \\d+ complete"))),
             run.what().constData());
}

// The out column is compared in full, so --version must print these lines and nothing else. In the
// second row zthost still prints its own version before it fails on the library, so the first line
// is useful even on a broken installation.
void tst_zthost::version_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString zthost = QStringLiteral("zthost " ZT_VERSION "\n");
    // cleanPath removes detours such as "a/../b" from the path the build supplied, since zthost
    // prints the resolved form.
    QTest::newRow("the library it finds")
        << QStringList{QStringLiteral("--version")} << 0
        << zthost + QStringLiteral("ztCoreCtrl " ZT_VERSION " (%1)\n").arg(QDir::cleanPath(QStringLiteral(ZT_LIBRARY_FILE)))
        << QString();
    QTest::newRow("no library")
        << QStringList{QStringLiteral("--version"), QStringLiteral("--library"), QStringLiteral("/nonexistent/libztCoreCtrl.so")}
        << 2 << zthost << QStringLiteral("zthost: cannot load the ztCoreCtrl library. Tried:\n  Cannot load library /nonexistent/");
}

void tst_zthost::version()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const HostRun run = runHost(arguments);
    QVERIFY2(run.exitedWith(exitCode), run.what().constData());
    QCOMPARE(run.out, out);
    // An empty err column means that stderr has to stay empty. Otherwise only the beginning is
    // compared, because what follows it is the system loader's own wording.
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), run.what().constData());
}

void tst_zthost::reportsFailedWrites_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("path"); // %DIR% stands for the working directory
    QTest::addColumn<QString>("message"); // a regular expression for zthost's message
    QTest::addColumn<QString>("report"); // a regular expression for zthost's line about the output

    // A full disk: /dev/full takes the file open, then fails every write.
    QTest::newRow("results on a full disk")
        << QStringLiteral("--results") << QStringLiteral("/dev/full")
        << QRegularExpression::escape(QStringLiteral(
               "zthost: cannot write the results to /dev/full: No space left on device; no more results are written"))
        << QStringLiteral("^results: /dev/full \\(0 lines; [1-9]\\d* results not written: No space left on device\\)$");
    // A snapshots folder so deep that the run's folder can be made in it,
    // but no file's name fits beside: no write can make them, whoever runs
    // the test (%DEEP% stands for it).
    QTest::newRow("a snapshot that cannot be written")
        << QStringLiteral("--snapshots") << QStringLiteral("%DEEP%")
        << QStringLiteral("zthost: [1-9]\\d* snapshots could not be written; the first: %DEEP%/[^/]+/[a-z]+-0000\\d\\d\\.png: "
                          "File name too long")
        << QStringLiteral("^snapshots: .* \\(0 PNG files, .*; [1-9]\\d* could not be written\\)$");
}

// A run whose output could not be written has to exit with 4, say why on stderr and account for
// the losses in the closing report on stdout. The cameras do run normally here, and only the
// option and path of the row differ.
void tst_zthost::reportsFailedWrites()
{
    QFETCH(QString, option);
    QFETCH(QString, path);
    QFETCH(QString, message);
    QFETCH(QString, report);

    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    // the run's folder is "20270102T031200Z-" and a UUID; a path the system
    // takes is at most PATH_MAX - 1 long
    const int deepest = PATH_MAX - 1 - int(sizeof("/20270102T031200Z-3f0c8a52-7a51-4b8e-9a55-0e8cf0d1b6a4")) - 4;
    // With a PATH_MAX of 4096, the run folder's name takes 54 characters, its sizeof is 55, and
    // deepest becomes 4095 - 55 - 4 = 4036. The loop adds folders of at most 200 characters, well
    // under the usual limit of 255 for one name, and ends at 4036 or one less. The run folder then
    // reaches about 4090, which fits, and a PNG in it 4106, which does not.
    QString deep = dir.path() + QStringLiteral("/snapshots");
    while (deep.size() + 2 <= deepest)
        deep += QLatin1Char('/') + QString(std::min(200, deepest - int(deep.size()) - 1), QLatin1Char('d'));
    // Made before zthost starts, so that its only difficulty is the length of the PNG names and
    // not a missing folder above them.
    QVERIFY(QDir().mkpath(deep));
    // the folder made, not a PNG's name: "/area-000000.png" is 16 more
    QVERIFY(deep.size() + 54 < PATH_MAX && deep.size() + 54 + 16 >= PATH_MAX);
    path.replace(QStringLiteral("%DIR%"), dir.path());
    path.replace(QStringLiteral("%DEEP%"), deep);
    // The message is a regular expression and the path is plain text, so the path is escaped; a
    // dot in it would otherwise match any character. The path column is an argument and takes the
    // text as it is.
    message.replace(QStringLiteral("%DIR%"), QRegularExpression::escape(dir.path()));
    message.replace(QStringLiteral("%DEEP%"), QRegularExpression::escape(deep));
    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--frames"), QStringLiteral("6"),
                                 QStringLiteral("--seconds"), QStringLiteral("100"), QStringLiteral("--snapshot-every"),
                                 QStringLiteral("1"), option, path});
    QVERIFY2(run.exitedWith(4), run.what().constData());
    QVERIFY2(run.err.contains(QRegularExpression(message)), run.what().constData());
    QVERIFY2(run.out.contains(QRegularExpression(report, QRegularExpression::MultilineOption)), run.what().constData());
}

// A FIFO's open waits for a reader that may never come: refused at once,
// before any camera starts, and no summary.
void tst_zthost::refusesAResultsFifo()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    const QString fifo = dir.path() + QStringLiteral("/results.fifo");
    // encodeName gives the name in the file system's encoding, which the C call expects. A failure
    // to make the FIFO fails the test here, so the refusal is never checked against a path that
    // does not exist.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Nothing ever opens the reading end. If zthost opened the FIFO for writing it would block,
    // runProgram would kill it after its time limit, and the check of the exit code would fail.
    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"), QStringLiteral("100"),
                                 QStringLiteral("--results"), fifo});
    QVERIFY2(run.exitedWith(1), run.what().constData());
    QVERIFY2(run.err.contains(QStringLiteral("zthost: cannot write %1: it is a FIFO, not a regular file").arg(fifo)),
             run.what().constData());
    QVERIFY2(!run.out.contains(QStringLiteral("state Running")), run.what().constData());
}

// The lines written into a file that is no longer there are lost: none is
// counted as written, the reason is given, and the run fails.
void tst_zthost::reportsResultsRemovedDuringTheRun()
{
    // On Linux a process can go on writing to a file that has been deleted while open, and each
    // write succeeds. zthost therefore cannot learn of the loss from a write error and has to
    // notice that the path no longer leads to its file.
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    const QString folder = dir.path() + QStringLiteral("/out");
    const QString results = folder + QStringLiteral("/results.jsonl");
    QProcess process;
    process.start(QStringLiteral(ZTHOST_PROGRAM), {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                                                   QStringLiteral("100"), QStringLiteral("--results"), results});
    // Gathers the output across repeated reads, as in stopsCleanlyOnSignal. The wait asks for a
    // Running line and a results file that is not empty, so the deletion takes away lines that had
    // already been written.
    QString out;
    // some results are in the file
    QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromLocal8Bit(process.readAllStandardOutput()))
                                     .contains(QStringLiteral(" s  area Running"))
                                 && QFileInfo(results).size() > 0,
                             60000);
    QVERIFY(QDir(folder).removeRecursively());
    // The signal ends the run in the ordinary way, so the exit code of 4 checked below can come
    // only from the lost results and not from the manner of the stop.
    QVERIFY(HostProcess::signal(process, SIGTERM));
    QVERIFY(process.waitForFinished(60000));
    out += QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString what = out + QStringLiteral("\nstderr:\n") + QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 4, qPrintable(what));
    // The count must be 0 lines although some were written before the folder went: nothing of them
    // is left for the user. The not-written count must be at least 1, which the pattern asks for
    // with a first digit from 1 to 9.
    const QRegularExpression report(QStringLiteral("^results: %1 \\(0 lines; [1-9]\\d* results not written: the file "
                                                   "was removed or replaced during the run\\)$")
                                        .arg(QRegularExpression::escape(results)),
                                    QRegularExpression::MultilineOption);
    QVERIFY2(report.match(out).hasMatch(), qPrintable(what));
}

// A disk that fills during the run, a small tmpfs of a mount namespace of
// the run's own: the results file ends on a whole line and holds the lines
// the summary says, every snapshot left is a whole PNG and no temporary file
// stays, and the disk's own reason is given.
void tst_zthost::leavesWholeFilesOnAFullDisk()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    // small images, so that some snapshots fit before the disk is full
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"),
                          R"({"devices": {"area": {"id": 1, "type": 100, "width": 160, "height": 120, "format": "GRAY8"}}})"));
    const QString disk = dir.path() + QStringLiteral("/disk");
    const QString kept = dir.path() + QStringLiteral("/kept");
    // disk is the mount point inside the namespace, and kept is an ordinary folder that receives
    // the copy. Outside the namespace disk stays an empty folder, so the checks below read from
    // kept.
    QVERIFY(QDir().mkpath(disk) && QDir().mkpath(kept));
    // the tmpfs goes with the namespace: what zthost left is copied out
    const QString script = QStringLiteral("mount -t tmpfs -o size=48k zttest \"$DISK\" || exit 99; \"$@\"; status=$?; "
                                          "cp -a \"$DISK/.\" \"$KEPT/\" || exit 98; exit $status");
    // The script keeps zthost's exit status across the copy and returns it. Codes 99 for a failed
    // mount and 98 for a failed copy are its own, so they can be told apart from what zthost
    // returns.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The two paths reach the script through the environment instead of being pasted into its
    // text, so spaces or quotes in a temporary path cannot change what the shell runs.
    environment.insert(QStringLiteral("DISK"), disk);
    environment.insert(QStringLiteral("KEPT"), kept);
    process.setProcessEnvironment(environment);
    // The second "sh" becomes the script's $0, so "$@" starts with the zthost program and carries
    // its arguments unchanged. Without that extra word the program's path would be taken for $0
    // and the shell would try to run "--workdir".
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                   QStringLiteral(ZTHOST_PROGRAM), QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                   QStringLiteral("4"), QStringLiteral("--results"), disk + QStringLiteral("/results.jsonl"),
                   QStringLiteral("--snapshots"), disk + QStringLiteral("/snapshots"), QStringLiteral("--snapshot-every"),
                   QStringLiteral("1")});
    QVERIFY(process.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QString what = QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(process.exitCode()).arg(out, err);
    // Making a mount namespace needs rights that not every machine gives. Only a message from
    // unshare itself or the script's 99 skips the test; any other failure counts against zthost.
    if (err.startsWith(QLatin1String("unshare:")) || process.exitCode() == 99)
        QSKIP(qPrintable(QStringLiteral("no tmpfs of a mount namespace of its own here: ") + err.trimmed()));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 4, qPrintable(what));

    QFile file(kept + QStringLiteral("/results.jsonl"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // On a full disk a write can stop part of the way through a line. A file ending in a newline,
    // with each line parsing as an object, shows that such a remainder was not left behind.
    QVERIFY2(!text.isEmpty() && text.endsWith('\n'), text.right(200).constData());
    // The last newline is cut off before the split, as it would otherwise yield an empty extra
    // entry: "a\nb\n" becomes "a\nb" and gives 2 lines. The count can then be compared directly
    // with the number in the report.
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    for (const QByteArray& line : lines) {
        QJsonParseError error;
        QVERIFY2(QJsonDocument::fromJson(line, &error).isObject(), line.constData());
    }
    const QRegularExpression report(QStringLiteral("^results: .* \\((\\d+) lines; [1-9]\\d* results not written: No space "
                                                   "left on device\\)$"),
                                    QRegularExpression::MultilineOption);
    const QRegularExpressionMatch reported = report.match(out);
    QVERIFY2(reported.hasMatch(), qPrintable(what));
    QCOMPARE(reported.captured(1).toInt(), lines.size());

    QVERIFY2(err.contains(QRegularExpression(QStringLiteral("zthost: [1-9]\\d* snapshots could not be written; the "
                                                            "first: \\S+\\.png: No space left on device"))),
             qPrintable(what));
    const QString runFolder = runFolderIn(kept + QStringLiteral("/snapshots"));
    QVERIFY(!runFolder.isEmpty());
    // Hidden files are listed as well, because a temporary file with a leading dot would otherwise
    // escape the check that only PNG files stay.
    const QStringList left = QDir(runFolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : left) {
        QVERIFY2(name.endsWith(QLatin1String(".png")), qPrintable(name));
        // A file that QImage cannot load gives a null image of size 0 by 0, so comparing the size
        // checks both that the file can be read and that it has the camera's dimensions.
        const QImage image(runFolder + QLatin1Char('/') + name);
        QVERIFY2(image.size() == QSize(160, 120), qPrintable(name));
    }
    const QRegularExpressionMatch saved =
        QRegularExpression(QStringLiteral("^snapshots: .* \\((\\d+) PNG files"), QRegularExpression::MultilineOption)
            .match(out);
    QVERIFY2(saved.hasMatch(), qPrintable(what));
    // The number of PNG files in the report must be the number really on the disk, so a snapshot
    // that failed half-way may be neither counted nor left lying there.
    QCOMPARE(saved.captured(1).toInt(), left.size());
}

void tst_zthost::listsPlugins_data()
{
    QTest::addColumn<bool>("inPrivateNetwork"); // run under unshare -n
    QTest::addColumn<bool>("needsNetwork");     // only where there is more than loopback
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pluginDir");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines"); // each a line of the output, as it starts
    QTest::addColumn<QString>("absent");

    const QString shipped = QStringLiteral(ZT_SHIPPED_PLUGIN_DIR);
    const QString gige = QStringLiteral(ZT_TEST_PLUGIN_ROOT "/fakegige/libvxCam_120.so");
    // Lines the three GigE rows have in common; whether the GigE device is listed is what sets
    // those rows apart. The last entry names the search places in order: the library's own plug-in
    // folder, then LD_LIBRARY_PATH starting with the folder runProgram put in front.
    const QStringList common{
        QStringLiteral("vxCam_100: types 100 to 109, %1/libvxCam_100.so, both exports").arg(shipped),
        QStringLiteral("  devices: virtual-0, virtual-1, virtual-2, virtual-3"),
        QStringLiteral("vxCam_120: types 120 to 129, %1, both exports").arg(gige),
        QStringLiteral("algorithm: vxAlgorithm, %1/libvxAlgorithm.so, both exports").arg(shipped),
        QStringLiteral("looked in: %2, LD_LIBRARY_PATH (%1/fakegige:")
            .arg(QStringLiteral(ZT_TEST_PLUGIN_ROOT), libraryPluginFolder()),
    };
    // The device the GigE plug-in in the test folder reports. It serves as a required line where
    // discovery may happen and as the forbidden text where it may not.
    const QString listed = QStringLiteral("  devices: tiny-0");
    const QStringList list{QStringLiteral("--list-plugins")};
    QTest::newRow("GigE not listed on this machine's network")
        << false << true << list << "fakegige" << 0
        << common + QStringList{QStringLiteral("  devices: not listed, since GigE discovery broadcasts on every network interface")}
        << listed;
    QTest::newRow("GigE listed with --allow-discovery")
        << false << false << list + QStringList{QStringLiteral("--allow-discovery")} << "fakegige" << 0 << common + QStringList{listed}
        << QStringLiteral("not listed");
    QTest::newRow("GigE listed in a private network namespace")
        << true << false << list << "fakegige" << 0 << common + QStringList{listed} << QStringLiteral("not listed");
    // A plug-in that loads but lacks one of its two exports is a problem, hence exit code 5. The
    // line must name the missing export, and the absent column makes sure that the same file is
    // not also reported with both.
    QTest::newRow("a plug-in without Camera_Delete")
        << false << false << list << "badcam" << 5
        << QStringList{QStringLiteral("vxCam_260: types 260 to 269, %1/badcam/libvxCam_260.so, loads, but does not export Camera_Delete")
                           .arg(QStringLiteral(ZT_TEST_PLUGIN_ROOT))}
        << QStringLiteral("vxCam_260: types 260 to 269, %1/badcam/libvxCam_260.so, both");
}

// Runs the listing with a test plug-in folder in front, then looks for the required lines and for
// one text that must not appear. Whether discovery is expected depends on the network the test
// finds itself in, so that is worked out first.
void tst_zthost::listsPlugins()
{
    QFETCH(bool, inPrivateNetwork);
    QFETCH(bool, needsNetwork);
    QFETCH(QStringList, arguments);
    QFETCH(QString, pluginDir);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QFETCH(QString, absent);

    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // True when there is no interface but loopback, which is also how things look after unshare
    // -n. The row that expects GigE discovery to be held back needs a real network, so it is
    // skipped there.
    const bool alreadyPrivate = std::all_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& i) {
        return i.flags().testFlag(QNetworkInterface::IsLoopBack);
    });
    if (alreadyPrivate && needsNetwork)
        QSKIP("the test runs in a network namespace with nothing but loopback");
    HostRun run;
    if (inPrivateNetwork) {
        run = runProgram(QStringLiteral("unshare"), QStringList{QStringLiteral("-n"), QStringLiteral(ZTHOST_PROGRAM)} + arguments,
                         pluginDir);
        // unshare reports its own failure with its name in front. Only that skips the row, so an
        // error printed by zthost inside the namespace still fails the test.
        if (run.err.startsWith(QLatin1String("unshare:")))
            QSKIP(qPrintable(QStringLiteral("no private network namespace here: ") + run.err.trimmed()));
    } else {
        run = runProgram(QStringLiteral(ZTHOST_PROGRAM), arguments, pluginDir);
    }
    QVERIFY2(run.exitedWith(exitCode), run.what().constData());
    const QStringList output = run.out.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Compared by the start of the line, because some lines go on with text that depends on
        // the machine, such as the rest of LD_LIBRARY_PATH.
        QVERIFY2(std::any_of(output.begin(), output.end(), [&line](const QString& l) { return l.startsWith(line); }),
                 qPrintable(QStringLiteral("no line \"%1\"\n").arg(line) + QString::fromLocal8Bit(run.what())));
    }
    QVERIFY2(!run.out.contains(absent), run.what().constData());
}

void tst_zthost::listsPluginsPastUnloadable_data()
{
    UnloadableFile::addRows();
}

// The bad file has the same name as a good plug-in that comes later in the search. The listing has
// to finish with exit code 0, use the good one and give the reason for passing over the other.
void tst_zthost::listsPluginsPastUnloadable()
{
    QFETCH(int, kind);

    // In front of the shipped virtual camera on LD_LIBRARY_PATH: passed over
    // and named, as the library does, never loaded (a FIFO would hang the
    // listing, a truncated file kill it).
    QTemporaryDir front(QStringLiteral(ZT_TEST_PLUGIN_ROOT "/unloadable-XXXXXX"));
    // The folder lies below the test plug-in root because runProgram accepts only a path relative
    // to it. QTemporaryDir fills in the XXXXXX and removes the folder when the test ends.
    QVERIFY(front.isValid());
    const QString shipped = QStringLiteral(ZT_SHIPPED_PLUGIN_DIR "/libvxCam_100.so");
    const QString path = front.path() + QStringLiteral("/libvxCam_100.so");
    // This object has to stay in scope until zthost has finished, as it stands for the bad file at
    // path. The shipped plug-in is handed to it along with the kind taken from the row.
    const UnloadableFile file(path, UnloadableFile::Kind(kind), shipped);
    QVERIFY(file.isValid());

    const HostRun run = runProgram(QStringLiteral(ZTHOST_PROGRAM), {QStringLiteral("--list-plugins")},
                                   QDir(QStringLiteral(ZT_TEST_PLUGIN_ROOT)).relativeFilePath(front.path()));
    QVERIFY2(run.exitedWith(0), run.what().constData());
    const QStringList output = run.out.split(QLatin1Char('\n'));
    // The path is escaped but the refusal text is not, since it is itself a pattern. The anchors
    // at both ends make sure that the line says nothing beyond this.
    const QRegularExpression notUsed(QStringLiteral("^  not used: %1 \\(refused: %2\\)$")
                                         .arg(QRegularExpression::escape(path), UnloadableFile::refusal(UnloadableFile::Kind(kind))));
    // Here the whole line must be equal, unlike the search by line start in listsPlugins. It shows
    // that the shipped file was chosen although another of the same name stood in front of it.
    QVERIFY2(output.contains(QStringLiteral("vxCam_100: types 100 to 109, %1, both exports").arg(shipped)), run.what().constData());
    QVERIFY2(std::any_of(output.begin(), output.end(), [&notUsed](const QString& l) { return notUsed.match(l).hasMatch(); }),
             run.what().constData());
}

// Exit code 5 goes with at least one problem and 0 with none. The closing line counts all problems
// and says how many of them were warnings, so the rows fix both numbers.
void tst_zthost::checks_data()
{
    QTest::addColumn<QByteArray>("cameraJson");    // empty: the example's
    QTest::addColumn<QByteArray>("algorithmJson"); // empty: the example's
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out"); // lines on stdout, as they start
    QTest::addColumn<QStringList>("err"); // lines on stderr, as they start

    const QString area = QStringLiteral("camera area (type 100) would load " ZT_SHIPPED_PLUGIN_DIR "/libvxCam_100.so");
    const QString algorithm = QStringLiteral("algorithm: vxAlgorithm, " ZT_SHIPPED_PLUGIN_DIR "/libvxAlgorithm.so, both exports");
    QTest::newRow("the demo") << QByteArray() << QByteArray() << 0
                              << QStringList{area, QStringLiteral("camera linescan (type 100) would load "), algorithm,
                                             QStringLiteral("cameras not opened: whether each device opens (is there, "
                                                            "is not held by another application) shows only in a run"),
                                             QStringLiteral("check: no problems")}
                              << QStringList();
    // The plug-in's number is the type rounded down to the ten, as one plug-in serves ten types:
    // 995 leads to libvxCam_990.so. Since the file is found nowhere, the message has to list the
    // places searched.
    QTest::newRow("a camera type without a plug-in")
        << QByteArray(R"({"devices": {"mystery": {"id": 1, "type": 995}}})") << QByteArray() << 5
        << QStringList{algorithm, QStringLiteral("check: 1 problems (0 warnings above)")}
        << QStringList{QStringLiteral("zthost: camera mystery (type 995) would not load: libvxCam_990.so is in none of "
                                      "%1, LD_LIBRARY_PATH (").arg(libraryPluginFolder())};
    // the run falls back to the plug-in's defaults, a different camera
    QTest::newRow("a camera_file that does not exist")
        << QByteArray(R"({"devices": {"area": {"id": 1, "type": 100, "camera_file": "config/gone.json"}}})") << QByteArray()
        << 5 << QStringList{area, QStringLiteral("check: 1 problems (0 warnings above)")}
        << QStringList{QStringLiteral("zthost: camera area: camera_file \"config/gone.json\" does not exist (from %DIR%)")};
    // The path exists, so a mere test for existence would accept it; the message therefore differs
    // from the one for a file that is not there.
    QTest::newRow("a camera_file that is a folder")
        << QByteArray(R"({"devices": {"area": {"id": 1, "type": 100, "camera_file": "config"}}})") << QByteArray() << 5
        << QStringList{area, QStringLiteral("check: 1 problems (0 warnings above)")}
        << QStringList{QStringLiteral("zthost: camera area: camera_file \"config\" is no regular file")};
    QTest::newRow("no camera")
        << QByteArray(R"({"devices": {}})") << QByteArray() << 5 << QStringList{QStringLiteral("check: 1 problems")}
        << QStringList{QStringLiteral("zthost: %DIR%/config/camera.json configures no camera")};
    // On the second line the blank, "type", the colon, the blank, 100 and the first comma take up
    // columns 1 to 13, so the second comma is at column 14, where the message points. No camera
    // was read, and that is reported as well: 2 warnings and 1 further problem make 3.
    QTest::newRow("a camera.json that does not parse")
        << QByteArray("{\"devices\": {\"area\": {\"id\": 1,\n \"type\": 100,, }}}") << QByteArray() << 5
        << QStringList{QStringLiteral("check: 3 problems (2 warnings above)")}
        << QStringList{QStringLiteral("warning: ./config/camera.json: is not valid JSON: unterminated object at line 2, "
                                      "column 14; no camera read - ztCameraConfig::load"),
                       QStringLiteral("zthost: %DIR%/config/camera.json configures no camera")};
    // Warnings from the configuration readers count as problems for --check, although a run would
    // carry on with defaults such as a width of 1280. All three problems are warnings here, and
    // the row pins the wording of two of them.
    QTest::newRow("the configuration readers' warnings")
        << QByteArray(R"({"devices": {"area": {"id": 1, "type": 100, "width": "wide"}}})")
        << QByteArray(R"({"min_aera": 3})") << 5
        << QStringList{area, QStringLiteral("check: 3 problems (3 warnings above)")}
        << QStringList{QStringLiteral("warning: ./config/camera.json: camera \"area\", member \"width\": expected a whole "
                                      "number, found the text \"wide\"; using 1280 - ztCameraConfig::load"),
                       QStringLiteral("warning: Unknown key in ./config/algorithm.json: \"min_aera\", ignored - "
                                      "DefectSettings::load")};
}

// Runs --check on the demo, with one or both configuration files replaced by the row's. Each
// expected line has to be found on its own stream, so a message that moves from stderr to stdout
// fails the test.
void tst_zthost::checks()
{
    QFETCH(QByteArray, cameraJson);
    QFETCH(QByteArray, algorithmJson);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);

    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    if (!cameraJson.isEmpty())
        QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), cameraJson));
    if (!algorithmJson.isEmpty())
        QVERIFY(dir.writeFile(QStringLiteral("config/algorithm.json"), algorithmJson));
    err.replaceInStrings(QStringLiteral("%DIR%"), dir.path());
    // Taken after the last file has been written and before zthost starts, so that any difference
    // found at the end comes from zthost.
    const QMap<QString, QByteArray> before = snapshotOf(dir.path());

    const HostRun run = runHost({QStringLiteral("--check"), QStringLiteral("--workdir"), dir.path()});
    QVERIFY2(run.exitedWith(exitCode), run.what().constData());
    // Pairs each stream with its list of expected lines and treats both alike. Lines are compared
    // by their start, as some end in text that differs between machines.
    for (const auto& [stream, lines] : {std::make_pair(run.out, out), std::make_pair(run.err, err)}) {
        const QStringList output = stream.split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            QVERIFY2(std::any_of(output.begin(), output.end(), [&line](const QString& l) { return l.startsWith(line); }),
                     qPrintable(QStringLiteral("no line \"%1\"\n").arg(line) + QString::fromLocal8Bit(run.what())));
        }
    }
    // it opens no camera and writes nothing
    QVERIFY2(!run.out.contains(QStringLiteral("state ")), run.what().constData());
    // Compares paths and contents of the whole working directory, so even a new empty folder or a
    // rewritten configuration file would be noticed.
    QCOMPARE(snapshotOf(dir.path()), before);
}

void tst_zthost::checksThePartsFile_data()
{
    QTest::addColumn<QByteArray>("partsJson");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");
    QTest::newRow("one kind") << QByteArray(R"({"parts": {"cameras": ["area", "linescan"], "match": "time"}})") << 0
                              << QStringLiteral("parts: 1 kinds of part in %DIR%/config/parts.json");
    // The same mistake that stops a run with exit code 1 is a warning under --check and gives 5.
    // The part has no name in this file, and the message calls it "part".
    QTest::newRow("a camera not configured")
        << QByteArray(R"({"parts": {"cameras": ["area", "front"]}})") << 5
        << QStringLiteral("warning: config/parts.json: part \"part\": camera \"front\" is not configured in "
                          "config/camera.json - PartsFile");
}

void tst_zthost::checksThePartsFile()
{
    QFETCH(QByteArray, partsJson);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    QVERIFY(dir.writeFile(QStringLiteral("config/parts.json"), partsJson));
    line.replace(QStringLiteral("%DIR%"), dir.path());
    const HostRun run = runHost({QStringLiteral("--check"), QStringLiteral("--workdir"), dir.path()});
    QVERIFY2(run.exitedWith(exitCode), run.what().constData());
    // The two rows expect their line on different streams, so both are searched together; which
    // stream it was is not checked here.
    QVERIFY2((run.out + run.err).contains(line), run.what().constData());
}

// The image bounds apply to the first column of the camera's summary row. A row that expects 0
// images still needs that summary to exist, since a missing row reads as -1.
void tst_zthost::triggersBySoftware_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("fewestImages");
    QTest::addColumn<int>("mostImages");
    QTest::addColumn<QString>("message");

    // 3 s at one trigger in 150 ms: about 20 images; wide bounds for a busy machine
    QTest::newRow("every 150 ms") << QStringList{QStringLiteral("--trigger-every"), QStringLiteral("150")} << 0 << 5 << 24
                                  << QStringLiteral("software trigger: every camera every 150 ms");
    QTest::newRow("no trigger, no image") << QStringList() << 0 << 0 << 0 << QString();
    // zthost refuses this before a run, so there is no summary, summaryRow gives -1, and both
    // bounds are -1 to match. With one command every 50 ms and one camera, 50 ms is the shortest
    // interval that can be kept up, and 40 is below it.
    QTest::newRow("faster than the command thread")
        << QStringList{QStringLiteral("--trigger-every"), QStringLiteral("40")} << 1 << -1 << -1
        << QStringLiteral("zthost: --trigger-every 40 is shorter than the library carries the triggers out in: one "
                          "command every 50 ms, 1 cameras: at least 50 ms");
}

void tst_zthost::triggersBySoftware()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(int, fewestImages);
    QFETCH(int, mostImages);
    QFETCH(QString, message);

    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"),
                          R"({"devices": {"trig": {"id": 1, "type": 100, "width": 320, "height": 240,
                                                   "format": "GRAY8", "camera_file": "config/trig.json"}}})"));
    // The camera waits for software triggers in spite of its fps of 100. Running freely for 3
    // seconds it would deliver far more than the 24 images allowed, so the upper bound shows that
    // only triggers make images.
    QVERIFY(dir.writeFile(QStringLiteral("config/trig.json"), R"({"trigger": "software", "fps": 100})"));
    const HostRun run = runHost(QStringList{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                                            QStringLiteral("3")}
                                + arguments);
    // The exit code is checked first, because an unexpected refusal would otherwise show up only
    // as a puzzling image count.
    QVERIFY2(run.exitedWith(exitCode), run.what().constData());
    QVERIFY2((run.out + run.err).contains(message), run.what().constData());
    const qint64 images = summaryRow(run.out, QStringLiteral("trig")).first;
    QVERIFY2(images >= fewestImages && images <= mostImages, run.what().constData());
}

// A photo-eye camera that drops a fifth of its images: each loss is a line
// of its own in the results file, never counted as a result, and the
// summary names the camera with its losses.
void tst_zthost::writesLostTriggersApart()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"),
                          R"({"devices": {"eye": {"id": 1, "type": 100, "width": 64, "height": 48,
                                                  "format": "GRAY8", "camera_file": "config/eye.json"}}})"));
    QVERIFY(dir.writeFile(QStringLiteral("config/eye.json"),
                          R"({"trigger": {"photo_eye": {"rate": 100, "seed": 9, "drop": 0.2}}})"));
    const QString results = dir.path() + QStringLiteral("/results.jsonl");
    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                                 QStringLiteral("2"), QStringLiteral("--results"), results});
    QVERIFY2(run.exitedWith(0), run.what().constData());
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    qint64 resultLines = 0;
    qint64 lostLines = 0;
    qint64 lostTriggers = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("kind")).toString() == QLatin1String("station"))
            continue;
        // There is one camera, so apart from the station record each line has to name it. The
        // lines then divide into two kinds: a lost line must have no result member, and any other
        // must have one.
        QCOMPARE(record.value(QStringLiteral("camera")).toString(), QStringLiteral("eye"));
        if (record.value(QStringLiteral("kind")).toString() == QLatin1String("lost")) {
            QVERIFY(!record.contains(QStringLiteral("result")));
            const QJsonObject lost = record.value(QStringLiteral("lost")).toObject();
            QCOMPARE(lost.value(QStringLiteral("kind")).toString(), QStringLiteral("trigger"));
            // Assigned, not added up, because totals already holds the running sum. After three
            // lost lines with totals of 1, 2 and 3 the variable is 3, which has to equal the
            // number of lost lines counted here.
            lostTriggers = qint64(lost.value(QStringLiteral("totals")).toObject().value(QStringLiteral("lost_triggers")).toDouble());
            ++lostLines;
        } else {
            QVERIFY(record.contains(QStringLiteral("result")));
            ++resultLines;
        }
    }
    QVERIFY2(lostLines > 0, run.what().constData());
    QCOMPARE(lostTriggers, lostLines);
    const QString problems = StationRecords::schemaProblems(StationRecords::read(results));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    // The summary's results column must equal the result lines alone; if losses were counted in,
    // it would be larger by lostLines.
    QCOMPARE(summaryRow(run.out, QStringLiteral("eye")).second, resultLines);
    QVERIFY2(run.out.contains(QStringLiteral("lost: eye %1 triggers without an image, ").arg(lostLines)),
             run.what().constData());
}

void tst_zthost::namesWhyCamerasDidNotRun()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    // area runs; idle is never opened, so its start is refused; mystery has no plug-in
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), R"({"devices": {
        "area": {"id": 1, "type": 100, "width": 320, "height": 240, "format": "GRAY8"},
        "idle": {"id": 2, "type": 100, "width": 320, "height": 240, "format": "GRAY8", "auto_open": false},
        "mystery": {"id": 3, "type": 990}}})"));
    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"), QStringLiteral("2")});
    // Code 6 stands for a run in which some cameras worked and others did not. refusesToRun shows
    // the other case, where no camera reached Running and the code is 3.
    QVERIFY2(run.exitedWith(6), run.what().constData());
    // the plug-in's or the loader's reason, then the library's line naming the camera
    const QStringList expected{
        QStringLiteral("zthost: not running: idle (type 100) is Closed; the first warning about it: idle: IStartCapture on a "
                       "camera that is not open - vxCam_100; then IStartCapture failed in camera idle - CCameraPool"),
        QStringLiteral("zthost: not running: mystery (type 990) is Uninitialized; the first warning about it: Failed to Load "
                       "camera's dll: vxCam_990; ERROR: Cannot load library %1/libvxCam_990.so: (No such file or "
                       "directory); Cannot load library vxCam_990: ").arg(libraryPluginFolder()),
    };
    // Compared by line start, since the loader's message ends in text the test does not control.
    // The end of the mystery line, with the library's own statement naming the camera, is checked
    // separately below.
    const QStringList lines = run.err.split(QLatin1Char('\n'));
    for (const QString& line : expected) {
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&line](const QString& l) { return l.startsWith(line); }),
                 qPrintable(QStringLiteral("no line \"%1\"\n").arg(line) + QString::fromLocal8Bit(run.what())));
    }
    QVERIFY2(run.err.contains(QStringLiteral(" - CLibCamera::LoadCameraApi; then Camera_Create failed in camera mystery - "
                                             "CCameraPool\n")),
             run.what().constData());
    // The camera that could run must have delivered images in spite of its two neighbours; their
    // failure changes the exit code but does not stop the run.
    QVERIFY2(summaryRow(run.out, QStringLiteral("area")).first > 0, run.what().constData());
}

// A camera whose device another application holds: the plug-in says so when
// the camera is opened, and the library and the plug-in go on to log the
// consequences (its start refused). The run names the cause; --check, which
// opens no camera, cannot know it, and says so.
void tst_zthost::namesTheCauseOfACameraThatDidNotOpen()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), R"({"devices": {
        "area": {"id": 1, "type": 100, "width": 320, "height": 240, "format": "GRAY8"},
        "held": {"id": 2, "type": 310, "width": 320, "height": 240, "format": "GRAY8"}}})"));
    // The sentence the test plug-in logs when its device cannot be opened. It has to appear as the
    // first warning about the camera, ahead of the refused start that follows from it.
    const QString cause = QStringLiteral("held: cannot open device HeldCam-0: the device is held by another application - HeldCam");

    // The heldcam folder is put in front of the search path so that type 310 finds its plug-in
    // there, while the area camera still uses the shipped one.
    const HostRun run = runProgram(QStringLiteral(ZTHOST_PROGRAM),
                                   {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"), QStringLiteral("1")},
                                   QStringLiteral("heldcam"));
    QVERIFY2(run.exitedWith(6), run.what().constData());
    // Both ends of the story are required: the first warning gives the cause and the last the
    // consequence. A message with only the last would send the user looking for a fault in the
    // start instead of the device.
    QVERIFY2(run.err.contains(QStringLiteral("zthost: not running: held (type 310) is Closed; the first warning about it: ")
                              + cause + QStringLiteral("; the last: held: IStartCapture on a camera that is not open")),
             run.what().constData());

    // The same directory and plug-in folder as in the run above, now with --check. It ends with 0,
    // because the plug-in loads and opening the device is left out, and its output must say so.
    const HostRun check = runProgram(QStringLiteral(ZTHOST_PROGRAM), {QStringLiteral("--check"), QStringLiteral("--workdir"), dir.path()},
                                     QStringLiteral("heldcam"));
    QVERIFY2(check.exitedWith(0), check.what().constData());
    QVERIFY2(check.out.contains(QStringLiteral("camera held (type 310) would load " ZT_TEST_PLUGIN_ROOT "/heldcam/libvxCam_310.so\n")),
             check.what().constData());
    QVERIFY2(check.out.contains(QStringLiteral("cameras not opened: whether each device opens")), check.what().constData());
    QVERIFY2(!(check.out + check.err).contains(QStringLiteral("cannot open device")), check.what().constData());
}

// The run falls back to the plug-in's defaults; the missing file is named.
void tst_zthost::namesAMissingCameraFile()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"),
                          R"({"devices": {"area": {"id": 1, "type": 100, "width": 160, "height": 120,
                                                   "format": "GRAY8", "camera_file": "config/gone.json"}}})"));
    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--frames"), QStringLiteral("2"),
                                 QStringLiteral("--seconds"), QStringLiteral("30")});
    // Asks only for a normal end and leaves the exit code open; the point of this test is the
    // message that names the file.
    QVERIFY2(run.exitedNormally, run.what().constData());
    QVERIFY2(run.err.contains(QStringLiteral("camera_file \"config/gone.json\" cannot be read (no such file)")),
             run.what().constData());
}

// The last column is empty for the rows with --no-algorithm, where no refusal is expected and the
// program ends with 0. The ztviewer rows exist only in builds that supply its path.
void tst_zthost::failsWithoutAnAlgorithm_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // on stderr; empty: none

    // Both programs must give the same explanation, each with its own name in front, so the common
    // part is written once. It names the first place searched, the library's own plug-in folder.
    const QString refused = QStringLiteral(": no usable algorithm, so no image would be inspected: Cannot load library "
                                           "%1/libvxAlgorithm.so: (No such file or directory); Cannot load library "
                                           "vxAlgorithm: ").arg(libraryPluginFolder());
    QTest::newRow("zthost") << QStringLiteral(ZTHOST_PROGRAM) << QStringList() << 8 << QStringLiteral("zthost") + refused;
    QTest::newRow("zthost --no-algorithm") << QStringLiteral(ZTHOST_PROGRAM) << QStringList{QStringLiteral("--no-algorithm")}
                                           << 0 << QString();
#ifdef ZTVIEWER_PROGRAM
    QTest::newRow("ztviewer") << QStringLiteral(ZTVIEWER_PROGRAM) << QStringList() << 8 << QStringLiteral("ztviewer") + refused;
    QTest::newRow("ztviewer --no-algorithm")
        << QStringLiteral(ZTVIEWER_PROGRAM) << QStringList{QStringLiteral("--no-algorithm")} << 0 << QString();
#endif
}

// A station that inspects nothing is no success, unless asked for.
void tst_zthost::failsWithoutAnAlgorithm()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    // the shipped camera plug-in alone: no algorithm anywhere the library looks
    const QString plugins = dir.path() + QStringLiteral("/plugins");
    // A fresh folder holding nothing but a link to the camera plug-in. Pointing at the shipped
    // folder itself would bring the algorithm along, as both files lie there.
    QVERIFY(QDir().mkpath(plugins));
    QVERIFY(QFile::link(QStringLiteral(ZT_SHIPPED_PLUGIN_DIR "/libvxCam_100.so"), plugins + QStringLiteral("/libvxCam_100.so")));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces the variable completely, where runProgram would keep the inherited entries behind
    // the new one. An inherited folder could contain an algorithm, and the refusal would then not
    // happen; this is why the process is started by hand.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), plugins);
    process.setProcessEnvironment(environment);
    process.start(program, QStringList{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"), QStringLiteral("1")}
                               + arguments);
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QString what = QStringLiteral("exit %1\nstderr:\n%2").arg(process.exitCode()).arg(err);
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == exitCode, qPrintable(what));
    if (!message.isEmpty())
        QVERIFY2(err.contains(message), qPrintable(what));
    // Expected in all rows, also with --no-algorithm: the option turns the missing algorithm into
    // an accepted state with exit code 0, but the user is still told of it.
    QVERIFY2(err.contains(QStringLiteral("Images will not be inspected")), qPrintable(what));
}

// Run by systemd (Type=notify, WatchdogSec=): ready once both cameras run,
// alive every half watchdog period from then on, stopping at the end.
void tst_zthost::tellsTheServiceManager()
{
#ifndef ZT_TEST_WITH_SYSTEMD
    QSKIP("built without libsystemd (ZT_WITH_SYSTEMD=OFF): zthost tells no service manager");
#else
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    // The test plays the service manager and listens on this socket. It must exist before zthost
    // starts, as its path is passed on in NOTIFY_SOCKET.
    NotifySocket manager(dir.path() + QStringLiteral("/notify"));
    QVERIFY(manager.isValid());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    // The unit is microseconds, so 200000 is a watchdog period of 200 ms, and half of it gives one
    // sign of life every 100 ms.
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ZTHOST_PROGRAM), {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                                                    QStringLiteral("3")});
    QByteArrayList heard;
    // Adds what has arrived since the last call and returns everything heard so far, so it can
    // stand in a condition that is evaluated many times without losing a message.
    const auto hear = [&] {
        heard += manager.take();
        return heard;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!hear().isEmpty() || process.state() == QProcess::NotRunning, 60000);
    // The wait above also ends when the process does, so that a failed start is reported at once
    // instead of after 60 seconds. This line tells the two endings apart.
    QVERIFY2(process.state() != QProcess::NotRunning, "zthost ended before it was ready");
    // READY has to be the very first message, with the number of running cameras. A watchdog
    // message before it would mean that zthost reported itself alive before it was ready.
    QCOMPARE(heard.first(), QByteArray("READY=1\nSTATUS=2 of 2 cameras Running"));
    // heard while it runs, as a manager does: a full socket would hold up its sender
    QTRY_VERIFY_WITH_TIMEOUT(!hear().isEmpty() && process.state() == QProcess::NotRunning, 60000);
    QCOMPARE(process.exitCode(), 0);
    // One more read after the end: in the wait above the socket is emptied before the process
    // state is looked at, so the last messages could have come in between.
    hear();
    // The index must be above 0 because READY occupies the first place, and it stays -1 if the
    // message never came. The messages between the two are the watchdog's: with STOPPING at index
    // 30 there are 29, and the last check requires all 29 to be WATCHDOG=1.
    const int stopping = heard.indexOf("STOPPING=1");
    QVERIFY2(stopping > 0, heard.join(' ').constData());
    // every 100 ms for the 3 s of the run; a few suffice to tell it is kept up
    QVERIFY2(heard.mid(1, stopping - 1).count("WATCHDOG=1") >= 5, heard.join(' ').constData());
    QCOMPARE(heard.mid(1, stopping - 1).count("WATCHDOG=1"), stopping - 1);
#endif
}

// The rows differ in how the camera delivers the pixels, and the colour expected in the PNG stays
// the same. Red, green and blue are far apart, so channels in the wrong order cannot go unnoticed.
void tst_zthost::snapshotsInTheCamerasColours_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QRgb>("expected");
    // the virtual camera plays a flat picture of this colour in its format
    const QRgb colour = qRgb(200, 100, 30);
    QTest::newRow("RGB24") << QStringLiteral("RGB24") << colour;
    // shares RGB24's container: Qt alone would swap red and blue
    QTest::newRow("BGR24") << QStringLiteral("BGR24") << colour;
    QTest::newRow("RGB32") << QStringLiteral("RGB32") << colour;
    QTest::newRow("BGR32") << QStringLiteral("BGR32") << colour;
    // in a 15-bit colour container, 16 bits a pixel: Qt alone reads colours
    // into it
    const int grey = qGray(colour);
    // A grey format keeps only brightness, so the expected colour is the grey value of the picture
    // in all three channels. qGray weighs red 11, green 16 and blue 5 out of 32: (2200 + 1600 +
    // 150) / 32 gives 123.
    QTest::newRow("GRAY16") << QStringLiteral("GRAY16") << qRgb(grey, grey, grey);
}

void tst_zthost::snapshotsInTheCamerasColours()
{
    QFETCH(QString, format);
    QFETCH(QRgb, expected);

    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    // The picture the virtual camera plays. Its fill colour has to stay the same as the one the
    // rows are computed from in the _data function, and its size the same as the camera's, so that
    // the picture fits without scaling.
    QImage flat(64, 48, QImage::Format_RGB32);
    flat.fill(QColor(200, 100, 30));
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/colours")));
    // Stored as PNG, which loses nothing, so the camera starts from exactly this colour.
    QVERIFY(flat.save(dir.path() + QStringLiteral("/colours/flat.png")));
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"),
                          QStringLiteral(R"({"devices": {"colour": {"id": 1, "type": 100, "width": 64, "height": 48,
                                         "format": "%1", "folder": "colours", "loop": 1}}})")
                              .arg(format)
                              .toUtf8()));
    const QString snapshots = dir.path() + QStringLiteral("/snapshots");
    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--frames"), QStringLiteral("5"),
                                 QStringLiteral("--seconds"), QStringLiteral("20"), QStringLiteral("--snapshots"), snapshots,
                                 QStringLiteral("--snapshot-every"), QStringLiteral("1")});
    QVERIFY2(run.exitedWith(0), run.what().constData());
    const QString folder = runFolderIn(snapshots);
    // Sorted by name and therefore by image number, so first() below is the earliest snapshot. The
    // list must not be empty before that call; it would also be empty if runFolderIn had found no
    // folder of this run.
    const QStringList saved = QDir(folder).entryList({QStringLiteral("colour-*.png")}, QDir::Files, QDir::Name);
    QVERIFY2(!saved.isEmpty(), run.what().constData());
    const QImage snapshot(QDir(folder).filePath(saved.first()));
    // The size is compared before the pixel is read: a file that could not be loaded has no pixel
    // at 32, 24, and this check stops the test first.
    QCOMPARE(snapshot.size(), QSize(64, 48));
    // a flat picture has no defects, so no box covers the middle
    const QRgb middle = snapshot.pixel(32, 24);
    // Each channel may be off by 2, which allows for rounding when the formats are converted. An
    // exchange of red and blue would put 30 where 200 belongs, a difference of 170, so the
    // allowance cannot hide it.
    QVERIFY2(qAbs(qRed(middle) - qRed(expected)) <= 2 && qAbs(qGreen(middle) - qGreen(expected)) <= 2
                 && qAbs(qBlue(middle) - qBlue(expected)) <= 2,
             qPrintable(QStringLiteral("%1 snapshot pixel %2, expected %3")
                            .arg(format, QColor(middle).name(), QColor(expected).name())));
}

// The guiless main creates a QCoreApplication, so the tests need no display; QImage works without
// one. The moc file is included below because the class with Q_OBJECT is declared in this .cpp and
// not in a header.
QTEST_GUILESS_MAIN(tst_zthost)
#include "tst_zthost.moc"
