// zthost as its users run it: a process of its own on a copy of
// examples/demo, with the shipped library and plug-ins, judged by what a user
// gets from it: the exit status, the output, the results file, the snapshots.
#include "TempWorkDir.h"
#include "VirtualDefects.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QtTest>

#include <signal.h>

#include <algorithm>
#include <vector>

namespace {

// What the test needs to know of one virtual camera of the example: enough to
// compute where it put its defects (VirtualDefects.h).
struct DemoCamera
{
    int width = 0;
    int height = 0;
    uint32_t seed = 1;      // the camera's defaults, for a camera_file without the key
    double defectRate = 1;
};

// A reported box counts as "where a defect was injected" this close to it: a
// dark blob pulls the local background down, so the web right beside it can
// read as a small bright spot.
const int HaloPixels = 8;

QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The example's config/ in dir, with four image workers whatever the machine:
// results of one camera can then come back out of image order (on a small or
// busy machine they do), and zthost must still pair each with its own image.
bool copyDemo(const TempWorkDir& dir)
{
    const QDir config(QStringLiteral(ZT_DEMO_DIR "/config"));
    const QStringList names = config.entryList(QDir::Files);
    if (!names.contains(QStringLiteral("camera.json")))
        return false;
    for (const QString& name : names) {
        QFile file(config.filePath(name));
        if (!file.open(QIODevice::ReadOnly) || !dir.writeFile(QStringLiteral("config/") + name, file.readAll()))
            return false;
    }
    return dir.writeFile(QStringLiteral("config/corectrl.json"), R"({"core_setting": {"image_threads": 4}})");
}

QMap<QString, DemoCamera> demoCameras(const TempWorkDir& dir)
{
    QMap<QString, DemoCamera> cameras;
    const QJsonObject devices = readObject(dir.path() + QStringLiteral("/config/camera.json"))
                                    .value(QStringLiteral("devices"))
                                    .toObject();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const QJsonObject device = it.value().toObject();
        DemoCamera camera;
        camera.width = device.value(QStringLiteral("width")).toInt();
        camera.height = device.value(QStringLiteral("height")).toInt();
        const QJsonObject file =
            readObject(dir.path() + QLatin1Char('/') + device.value(QStringLiteral("camera_file")).toString());
        camera.seed = uint32_t(file.value(QStringLiteral("seed")).toDouble(camera.seed));
        camera.defectRate = file.value(QStringLiteral("defect_rate")).toDouble(camera.defectRate);
        cameras.insert(it.key(), camera);
    }
    return cameras;
}

// The defects of image number as the camera painted them, less any that a
// later one painted over whole.
std::vector<VirtualDefect> visibleDefects(const DemoCamera& camera, qint64 number)
{
    const std::vector<VirtualDefect> all =
        virtualDefects(camera.seed, number, camera.width, camera.height, camera.defectRate);
    std::vector<VirtualDefect> visible;
    for (size_t i = 0; i < all.size(); ++i) {
        const bool hidden = std::any_of(all.begin() + ptrdiff_t(i) + 1, all.end(), [&](const VirtualDefect& later) {
            const double distance = std::hypot(all[i].x - later.x, all[i].y - later.y);
            return distance + all[i].radius <= later.radius;
        });
        if (!hidden)
            visible.push_back(all[i]);
    }
    return visible;
}

QRect square(const VirtualDefect& d)
{
    return QRect(d.x - d.radius, d.y - d.radius, 2 * d.radius + 1, 2 * d.radius + 1);
}

struct HostRun
{
    int exitCode = -1;
    bool exitedNormally = false;
    QString out;
    QString err;

    bool exitedWith(int code) const { return exitedNormally && exitCode == code; }
    QByteArray what() const { return ("exit " + QString::number(exitCode) + "\nstdout:\n" + out + "\nstderr:\n" + err).toLocal8Bit(); }
};

HostRun runHost(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(ZTHOST_PROGRAM), arguments);
    // generous: under the sanitizers the whole chain runs many times slower
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    HostRun run;
    run.exitCode = process.exitCode();
    run.exitedNormally = process.exitStatus() == QProcess::NormalExit;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The images and results columns of a camera's row in the summary; -1 when
// there is none.
QPair<qint64, qint64> summaryRow(const QString& out, const QString& key)
{
    const QRegularExpression row(QStringLiteral("^%1\\s+(\\d+)\\s+(\\d+)\\s").arg(QRegularExpression::escape(key)),
                                 QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = row.match(out.mid(out.indexOf(QStringLiteral("Summary after"))));
    if (!match.hasMatch())
        return {-1, -1};
    return {match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

// Whether the box zthost drew around a defect is there: some strongly
// coloured pixel near it, on a web that is all grey.
bool boxedNear(const QImage& image, const VirtualDefect& d)
{
    const QRect around = square(d).adjusted(-image.width() / 40 - 8, -image.width() / 40 - 8,
                                            image.width() / 40 + 8, image.width() / 40 + 8)
                             .intersected(image.rect());
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 100)
                return true;
        }
    }
    return false;
}

} // namespace

class tst_zthost : public QObject
{
    Q_OBJECT

private slots:
    void runsTheDemo();
    void stopsAtTheFrameCount();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void refusesToRun_data();
    void refusesToRun();
    void version_data();
    void version();
    void reportsFailedWrites_data();
    void reportsFailedWrites();
};

void tst_zthost::runsTheDemo()
{
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    const QMap<QString, DemoCamera> cameras = demoCameras(dir);
    QCOMPARE(cameras.keys(), QStringList({QStringLiteral("area"), QStringLiteral("linescan")}));
    const QString results = dir.path() + QStringLiteral("/out/results.jsonl");
    const QString snapshots = dir.path() + QStringLiteral("/out/snapshots");
    const int every = 10;

    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"), QStringLiteral("4"),
                                 QStringLiteral("--results"), results, QStringLiteral("--snapshots"), snapshots,
                                 QStringLiteral("--snapshot-every"), QString::number(every)});
    QVERIFY2(run.exitedWith(0), run.what().constData());
    for (const QString& key : cameras.keys())
        QVERIFY2(run.out.contains(key + QStringLiteral(": state Running")), run.what().constData());

    // Every line a result; each camera's numbered 0, 1, 2, ..., each number
    // once, in whatever order they came; every visible injected defect of
    // that image inside a reported box, and every box at an injected defect.
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QMap<QString, QList<qint64>> numbers;
    int injected = 0;
    while (!file.atEnd()) {
        const QByteArray text = file.readLine();
        QJsonParseError error;
        const QJsonObject line = QJsonDocument::fromJson(text, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError && !line.isEmpty(), text.constData());
        const QString key = line.value(QStringLiteral("camera")).toString();
        QVERIFY2(cameras.contains(key), text.constData());
        const qint64 number = qint64(line.value(QStringLiteral("number")).toDouble(-1));
        numbers[key].append(number);
        QVERIFY2(line.value(QStringLiteral("latency_ms")).toDouble(-1) >= 0, text.constData());
        QVERIFY2(line.value(QStringLiteral("timestamp")).isString(), text.constData());

        const QJsonObject result = line.value(QStringLiteral("result")).toObject();
        QVERIFY2(result.value(QStringLiteral("verdict")).isString(), text.constData());
        // the number is the one zthost tagged the image with
        QVERIFY2(result.value(QStringLiteral("image_tag")).toObject().value(QStringLiteral("number")).toDouble(-1)
                     == number,
                 text.constData());
        QList<QRect> boxes;
        for (const QJsonValue& entry : result.value(QStringLiteral("defects")).toArray()) {
            const QJsonObject box = entry.toObject();
            boxes.append(QRect(box.value(QStringLiteral("x")).toInt(), box.value(QStringLiteral("y")).toInt(),
                               box.value(QStringLiteral("width")).toInt(), box.value(QStringLiteral("height")).toInt()));
        }
        QCOMPARE(result.value(QStringLiteral("defect_count")).toInt(-1), boxes.size());
        const std::vector<VirtualDefect> defects = visibleDefects(cameras.value(key), number);
        for (const VirtualDefect& d : defects) {
            QVERIFY2(std::any_of(boxes.begin(), boxes.end(), [&d](const QRect& box) { return box.contains(d.x, d.y); }),
                     qPrintable(QStringLiteral("%1 image %2: no box around the defect at %3,%4\n%5")
                                    .arg(key).arg(number).arg(d.x).arg(d.y).arg(QString::fromUtf8(text))));
            ++injected;
        }
        for (const QRect& box : boxes) {
            QVERIFY2(std::any_of(defects.begin(), defects.end(),
                                 [&box](const VirtualDefect& d) {
                                     return square(d).adjusted(-HaloPixels, -HaloPixels, HaloPixels, HaloPixels).intersects(box);
                                 }),
                     qPrintable(QStringLiteral("%1 image %2: a box where no defect was injected\n%3")
                                    .arg(key).arg(number).arg(QString::fromUtf8(text))));
        }
    }
    QMap<QString, qint64> lines;
    for (const QString& key : cameras.keys()) {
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
    int missing = 0;
    for (const QString& key : cameras.keys()) {
        const DemoCamera camera = cameras.value(key);
        QStringList expected;
        for (qint64 number = 0; number < lines.value(key); number += every)
            expected.append(QStringLiteral("%1-%2.png").arg(key).arg(number, 6, 10, QLatin1Char('0')));
        const QStringList saved = QDir(snapshots).entryList({key + QStringLiteral("-*.png")}, QDir::Files, QDir::Name);
        QVERIFY2(!saved.isEmpty(), qPrintable(key + QStringLiteral(" has no snapshot\n") + run.out));
        for (const QString& name : saved) {
            QVERIFY2(expected.contains(name), qPrintable(name));
            const QImage image(QDir(snapshots).filePath(name));
            QCOMPARE(image.size(), QSize(camera.width, camera.height));
            const qint64 number = name.mid(key.size() + 1, 6).toLongLong();
            for (const VirtualDefect& d : visibleDefects(camera, number))
                QVERIFY2(boxedNear(image, d), qPrintable(QStringLiteral("%1: no box at %2,%3").arg(name).arg(d.x).arg(d.y)));
        }
        missing += expected.size() - saved.size();
    }
    QCOMPARE(missing, skipped.hasMatch() ? skipped.captured(1).toInt() : 0);
}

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
    QVERIFY2(clock.elapsed() < 90000, "ran to --seconds instead of --frames");
    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // the results that were on their way when it stopped are counted too
    QVERIFY(file.readAll().count('\n') >= 6);
}

void tst_zthost::stopsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("reason");
    QTest::newRow("Ctrl+C") << int(SIGINT) << QStringLiteral("(Ctrl+C)");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("(SIGTERM)");
}

void tst_zthost::stopsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, reason);
    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    QProcess process;
    process.start(QStringLiteral(ZTHOST_PROGRAM),
                  {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"), QStringLiteral("100")});
    QString out;
    // off a terminal zthost prints a status line a second: it is running
    QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromLocal8Bit(process.readAllStandardOutput()))
                                 .contains(QStringLiteral(" s  area Running")),
                             60000);
    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(60000));
    out += QString::fromLocal8Bit(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(out + process.readAllStandardError()));
    QVERIFY2(out.contains(QStringLiteral("Summary after")) && out.contains(reason), qPrintable(out));
    QVERIFY2(summaryRow(out, QStringLiteral("area")).second > 0, qPrintable(out));
}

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
    QTest::newRow("library without the exports")
        << true << QByteArray() << QStringList{QStringLiteral("--library"), QStringLiteral(ZT_PLUGIN_WITHOUT_CORE_EXPORTS)}
        << 2 << QStringLiteral("does not export Lib_CoreCtrl_Init");
    QTest::newRow("unknown camera type")
        << true << QByteArray(R"({"devices": {"mystery": {"id": 1, "type": 990}}})") << QStringList() << 3
        << QStringLiteral("zthost: no camera reached Running: mystery (type 990) is Uninitialized");
    QTest::newRow("no camera configured")
        << true << QByteArray(R"({"devices": {}})") << QStringList() << 3 << QStringLiteral("configures no camera");
    QTest::newRow("no config folder")
        << false << QByteArray() << QStringList() << 1 << QStringLiteral("has no config/ folder");
}

void tst_zthost::refusesToRun()
{
    QFETCH(bool, configFolder);
    QFETCH(QByteArray, cameraJson);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    TempWorkDir dir(configFolder);
    if (configFolder) {
        QVERIFY(copyDemo(dir));
        if (!cameraJson.isEmpty())
            QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), cameraJson));
    }
    arguments.replaceInStrings(QStringLiteral("%DIR%"), dir.path());
    const HostRun run = runHost(QStringList{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                                            QStringLiteral("100")}
                                + arguments);
    QVERIFY2(run.exitedWith(exitCode), run.what().constData());
    QVERIFY2(run.err.contains(message), run.what().constData());
    QVERIFY2(!run.out.contains(QStringLiteral("Summary after")), run.what().constData());
}

void tst_zthost::version_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString zthost = QStringLiteral("zthost " ZT_VERSION "\n");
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
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), run.what().constData());
}

void tst_zthost::reportsFailedWrites_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("path"); // %DIR% stands for the working directory
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("report"); // a regular expression for zthost's line about the output

    // A full disk: /dev/full takes the file open, then fails every write.
    QTest::newRow("results on a full disk")
        << QStringLiteral("--results") << QStringLiteral("/dev/full")
        << QStringLiteral("zthost: cannot write the results to /dev/full: No space left on device; no more results are written")
        << QStringLiteral("^results: /dev/full \\(0 lines; [1-9]\\d* results not written: No space left on device\\)$");
    // The first snapshot's file name taken by a folder: no write can make it,
    // whoever runs the test.
    QTest::newRow("a snapshot that cannot be written")
        << QStringLiteral("--snapshots") << QStringLiteral("%DIR%/snapshots")
        << QStringLiteral("zthost: 1 snapshots could not be written; the first: %DIR%/snapshots/area-000000.png: ")
        << QStringLiteral("^snapshots: .* \\([1-9]\\d* PNG files, .*; 1 could not be written\\)$");
}

void tst_zthost::reportsFailedWrites()
{
    QFETCH(QString, option);
    QFETCH(QString, path);
    QFETCH(QString, message);
    QFETCH(QString, report);

    TempWorkDir dir;
    QVERIFY(copyDemo(dir));
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/snapshots/area-000000.png")));
    path.replace(QStringLiteral("%DIR%"), dir.path());
    message.replace(QStringLiteral("%DIR%"), dir.path());
    const HostRun run = runHost({QStringLiteral("--workdir"), dir.path(), QStringLiteral("--frames"), QStringLiteral("6"),
                                 QStringLiteral("--seconds"), QStringLiteral("100"), QStringLiteral("--snapshot-every"),
                                 QStringLiteral("1"), option, path});
    QVERIFY2(run.exitedWith(4), run.what().constData());
    QVERIFY2(run.err.contains(message), run.what().constData());
    QVERIFY2(run.out.contains(QRegularExpression(report, QRegularExpression::MultilineOption)), run.what().constData());
}

QTEST_GUILESS_MAIN(tst_zthost)
#include "tst_zthost.moc"
