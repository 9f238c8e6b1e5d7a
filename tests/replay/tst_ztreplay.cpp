// ztreplay run as its users run it, on recordings written for the test: the
// sample algorithm on the same recording gives the same bytes twice, the
// same build and settings report nothing changed, a copy of its settings
// with a threshold changed is reported image by image (and exported), and
// against a results file or the recorded verdicts; errors have a status of
// their own.
#include "HostProcess.h"
#include "RecordingMaker.h"
#include "TempWorkDir.h"

#include "ICameraPlugin.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Twelve images give four flat, four dark and four bright ones. Some expected outputs spell out
// the 12 and the 4, so a change of Images has to be carried over there. Image 16 would be the
// first whose spot starts outside the row, at 20 + 9 * 16 = 164.
constexpr int Width = 160;
constexpr int Height = 120;
constexpr int Images = 12;

// A flat grey web; image n has a dark spot (40 below the web) when n % 3 is
// 1, a bright one (60 above) when n % 3 is 2, each 6 × 6 at a place of its own.
QByteArray webImage(int n)
{
    // The value 128 may not fit a signed char, but the byte stored is the same, and it is read
    // back as grey 128.
    QByteArray pixels(Width * Height, char(128));
    if (n % 3 == 0)
        return pixels;
    // The levels are 78 and 188. The dark spot is 50 from the web, between the thresholds 40 and
    // 60 that the tests set, so raising dark_threshold from 40 to 60 loses it while the bright
    // spots stay.
    const int level = n % 3 == 1 ? 128 - 50 : 128 + 60;
    const int x0 = 20 + 9 * n;
    const int y0 = 15 + 6 * n;
    for (int y = y0; y < y0 + 6; ++y) {
        for (int x = x0; x < x0 + 6; ++x)
            pixels[y * Width + x] = char(level);
    }
    return pixels;
}

// The recording "rec" in the working directory: Images images of camera
// "area", each recorded with the verdict given (the sample's with its
// defaults: NG with a spot).
bool writeRecording(const QString& verdictOfImage5 = QStringLiteral("NG"))
{
    // Image 5 has a bright spot, so the algorithm finds it NG. Passing "OK" therefore makes the
    // recording disagree with the algorithm in exactly that one image.
    RecordingMaker maker(QStringLiteral("rec"));
    for (int n = 0; n < Images; ++n) {
        const QString verdict = n == 5 ? verdictOfImage5 : n % 3 == 0 ? QStringLiteral("OK") : QStringLiteral("NG");
        // The recorded number is 100 + n, so that a test can tell an image's own number from its
        // position in the recording. Image 5 shows up as #105 in the output.
        if (!maker.add(QStringLiteral("area"), 100 + n, PixelFormat::GRAY8, Width, Height, webImage(n),
                       int64_t(n) * 33000, {}, verdict))
            return false;
    }
    // The result of closing counts as well: a recording that could not be completed must fail the
    // test before the program is started on it.
    return maker.close();
}

QString algorithm()
{
    return QStringLiteral(ZT_ALGORITHM_FILE);
}

// The folder stands first, where errors() replaces it by its index, and the extra options come
// last, so that they win over the ones given here.
QStringList arguments(const QStringList& more)
{
    return QStringList{QStringLiteral("rec"), QStringLiteral("--library"), QStringLiteral(ZT_LIBRARY_FILE),
                       QStringLiteral("--algorithm"), algorithm(), QStringLiteral("--stall"), QStringLiteral("10")}
        + more;
}

bool writeSettings(const QString& path, int darkThreshold)
{
    QFile file(path);
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("dark_threshold"), darkThreshold}}).toJson();
    // A write cut short counts as a failure. The file is closed when it goes out of scope, so its
    // bytes are written out before the caller starts the program that reads them.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Each test writes its own recording into a fresh directory, runs the program there and judges it
// by its exit status and its text: 0 when nothing changed or nothing was compared, 1 when
// something changed, 2 for an error. The directory object has to be made first, since the
// recording, the settings and the program's options all use relative paths.
class tst_ZtReplay : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesTwice();
    void sameBuildNothingChanged();
    void changedThresholdReported();
    void againstResultsFile();
    void againstRecordedVerdicts_data();
    void againstRecordedVerdicts();
    void errors_data();
    void errors();
};

void tst_ZtReplay::sameBytesTwice()
{
    TempWorkDir dir;
    QVERIFY(writeRecording());
    // The threshold of 40 lies below the dark spot's 50, so all eight spots are found.
    QVERIFY(writeSettings(QStringLiteral("a.json"), 40));
    QList<QByteArray> runs;
    for (const QString& name : {QStringLiteral("one.jsonl"), QStringLiteral("two.jsonl")}) {
        // Only the name of the results file differs between the two runs, so any difference in the
        // bytes comes from the program or the algorithm.
        HostProcess replay(QStringLiteral(ZTREPLAY_PROGRAM),
                           arguments({QStringLiteral("--no-compare"), QStringLiteral("--settings"),
                                      QStringLiteral("a.json"), QStringLiteral("--results"), name}));
        QVERIFY2(replay.finished(60000, 0), replay.what());
        QVERIFY2(replay.out().contains(QStringLiteral("%1 images, ").arg(Images)), replay.what());
        runs.append(dir.readFile(name));
    }
    // One line for each image, the last one ended by a newline too.
    QCOMPARE(runs[0].count('\n'), Images);
    QVERIFY(runs[0] == runs[1]);
    // every image's result, under its recorded number, with the algorithm's verdict and defects
    const QList<QByteArray> lines = runs[0].split('\n');
    const QJsonObject first = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(first.value(QStringLiteral("camera")).toString(), QStringLiteral("area"));
    QCOMPARE(first.value(QStringLiteral("number")).toInt(), 101);
    const QJsonObject result = first.value(QStringLiteral("result")).toObject();
    QCOMPARE(result.value(QStringLiteral("verdict")).toString(), QStringLiteral("NG"));
    QCOMPARE(result.value(QStringLiteral("defect_count")).toInt(), 1);
    // Both members would vary from run to run, and with them the comparison of the bytes above
    // could not hold.
    QVERIFY(!result.contains(QStringLiteral("frame")));
    QVERIFY(!result.contains(QStringLiteral("processing_us")));
}

void tst_ZtReplay::sameBuildNothingChanged()
{
    TempWorkDir dir;
    QVERIFY(writeRecording());
    QVERIFY(writeSettings(QStringLiteral("a.json"), 40));
    // The same algorithm file stands on both sides, so any change reported here would be one the
    // replay itself brings in.
    HostProcess replay(QStringLiteral(ZTREPLAY_PROGRAM),
                       arguments({QStringLiteral("--settings"), QStringLiteral("a.json"), QStringLiteral("--against"),
                                  algorithm()}));
    QVERIFY2(replay.finished(60000, 0), replay.what());
    const QString out = replay.out();
    QVERIFY2(out.contains(QStringLiteral("verdict changed: 0 images")), replay.what());
    // The pattern starts at a line break, so it has to match the camera's own row, and it allows
    // any number of spaces between the columns.
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\narea +12 +0 +0 +0\n"))), replay.what());
    // The two figures differ with each run and machine, so only their form is checked: digits, a
    // point, digits.
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\ntested +12 +\\d+\\.\\d+ +\\d+\\.\\d+\n"))), replay.what());
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\nreference +12 +\\d+\\.\\d+ +\\d+\\.\\d+\n"))), replay.what());
}

void tst_ZtReplay::changedThresholdReported()
{
    TempWorkDir dir;
    QVERIFY(writeRecording());
    QVERIFY(writeSettings(QStringLiteral("a.json"), 40));
    // the dark spots, 50 below the web, are no defects above 60
    QVERIFY(writeSettings(QStringLiteral("b.json"), 60));
    // The new settings go to the tested side and the old ones to the reference, both with the same
    // algorithm, so the threshold is the only difference.
    HostProcess replay(QStringLiteral(ZTREPLAY_PROGRAM),
                       arguments({QStringLiteral("--settings"), QStringLiteral("b.json"), QStringLiteral("--against"),
                                  algorithm(), QStringLiteral("--against-settings"), QStringLiteral("a.json"),
                                  QStringLiteral("--export"), QStringLiteral("changed")}));
    // Status 1 says that the run succeeded and found changes; an error would be 2.
    QVERIFY2(replay.finished(60000, 1), replay.what());
    const QString out = replay.out();
    // images 1, 4, 7 and 10 held the dark spots
    QVERIFY2(out.contains(QStringLiteral("verdict changed: 4 images")), replay.what());
    // The change must read from reference to tested, NG to OK, both in the text and in the name of
    // the exported file.
    for (int n : {1, 4, 7, 10}) {
        QVERIFY2(out.contains(QStringLiteral("  area #%1  NG -> OK\n").arg(100 + n)), replay.what());
        QVERIFY2(QFileInfo::exists(QStringLiteral("changed/area-%1-NG-OK.png").arg(100 + n)), replay.what());
    }
    // The defects are listed side by side: one in the reference, none in the tested result. The
    // place is left open because any of the four images may match.
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\n +reference \\(1\\) +\\| tested \\(0\\)\n +dark \\d+,\\d+ 6x6"))),
             replay.what());
    QVERIFY2(out.contains(QRegularExpression(QStringLiteral("\narea +12 +4 +4 +0\n"))), replay.what());
    // The four files were found by name above, so a count of four also proves that nothing was
    // exported for the eight unchanged images.
    QCOMPARE(QDir(QStringLiteral("changed")).entryList(QDir::Files).size(), 4);
    const QImage exported(QStringLiteral("changed/area-101-NG-OK.png"));
    // The picture is as high as one image and wider than two, so it has room for both sides next
    // to each other. A file that cannot be loaded gives a height of 0 and fails here.
    QCOMPARE(exported.height(), Height);
    QVERIFY(exported.width() > 2 * Width);
}

void tst_ZtReplay::againstResultsFile()
{
    TempWorkDir dir;
    QVERIFY(writeRecording());
    QVERIFY(writeSettings(QStringLiteral("a.json"), 40));
    QVERIFY(writeSettings(QStringLiteral("b.json"), 60));
    // This run only makes the reference file. It has to be finished before the two below start, as
    // they read a.jsonl.
    HostProcess first(QStringLiteral(ZTREPLAY_PROGRAM),
                      arguments({QStringLiteral("--no-compare"), QStringLiteral("--settings"), QStringLiteral("a.json"),
                                 QStringLiteral("--results"), QStringLiteral("a.jsonl")}));
    QVERIFY2(first.finished(60000, 0), first.what());
    HostProcess same(QStringLiteral(ZTREPLAY_PROGRAM),
                     arguments({QStringLiteral("--settings"), QStringLiteral("a.json"), QStringLiteral("--against-results"),
                                QStringLiteral("a.jsonl")}));
    QVERIFY2(same.finished(60000, 0), same.what());
    // The file holds the results at threshold 40, so this must find the same 4 images as the live
    // comparison in changedThresholdReported().
    HostProcess changed(QStringLiteral(ZTREPLAY_PROGRAM),
                        arguments({QStringLiteral("--settings"), QStringLiteral("b.json"),
                                   QStringLiteral("--against-results"), QStringLiteral("a.jsonl")}));
    QVERIFY2(changed.finished(60000, 1), changed.what());
    QVERIFY2(changed.out().contains(QStringLiteral("verdict changed: 4 images")), changed.what());
}

void tst_ZtReplay::againstRecordedVerdicts_data()
{
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<int>("status");
    // With NG for image 5 the recorded verdicts are the ones the algorithm gives, so nothing
    // differs.
    QTest::newRow("as recorded") << QStringLiteral("NG") << 0;
    QTest::newRow("one differs") << QStringLiteral("OK") << 1;
}

void tst_ZtReplay::againstRecordedVerdicts()
{
    QFETCH(QString, recorded);
    QFETCH(int, status);
    TempWorkDir dir;
    QVERIFY(writeRecording(recorded));
    // Without a reference option the program compares with the verdicts in the recording. No
    // settings are given either, so the algorithm runs with its defaults.
    HostProcess replay(QStringLiteral(ZTREPLAY_PROGRAM), arguments({}));
    QVERIFY2(replay.finished(60000, status), replay.what());
    // The status doubles as the number of changed images, 0 or 1. The text stops at "image" so
    // that it matches both "0 images" and "1 image".
    QVERIFY2(replay.out().contains(QStringLiteral("verdict changed: %1 image").arg(status)), replay.what());
    if (status == 1)
        QVERIFY2(replay.out().contains(QStringLiteral("  area #105  OK -> NG\n")), replay.what());
}

void tst_ZtReplay::errors_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("no algorithm file") << QStringList{QStringLiteral("--algorithm"), QStringLiteral("missing.so")}
                                       << QStringLiteral("missing.so: no such file");
    QTest::newRow("no recording") << QStringList{QStringLiteral("nowhere")} << QStringLiteral("no recording there");
    // The file a.jsonl is never written, and the message must still be about the two options: they
    // are checked before any file is looked for.
    QTest::newRow("both references") << QStringList{QStringLiteral("--against"), algorithm(),
                                                    QStringLiteral("--against-results"), QStringLiteral("a.jsonl")}
                                     << QStringLiteral("--against and --against-results exclude each other");
    // This file comes with the recording, so it exists and gets past the check of the first row,
    // but it cannot be loaded as an algorithm.
    QTest::newRow("not an algorithm") << QStringList{QStringLiteral("--algorithm"), QStringLiteral("rec/index.ztrec")}
                                      << QStringLiteral("not usable");
}

void tst_ZtReplay::errors()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    TempWorkDir dir;
    // A good recording is there in every row, so the error can only come from the options of the
    // row.
    QVERIFY(writeRecording());
    QStringList all = arguments({});
    // a later option of the same name wins; a second folder replaces the first
    if (options.first() == QLatin1String("nowhere"))
        all.replace(0, options.first());
    else
        all += options;
    HostProcess replay(QStringLiteral(ZTREPLAY_PROGRAM), all);
    // Status 2 keeps an error apart from a comparison that found changes, and the message goes to
    // the error output, not among the results.
    QVERIFY2(replay.finished(60000, 2), replay.what());
    QVERIFY2(replay.err().contains(message), replay.what());
}

QTEST_GUILESS_MAIN(tst_ZtReplay)
#include "tst_ztreplay.moc"
