/*
 * Runs CRecorder and CImageTap in process and checks what reaches the disk or a sink. The recorder
 * tests that look at the disk share one path: options from optionsIn, start, images handed over
 * through tapped, finish, then the folder read back with ztRecordingReader and compared with the
 * recorder's own counts. An image's number is also the seed of its noise, so most tests can check
 * pixels without keeping them. finish has to come before the reading, because the end record is
 * part of what is checked. The tap test needs no recorder: a spy sink stands in its place and
 * notes what it is given.
 */
#include "CCameraTally.h"
#include "CImageTap.h"
#include "CRecorder.h"
#include "PatternImage.h"
#include "ztRecordingReader.h"

#include <QTemporaryDir>
#include <QtTest>

// The recorder behind its bounded queue, and the image tap that hands it
// each raw image with its verdict.
class tst_Recorder : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here; a slot ending in _data fills the
    // table of rows that its namesake is then run with, once per row.
    void parseBytes_data();
    void parseBytes();
    void imagesReadBackAsTheyWere();
    void fullQueueDropsWholeImagesAndCountsThem();
    void ngOnlyRecordsNgImages();
    void camerasChosenAndSwitched();
    void sizeLimitEndsTheRecording();
    void missedImagesAreGaps();
    void tapPairsImagesWithTheirResults();
};

namespace {

// An image of 256 × 64 GRAY8 noise (16 KiB, stored raw) numbered number.
CImageTap::Image tapped(const QString& camera, int64_t number, const QString& verdict = QStringLiteral("OK"))
{
    // The number seeds the noise as well, so readIndex can make the same pixels again from the
    // number stored in the index. One byte per pixel gives 256 × 64 = 16384 bytes, the figure the
    // queue and size limits below are worked out from.
    CImageTap::Image image;
    image.camera = camera;
    image.pixels = patternImage(PixelFormat::GRAY8, 256, 64, true, quint32(number));
    image.format = PixelFormat::GRAY8;
    image.number = number;
    image.verdict = verdict;
    return image;
}

// What readIndex found, sorted by kind of record and kept in the order read. closed is copied from
// the reader after the last record, so it stays false when readIndex returns early; a test that
// checks it also learns that no image's pixels differed.
struct Index
{
    QList<ztRecordingEntry> images;
    QList<ztRecordingEntry> gaps;
    ztRecordingEntry end;
    bool closed = false;
};

// Every record of the recording in folder; each image's pixels compared
// with those patternImage made for its number.
Index readIndex(const QString& folder)
{
    Index index;
    ztRecordingReader reader;
    QString error;
    // A folder that cannot be opened gives an empty Index, which then fails the caller's
    // comparisons rather than stopping here.
    if (!reader.open(folder, &error))
        return index;
    ztRecordingEntry entry;
    while (reader.next(&entry)) {
        if (entry.kind == ztRecordingEntry::Image) {
            QByteArray pixels;
            // The stored pixels are rows without padding, so the expected image has to go through
            // tightRows before the bytes can be compared. The first mismatch ends the reading with
            // closed still false.
            if (!reader.readPixels(entry, &pixels, &error)
                || pixels != tightRows(patternImage(PixelFormat::GRAY8, 256, 64, true, quint32(entry.number))))
                return index;
            index.images.append(entry);
        } else if (entry.kind == ztRecordingEntry::Gap) {
            index.gaps.append(entry);
        } else if (entry.kind == ztRecordingEntry::End) {
            index.end = entry;
        }
    }
    index.closed = reader.closed();
    return index;
}

// Keeps the order of the records, so comparing the list checks their order as well as which images
// are there.
QList<int64_t> numbersOf(const QList<ztRecordingEntry>& images)
{
    QList<int64_t> numbers;
    for (const ztRecordingEntry& image : images)
        numbers.append(image.number);
    return numbers;
}

CRecorder::Options optionsIn(const QTemporaryDir& dir)
{
    CRecorder::Options options;
    // The recording goes into a folder below the temporary one, so it is removed with dir. Each
    // test declares dir before its recorder; C++ destroys them in reverse, and the folder outlives
    // the recorder.
    options.folder = dir.filePath(QStringLiteral("rec"));
    options.threads = 2;
    return options;
}

} // namespace

void tst_Recorder::parseBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes"); // -1: refused
    QTest::newRow("plain") << "1000" << qint64(1000);
    // GB, MB and TB count in powers of ten, KiB and MiB in powers of two: 50GB is 50 × 10^9, while
    // 500MiB below is 500 × 2^20 = 524288000.
    QTest::newRow("GB") << "50GB" << qint64(50000000000);
    QTest::newRow("lower case, space") << "2 mb" << qint64(2000000);
    QTest::newRow("decimal") << "1.5TB" << qint64(1500000000000);
    QTest::newRow("MiB") << "500MiB" << qint64(500ll << 20);
    QTest::newRow("KiB") << "4KiB" << qint64(4096);
    // Zero is refused like a negative size, so a limit that parses is at least one byte.
    QTest::newRow("zero") << "0" << qint64(-1);
    QTest::newRow("negative") << "-5GB" << qint64(-1);
    QTest::newRow("unknown unit") << "5PB" << qint64(-1);
    QTest::newRow("text") << "lots" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void tst_Recorder::parseBytes()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    int64_t parsed = 0;
    // One column serves both outcomes: a row with -1 expects parseBytes to return false, and the
    // parsed value is looked at just for the rows that should succeed.
    QCOMPARE(CRecorder::parseBytes(text, &parsed), bytes >= 0);
    if (bytes >= 0)
        QCOMPARE(qint64(parsed), bytes);
}

void tst_Recorder::imagesReadBackAsTheyWere()
{
    // smooth ones compressed, noise stored raw, odd widths copied out of their padded rows
    QTemporaryDir dir;
    CRecorder::Options options = optionsIn(dir);
    options.rawWhenBehind = false;
    CRecorder recorder;
    QString error;
    QVERIFY(recorder.start(options, &error));
    QList<QImage> images;
    for (int n = 0; n < 12; ++n) {
        CImageTap::Image image = tapped(QStringLiteral("side"), n);
        // Widths run from 301 to 312. At 301 an RGB24 row has 903 bytes and QImage pads it to 904,
        // so the padding must not reach the file. Images 0, 3, 6 and 9 are noise, the other eight
        // are smooth, which gives the codec checks at the end one of each sort.
        image.pixels = patternImage(PixelFormat::RGB24, 301 + n, 40, n % 3 == 0, quint32(n));
        image.format = PixelFormat::RGB24;
        images.append(image.pixels);
        recorder.tapped(image);
    }
    recorder.finish();
    ztRecordingReader reader;
    QVERIFY(reader.open(options.folder, &error));
    ztRecordingEntry entry;
    QStringList codecs;
    int n = 0;
    while (reader.next(&entry)) {
        if (entry.kind != ztRecordingEntry::Image)
            continue;
        // The options ask for two threads, yet the entries must come back in the order the images
        // were tapped.
        QCOMPARE(entry.number, int64_t(n));
        const QImage read = reader.readImage(entry, &error);
        QVERIFY2(!read.isNull(), qPrintable(error));
        // Compares with the QImage kept from the loop above, because these images differ in format
        // and size from the ones readIndex can make again.
        QCOMPARE(read, images.at(n));
        codecs << entry.codec;
        ++n;
    }
    QCOMPARE(n, 12);
    QVERIFY(codecs.contains(QStringLiteral("zstd")));
    QVERIFY(codecs.contains(QStringLiteral("raw")));
}

void tst_Recorder::fullQueueDropsWholeImagesAndCountsThem()
{
    QTemporaryDir dir;
    CRecorder::Options options = optionsIn(dir);
    const int64_t imageBytes = tapped(QStringLiteral("side"), 0).pixels.sizeInBytes();
    // Room for exactly three images of 16384 bytes, 49152 bytes in all. The drop count below is
    // exact because writing is held before the first image is tapped.
    options.queueBytes = 3 * imageBytes;
    CRecorder recorder;
    QString error;
    QVERIFY2(recorder.start(options, &error), qPrintable(error));
    // a disk that takes nothing: three images fill the queue, the rest drop
    recorder.setWritingHeld(true);
    for (int n = 0; n < 10; ++n)
        recorder.tapped(tapped(QStringLiteral("side"), n));
    // Images 0, 1 and 2 wait in the queue and 3 to 9 find it full, which makes 7 dropped. recorded
    // is still 0, since an image counts as recorded once written and not when queued.
    QCOMPARE(recorder.counts().value(QStringLiteral("side")).dropped, int64_t(7));
    QCOMPARE(recorder.counts().value(QStringLiteral("side")).recorded, int64_t(0));
    QVERIFY(recorder.statusText().contains(QStringLiteral("7 dropped")));
    recorder.setWritingHeld(false);
    // Waits for the queue to drain before the next tap. Without it image 10 could meet a queue
    // that is still full and join the dropped ones.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.counts().value(QStringLiteral("side")).recorded, int64_t(3), 10000);
    recorder.tapped(tapped(QStringLiteral("side"), 10));
    recorder.finish();
    QCOMPARE(recorder.counts().value(QStringLiteral("side")).recorded, int64_t(4));
    QVERIFY(recorder.summary().join(QLatin1Char('\n')).contains(QStringLiteral("4 images recorded, 7 dropped")));

    const Index index = readIndex(options.folder);
    QVERIFY(index.closed);
    QCOMPARE(numbersOf(index.images), QList<int64_t>({0, 1, 2, 10}));
    // The seven drops in a row make one gap record, first 3 and count 7, not seven records.
    QCOMPARE(index.gaps.size(), 1);
    QCOMPARE(index.gaps.first().camera, QStringLiteral("side"));
    QCOMPARE(index.gaps.first().first, int64_t(3));
    QCOMPARE(index.gaps.first().count, int64_t(7));
    QCOMPARE(index.gaps.first().reason, QStringLiteral("queue full"));
    QCOMPARE(index.end.dropped.value(QStringLiteral("side")), int64_t(7));
    QCOMPARE(index.end.images.value(QStringLiteral("side")), int64_t(4));
    QCOMPARE(index.end.reason, QStringLiteral("stopped"));
}

void tst_Recorder::ngOnlyRecordsNgImages()
{
    QTemporaryDir dir;
    CRecorder::Options options = optionsIn(dir);
    options.ngOnly = true;
    CRecorder recorder;
    QString error;
    QVERIFY(recorder.start(options, &error));
    // n % 3 == 1 makes images 1, 4 and 7 NG and the other six OK.
    for (int n = 0; n < 9; ++n)
        recorder.tapped(tapped(QStringLiteral("side"), n, n % 3 == 1 ? QStringLiteral("NG") : QStringLiteral("OK")));
    recorder.finish();
    const Index index = readIndex(options.folder);
    QCOMPARE(numbersOf(index.images), QList<int64_t>({1, 4, 7}));
    for (const ztRecordingEntry& image : index.images)
        QCOMPARE(image.verdict, QStringLiteral("NG"));
    // An OK image left out by ngOnly was not wanted, so it is no gap; gaps stand for images that
    // should have been recorded and were not.
    QVERIFY(index.gaps.isEmpty());
}

void tst_Recorder::camerasChosenAndSwitched()
{
    QTemporaryDir dir;
    CRecorder::Options options = optionsIn(dir);
    options.cameras = QStringList{QStringLiteral("side")};
    CRecorder recorder;
    QString error;
    QVERIFY(recorder.start(options, &error));
    QVERIFY(recorder.wants(QStringLiteral("side")));
    QVERIFY(!recorder.wants(QStringLiteral("top")));
    // Cameras are switched while the recording runs. The list in the options is the state at the
    // start, and a camera missing from it can still be switched on.
    recorder.setCameraOn(QStringLiteral("top"), true);
    recorder.setCameraOn(QStringLiteral("side"), false);
    QVERIFY(recorder.wants(QStringLiteral("top")));
    QVERIFY(!recorder.wants(QStringLiteral("side")));
    recorder.finish();
    // After finish the recorder wants nothing, even from a camera that was switched on.
    QVERIFY(!recorder.wants(QStringLiteral("top")));

    QTemporaryDir every;
    CRecorder all;
    // With no cameras named in the options every camera is wanted, also ones the recorder has not
    // heard of; switching one off leaves the others on.
    QVERIFY(all.start(optionsIn(every), &error));
    QVERIFY(all.wants(QStringLiteral("side")));
    all.setCameraOn(QStringLiteral("side"), false);
    QVERIFY(!all.wants(QStringLiteral("side")));
    QVERIFY(all.wants(QStringLiteral("top")));
}

void tst_Recorder::sizeLimitEndsTheRecording()
{
    QTemporaryDir dir;
    CRecorder::Options options = optionsIn(dir);
    // 65536 + 163840 + 5000 = 234376 bytes. The space beyond the ten images is for what the writer
    // needs besides pixels, so the test asks for at least 8 images and not for an exact number.
    options.maxBytes = 64 * 1024 + 10 * 16384 + 5000; // room for about ten images
    CRecorder recorder;
    QString error;
    QVERIFY(recorder.start(options, &error));
    for (int n = 0; n < 20 && recorder.isRecording(); ++n) {
        recorder.tapped(tapped(QStringLiteral("side"), n));
        // Each image must be written, or the recording ended, before the next is tapped. The queue
        // therefore never fills, and the loop sees the end as soon as the limit is met.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.counts().value(QStringLiteral("side")).recorded == n + 1 || !recorder.isRecording(), 10000);
    }
    QVERIFY(!recorder.isRecording());
    QVERIFY(!recorder.wants(QStringLiteral("side")));
    // takeEnd hands the reason over and clears it, so a caller that polls reports the end once.
    const QString end = recorder.takeEnd();
    QVERIFY2(end.contains(QStringLiteral("size limit")), qPrintable(end));
    QVERIFY(recorder.takeEnd().isEmpty()); // told once
    recorder.tapped(tapped(QStringLiteral("side"), 99)); // ignored, no crash
    recorder.finish();
    const Index index = readIndex(options.folder);
    QVERIFY(index.closed);
    QVERIFY(index.end.reason.contains(QStringLiteral("size limit")));
    // The recorder's count and the index must agree: the image that met the limit is in neither.
    QCOMPARE(int64_t(index.images.size()), recorder.counts().value(QStringLiteral("side")).recorded);
    QVERIFY(index.images.size() >= 8);
    QVERIFY(recorder.summary().first().contains(QStringLiteral("ended early")));
}

void tst_Recorder::missedImagesAreGaps()
{
    QTemporaryDir dir;
    CRecorder::Options options = optionsIn(dir);
    CRecorder recorder;
    QString error;
    QVERIFY(recorder.start(options, &error));
    recorder.tapped(tapped(QStringLiteral("side"), 0));
    // Images 1 and 2 are missed in a row for the same reason and share a gap of count 2. Image 4
    // comes after a recorded image and with another reason, so it gets a gap of its own.
    recorder.missed(QStringLiteral("side"), 1, QStringLiteral("not shown"));
    recorder.missed(QStringLiteral("side"), 2, QStringLiteral("not shown"));
    recorder.tapped(tapped(QStringLiteral("side"), 3));
    recorder.missed(QStringLiteral("side"), 4, QStringLiteral("not held"));
    recorder.finish();
    QCOMPARE(recorder.counts().value(QStringLiteral("side")).missed, int64_t(3));
    const Index index = readIndex(options.folder);
    QCOMPARE(numbersOf(index.images), QList<int64_t>({0, 3}));
    QCOMPARE(index.gaps.size(), 2);
    QCOMPARE(index.gaps.at(0).first, int64_t(1));
    QCOMPARE(index.gaps.at(0).count, int64_t(2));
    QCOMPARE(index.gaps.at(0).reason, QStringLiteral("not shown"));
    QCOMPARE(index.gaps.at(1).first, int64_t(4));
    QCOMPARE(index.gaps.at(1).reason, QStringLiteral("not held"));
    // In counts the missed images have their own field, but the end record adds them to dropped: 2
    // + 1 = 3.
    QCOMPARE(index.end.dropped.value(QStringLiteral("side")), int64_t(3));
}

namespace {

// Wants the camera side alone, so that the test can also see what the tap does with a camera no
// sink asks for. It stores whatever it is handed, in the order of the calls.
class SinkSpy : public CImageTap::Sink
{
public:
    bool wants(const QString& camera) const override { return camera == QLatin1String("side"); }
    void tapped(const CImageTap::Image& image) override { images.append(image); }
    void missed(const QString&, int64_t number, const QString& reason) override { misses.append({number, reason}); }
    QList<CImageTap::Image> images;
    QList<QPair<int64_t, QString>> misses;
};

QVariantMap resultFor(const QImage& image, const QString& verdict)
{
    // A result names its image by the QImage cache key, written as a decimal string. Copies of a
    // QImage that share their pixels share this key, which lets the tap match a result to a
    // displayed image without comparing pixels.
    return {{QStringLiteral("image_key"), QString::number(image.cacheKey())}, {QStringLiteral("verdict"), verdict}};
}

} // namespace

void tst_Recorder::tapPairsImagesWithTheirResults()
{
    // 8 images of 16 KiB fit the bound: a camera holds its 2 to 16
    CImageTap tap(8 * 16384);
    SinkSpy spy;
    tap.addSink(&spy);
    CCameraTally side(QStringLiteral("side"));
    CCameraTally top(QStringLiteral("top"));
    QList<QImage> images;
    for (int n = 0; n < 12; ++n)
        images.append(patternImage(PixelFormat::GRAY8, 256, 64, true, quint32(n)));
    for (int n = 0; n < 3; ++n)
        tap.display(side, images.at(n));
    tap.display(top, images.at(3)); // no sink wants it: not held
    // out of order, as several workers give them
    tap.result(CCoreSession::Result(side, {1, 0}, resultFor(images.at(1), QStringLiteral("NG")), StationRecord()));
    tap.result(CCoreSession::Result(side, {0, 0}, resultFor(images.at(0), QStringLiteral("OK")), StationRecord()));
    tap.result(CCoreSession::Result(top, {0, 0}, resultFor(images.at(3), QStringLiteral("OK")), StationRecord()));
    QCOMPARE(spy.images.size(), 2);
    QCOMPARE(spy.images.at(0).number, int64_t(1));
    QCOMPARE(spy.images.at(0).verdict, QStringLiteral("NG"));
    // The same cache key means that the sink was given the displayed image itself and not a deep
    // copy of its pixels.
    QCOMPARE(spy.images.at(0).pixels.cacheKey(), images.at(1).cacheKey());
    QCOMPARE(spy.images.at(1).number, int64_t(0));
    QCOMPARE(spy.images.at(1).verdict, QStringLiteral("OK"));
    // a result whose display the library left out
    tap.result(CCoreSession::Result(side, {7, 0}, resultFor(images.at(7), QStringLiteral("OK")), StationRecord()));
    // The result of the camera top has left no trace: there are still two images, and the one miss
    // here is image 7 of side. A camera without a sink gives no misses.
    QCOMPARE(spy.misses.size(), 1);
    QCOMPARE(spy.misses.at(0), qMakePair(int64_t(7), QStringLiteral("not shown")));
    // image 2 still waits; 8 more push it out of the bound
    for (int n = 4; n < 12; ++n)
        tap.display(side, images.at(n));
    // Image 2 and the eight new ones make nine images against a bound of eight, so the oldest
    // went. It had been displayed, hence "not held" and not "not shown".
    tap.result(CCoreSession::Result(side, {2, 0}, resultFor(images.at(2), QStringLiteral("OK")), StationRecord()));
    QCOMPARE(spy.misses.size(), 2);
    QCOMPARE(spy.misses.at(1), qMakePair(int64_t(2), QStringLiteral("not held")));
    // a crash report
    tap.result(CCoreSession::Result(side, {11, 0}, {{QStringLiteral("image_key"), QString::number(images.at(11).cacheKey())},
                                                   {QStringLiteral("ui_error"), QStringLiteral("thrown")}},
                                    StationRecord()));
    // A result with ui_error and no verdict still delivers its image, with "error" as the verdict.
    // Image 11 was displayed last, so it is still held.
    QCOMPARE(spy.images.size(), 3);
    QCOMPARE(spy.images.at(2).verdict, QStringLiteral("error"));
}

// Starts a QCoreApplication without a GUI, which is enough for QImage, so the tests need no
// display.
QTEST_GUILESS_MAIN(tst_Recorder)
#include "tst_recorder.moc"
