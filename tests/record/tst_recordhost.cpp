/*
 * Starts the real host program on a temporary copy of the demo and judges it from outside, by its
 * output, its results file and the recording folder it leaves. Two readers do the comparing:
 * readRecording turns a recording into verdicts by camera and image number, and resultVerdicts
 * does the same for the results file, so the two can be matched key by key. Most tests let the
 * host end by itself before they read; one kills it while it is writing. The demo runs on real
 * time, so counts are compared with each other or with loose bounds, not with fixed numbers.
 */
#include "DemoCameras.h"
#include "HostProcess.h"
#include "TempWorkDir.h"
#include "ztRecordingReader.h"
#include "ztRecordingWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QRegularExpression>
#include <QtTest>

#include <sys/types.h>

#include <algorithm>
#include <csignal>
#include <cstring>

// zthost --record on a copy of examples/demo, as a station's user runs it:
// every image with its result, a recording killed mid-write, the size limit.
class tst_RecordHost : public QObject
{
    Q_OBJECT

private slots:
    void recordsEveryImageWithItsVerdict();
    void killedRecordingReadsToItsLastWholeImage();
    void sizeLimitEndsTheRecordingNotTheStation();
    void archivesNgImagesAsRecorded();
    void refusesWhatCannotBeRecorded_data();
    void refusesWhatCannotBeRecorded();
};

namespace {

// A recording reduced to what the tests compare. Images are keyed by number, so a number recorded
// twice would count once and upset the sums with the results. unreadable counts images whose
// pixels could not be read back or had the wrong size; their verdicts are kept all the same.
struct Recording
{
    QMap<QString, QMap<int64_t, QString>> verdicts; // camera, number: the image's verdict
    QMap<QString, int64_t> gapImages;
    ztRecordingEntry end;
    bool closed = false;
    QString stopReason;
    int unreadable = 0;
};

// Every record of the recording, every image's pixels read back.
Recording readRecording(const QString& folder)
{
    // If the folder does not open, the caller gets these defaults: no images and closed false.
    Recording r;
    ztRecordingReader reader;
    QString error;
    if (!reader.open(folder, &error))
        return r;
    ztRecordingEntry entry;
    while (reader.next(&entry)) {
        if (entry.kind == ztRecordingEntry::Image) {
            QByteArray pixels;
            if (!reader.readPixels(entry, &pixels, &error) || pixels.size() != entry.rawSize())
                ++r.unreadable;
            r.verdicts[entry.camera].insert(entry.number, entry.verdict);
        } else if (entry.kind == ztRecordingEntry::Gap) {
            // A gap record covers count images in a row, so the counts are added up and not the
            // records.
            r.gapImages[entry.camera] += entry.count;
        } else if (entry.kind == ztRecordingEntry::End) {
            r.end = entry;
        }
    }
    r.closed = reader.closed();
    // Read after the loop, when next has returned false and the reader knows why it stopped.
    r.stopReason = reader.stopReason();
    return r;
}

int imagesIn(const Recording& r)
{
    int images = 0;
    for (const auto& camera : r.verdicts)
        images += camera.size();
    return images;
}

// The results file's verdicts, by camera and image number.
QMap<QString, QMap<int64_t, QString>> resultVerdicts(const QString& path)
{
    QMap<QString, QMap<int64_t, QString>> verdicts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return verdicts;
    // One JSON object per line. A line that does not parse becomes an empty object and is skipped
    // like one without a result.
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        const QJsonObject result = line.value(QStringLiteral("result")).toObject();
        if (result.isEmpty())
            continue; // a lost trigger or a part
        // The image number may stand at the top of the line or inside its image object; the top
        // one is taken first. It is read as a double, which is exact for whole numbers up to 2^53.
        const QJsonValue number = line.contains(QStringLiteral("number"))
                                      ? line.value(QStringLiteral("number"))
                                      : line.value(QStringLiteral("image")).toObject().value(QStringLiteral("number"));
        verdicts[line.value(QStringLiteral("camera")).toString()].insert(int64_t(number.toDouble()),
                                                                         result.value(QStringLiteral("verdict")).toString());
    }
    return verdicts;
}

QStringList hostArguments(const TempWorkDir& dir, const QStringList& more)
{
    return QStringList{QStringLiteral("--workdir"), dir.path()} + more;
}

// Three seconds of the demo, its results and its recording in the paths given.
QStringList threeSecondsRecorded(const TempWorkDir& dir, const QString& results, const QString& folder)
{
    return hostArguments(dir, {QStringLiteral("--seconds"), QStringLiteral("3"), QStringLiteral("--results"), results,
                               QStringLiteral("--record"), folder});
}

// The image records the index holds so far (gaps aside).
int indexImages(const QString& folder)
{
    // Counts the record type as text instead of using the reader, because the host is still
    // writing the file. A missing index counts as 0, so polling can begin before the host has
    // created it.
    QFile index(QDir(folder).filePath(QLatin1String(ztRecordingWriter::IndexName)));
    return index.open(QIODevice::ReadOnly) ? int(index.readAll().count("\"type\":\"image\"")) : 0;
}

} // namespace

void tst_RecordHost::recordsEveryImageWithItsVerdict()
{
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    const QString results = dir.path() + QStringLiteral("/out/results.jsonl");
    const QString folder = dir.path() + QStringLiteral("/out/rec");
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM), threeSecondsRecorded(dir, results, folder));
    QVERIFY2(host.finished(), host.what().constData());
    const Recording r = readRecording(folder);
    QVERIFY2(r.closed, qPrintable(r.stopReason));
    QCOMPARE(r.end.reason, QStringLiteral("stopped"));
    QCOMPARE(r.unreadable, 0);
    const auto verdicts = resultVerdicts(results);
    // QMap gives its keys sorted, so this order is fixed. It also makes sure that both demo
    // cameras gave results, without which the loop below would prove little.
    QCOMPARE(verdicts.keys(), QStringList({QStringLiteral("area"), QStringLiteral("linescan")}));
    for (auto camera = verdicts.cbegin(); camera != verdicts.cend(); ++camera) {
        // every result's image is in the recording with its verdict, or in a gap
        const QMap<int64_t, QString>& recorded = r.verdicts.value(camera.key());
        QVERIFY(!recorded.isEmpty());
        // Recorded images and those in gaps must add up to the results: with 30 results and 2
        // images in gaps, 28 have to be recorded. A lost image that no gap accounts for fails
        // here.
        QCOMPARE(int64_t(recorded.size()) + r.gapImages.value(camera.key()), int64_t(camera.value().size()));
        // The fallback text equals no verdict, so a recorded image without a result fails the
        // comparison too.
        for (auto image = recorded.cbegin(); image != recorded.cend(); ++image)
            QCOMPARE(image.value(), camera.value().value(image.key(), QStringLiteral("(no result)")));
        QVERIFY2(host.out().contains(QStringLiteral("recording, camera %1: %2 images recorded").arg(camera.key()).arg(recorded.size())),
                 host.what().constData());
    }
}

void tst_RecordHost::killedRecordingReadsToItsLastWholeImage()
{
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    const QString folder = dir.path() + QStringLiteral("/rec");
    // Sixty seconds is longer than the wait below may take, so the host is still recording when
    // the signal comes.
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM),
                     hostArguments(dir, {QStringLiteral("--seconds"), QStringLiteral("60"), QStringLiteral("--record"), folder}));
    QTRY_VERIFY_WITH_TIMEOUT(indexImages(folder) > 40, 30000);
    // SIGKILL cannot be caught, so the host has no chance to write an end record or finish a line.
    QVERIFY(host.signal(SIGKILL));
    QVERIFY(!host.finished(20000)); // killed, no clean exit

    const Recording killed = readRecording(folder);
    QVERIFY(!killed.closed);
    // Without an end record the recording does not count as closed, and the reader gives the cut
    // as its reason.
    QVERIFY2(killed.stopReason.contains(QStringLiteral("cut off")), qPrintable(killed.stopReason));
    // The poll saw at least 41 record types, but it may have seen the last one on a line not yet
    // written to its end. That leaves 40 whole records for certain.
    QVERIFY(imagesIn(killed) >= 40);
    QCOMPARE(killed.unreadable, 0);

    // then a power loss: the tail of the pixels file gone, the index kept
    const QString pixels = QDir(folder).filePath(QStringLiteral("pixels-000000.bin"));
    // Half of the file will hardly fall on the border between two images, so as a rule one image
    // is left in part.
    const qint64 half = QFileInfo(pixels).size() / 2;
    QVERIFY(QFile(pixels).resize(half));
    ztRecordingReader reader;
    QString error;
    QVERIFY(reader.open(folder, &error));
    int whole = 0;
    ztRecordingEntry entry;
    while (reader.next(&entry)) {
        if (entry.kind != ztRecordingEntry::Image)
            continue;
        // next itself has to stop before an image that reaches past the cut; each entry it still
        // gives must be readable in full.
        QVERIFY(entry.offset + entry.size <= half);
        QByteArray bytes;
        QVERIFY2(reader.readPixels(entry, &bytes, &error), qPrintable(error));
        ++whole;
    }
    // Some images survive and some are lost, which shows that the cut was noticed and did not
    // spoil the images before it.
    QVERIFY(whole > 0 && whole < imagesIn(killed));
    QVERIFY2(reader.stopReason().contains(QStringLiteral("not all in")), qPrintable(reader.stopReason()));
}

void tst_RecordHost::sizeLimitEndsTheRecordingNotTheStation()
{
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    const QString results = dir.path() + QStringLiteral("/out/results.jsonl");
    const QString folder = dir.path() + QStringLiteral("/out/rec");
    // 4MB is read in powers of ten, as the 4000000 bytes in the expected message show.
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM),
                     threeSecondsRecorded(dir, results, folder) + QStringList{QStringLiteral("--record-max"), QStringLiteral("4MB")});
    // The host still has to end normally: a full recording is reported on its error output but is
    // no failure of the run.
    QVERIFY2(host.finished(), host.what().constData());
    QVERIFY2(host.err().contains(QStringLiteral("zthost: the recording into %1 ended: the size limit of 4000000 bytes is reached; "
                                                "the station goes on inspecting").arg(folder)),
             host.what().constData());
    const Recording r = readRecording(folder);
    QVERIFY(r.closed);
    QVERIFY(r.end.reason.contains(QStringLiteral("size limit")));
    qint64 bytes = 0;
    // The limit holds for the folder as a whole, so the index counts along with the pixels files.
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
        bytes += file.size();
    QVERIFY(bytes <= 4000000);
    int results_ = 0;
    for (const auto& camera : resultVerdicts(results))
        results_ += camera.size();
    // More than 20 results beyond the recorded images cannot be explained by a few images in
    // flight when the recording ended.
    QVERIFY2(results_ > imagesIn(r) + 20, "the station went on inspecting");
}

void tst_RecordHost::archivesNgImagesAsRecorded()
{
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    const QString results = dir.path() + QStringLiteral("/out/results.jsonl");
    const QString folder = dir.path() + QStringLiteral("/out/rec");
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM), threeSecondsRecorded(dir, results, folder) + QStringList{QStringLiteral("--archive")});
    QVERIFY2(host.finished(), host.what().constData());
    // The archive lies beside the results file, in images, and not inside the recording's folder.
    const QDir images(dir.path() + QStringLiteral("/out/images"));
    const QStringList files = images.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    QVERIFY2(!files.isEmpty(), host.what().constData());
    QVERIFY2(host.out().contains(QStringLiteral("image archive %1: %2 images saved").arg(images.path()).arg(files.size())),
             host.what().constData());
    // each file the raw image of an NG result, pixel for pixel what the recording holds of it
    QMap<QString, QMap<int64_t, ztRecordingEntry>> recorded;
    ztRecordingReader reader;
    QString error;
    QVERIFY(reader.open(folder, &error));
    ztRecordingEntry entry;
    while (reader.next(&entry)) {
        // The entries are kept, not the pixels. An entry holds what readImage needs to find its
        // image, so the images can be fetched later, in the order of the archive's file names.
        if (entry.kind == ztRecordingEntry::Image)
            recorded[entry.camera].insert(entry.number, entry);
    }
    const auto verdicts = resultVerdicts(results);
    int ng = 0;
    for (const auto& camera : verdicts)
        ng += int(std::count(camera.cbegin(), camera.cend(), QStringLiteral("NG")));
    // The archive may hold fewer files than there are NG results, but not more. What each file is
    // gets checked below.
    QVERIFY(files.size() <= ng);
    // the history's rows of those results point at the files
    HostProcess history(QStringLiteral(ZTHOST_PROGRAM),
                        {QStringLiteral("history"), QStringLiteral("--workdir"), dir.path(), QStringLiteral("--verdict"),
                         QStringLiteral("NG"), QStringLiteral("--limit"), QStringLiteral("100000"), QStringLiteral("--json")});
    // The history is asked by a second process after the first has ended. The limit is far above
    // what three seconds can give, so no row is cut off the list.
    QVERIFY2(history.finished(), history.what().constData());
    QSet<QString> pointedAt;
    for (const QJsonValue& row : QJsonDocument::fromJson(history.out().toUtf8()).array()) {
        // A row without a file is allowed, since not each NG image need be archived.
        const QString file = row.toObject().value(QStringLiteral("image_file")).toString();
        if (!file.isEmpty())
            pointedAt.insert(QFileInfo(file).fileName());
    }
    // Comparing sets works both ways: no file lacks its row, and no row points at a file that is
    // not there.
    QCOMPARE(pointedAt, QSet<QString>(files.cbegin(), files.cend()));
    for (const QString& name : files) {
        // The name ends in the camera and the image number. \w takes no hyphen, so the last two
        // parts cannot run into each other: "-area-17.png" gives area and 17.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}-\\d{3}-(\\w+)-(\\d+)\\.png$")).match(name);
        QVERIFY2(m.hasMatch(), qPrintable(name));
        const QString camera = m.captured(1);
        const int64_t number = m.captured(2).toLongLong();
        QCOMPARE(verdicts.value(camera).value(number), QStringLiteral("NG"));
        if (!recorded.value(camera).contains(number))
            continue; // in a gap of the recording
        const QImage png(images.filePath(name));
        // The raw bytes of the camera belong in the file, so it must be 8-bit grey. That is also
        // why a row can be compared below by its width in bytes, one per pixel.
        QCOMPARE(png.format(), QImage::Format_Grayscale8);
        const QImage raw = reader.readImage(recorded.value(camera).value(number), &error);
        QVERIFY2(!raw.isNull(), qPrintable(error));
        QCOMPARE(png.size(), raw.size());
        // Compared row by row and just over the width, because the end of a QImage row may be
        // padding with no defined content.
        for (int y = 0; y < raw.height(); ++y)
            QVERIFY(std::memcmp(png.constScanLine(y), raw.constScanLine(y), size_t(raw.width())) == 0);
    }
}

void tst_RecordHost::refusesWhatCannotBeRecorded_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("size") << QStringList{QStringLiteral("--record"), QStringLiteral("@/rec"), QStringLiteral("--record-max"), QStringLiteral("lots")}
                          << QStringLiteral("--record-max wants a size such as 50GB or 500MiB, not \"lots\"");
    // The camera area is one of the demo's, so the refusal has to name side and not the whole
    // list.
    QTest::newRow("camera") << QStringList{QStringLiteral("--record"), QStringLiteral("@/rec"), QStringLiteral("--record-cameras"), QStringLiteral("area,side")}
                            << QStringLiteral("--record-cameras names the camera \"side\", which is not configured");
    // The expected text leaves out the path before /config, which changes from run to run.
    QTest::newRow("a recording there") << QStringList{QStringLiteral("--record"), QStringLiteral("@/config")}
                                       << QStringLiteral("/config already holds a recording");
}

void tst_RecordHost::refusesWhatCannotBeRecorded()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    // a folder that holds a recording's index already
    QVERIFY(dir.writeFile(QStringLiteral("config/index.ztrec"), "x"));
    // @ stands for the temporary folder, whose path is not known when the table of rows is filled.
    for (QString& argument : arguments)
        argument.replace(QLatin1Char('@'), dir.path());
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM), hostArguments(dir, QStringList{QStringLiteral("--seconds"), QStringLiteral("1")} + arguments));
    QVERIFY2(host.finished(60000, 1), host.what().constData());
    // Either output may carry the message, since the test is about what is said and not where. The
    // index written above holds a single byte, so the mere presence of the file is enough for the
    // refusal.
    QVERIFY2(host.err().contains(said) || host.out().contains(said), host.what().constData());
}

QTEST_GUILESS_MAIN(tst_RecordHost)
#include "tst_recordhost.moc"
