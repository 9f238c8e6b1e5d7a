/*
 * Writes recordings with ztRecordingWriter and ztRecordingCodec, reads them back with
 * ztRecordingReader, and damages the files in between to see where reading stops. An image goes
 * through imageEntry, which fills in the facts about it, then through append, which strips the row
 * padding, compresses and hands the bytes to the writer. The reader must then give each image up
 * to the first one that is not whole, and say why it stopped. The last test drops the C++ reader
 * and runs the Python program printed in the format's documentation on a fresh recording.
 */
#include "PatternImage.h"
#include "PixelFormatInfo.h"
#include "ztRecordingCodec.h"
#include "ztRecordingEntry.h"
#include "ztRecordingReader.h"
#include "ztRecordingWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>

#include <zlib.h>

// The recording format as its writer writes it and its reader reads it back,
// and as the reading example of docs/recording.md reads it.
class tst_Recording : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void rawWhereCompressionDoesNotPay();
    void pixelsFilesRotate();
    void cutIndexReadsToLastWholeImage();
    void cutPixelsReadToLastWholeImage();
    void sizeLimitEndsCleanly();
    void fullDiskEndsCleanly();
    void refusesAFolderWithARecording();
    void documentedExampleReads();
};

namespace {

// Fills in what is known before compression; append adds bytesPerLine and codec later. Times grow
// with the number and the verdict follows it (0, 3, 6 are NG), so neighbouring entries differ. The
// frame text is taken from the image and is empty if the image carries none.
ztRecordingEntry imageEntry(const QString& camera, int64_t number, int format, const QImage& image)
{
    ztRecordingEntry e;
    e.camera = camera;
    e.number = number;
    e.format = format;
    e.width = image.width();
    e.height = image.height();
    e.arrivalUtcUs = 1798761600000000 + number;
    e.arrivalMonotonicUs = 1000 + number;
    e.frame = image.text(QStringLiteral("frame")).toUtf8();
    e.verdict = number % 3 == 0 ? QStringLiteral("NG") : QStringLiteral("OK");
    return e;
}

// Appends image, compressed with codec, to writer.
ztRecordingWriter::Outcome append(ztRecordingWriter& writer, ztRecordingCodec& codec, ztRecordingCodec::Codec wanted,
                                  ztRecordingEntry& entry, const QImage& image)
{
    // The padding that QImage may put at the end of a row is dropped, and bytesPerLine becomes the
    // length of the row as stored.
    const QByteArray rows = tightRows(image, &entry.bytesPerLine);
    QByteArray stored;
    // compress returns the codec it really used, which is Raw if the wanted one saves too little.
    // The entry must name that one, or the reader would try to decompress raw bytes.
    entry.codec = QLatin1String(ztRecordingCodec::name(codec.compress(wanted, rows.constData(), size_t(rows.size()), &stored)));
    return writer.appendImage(entry, stored);
}

// A recording of count GRAY8 images of 64 × 48 in folder; the pixels' CRCs.
QList<uint32_t> writeSmallRecording(const QString& folder, int count, ztRecordingWriter::Options options = {})
{
    // After a failure the list is shorter than count, so callers compare its size with the number
    // of images they asked for.
    QList<uint32_t> crcs;
    ztRecordingWriter writer;
    QString error;
    if (!writer.open(folder, options, &error))
        return crcs;
    ztRecordingCodec codec;
    for (int n = 0; n < count; ++n) {
        // Even numbers are smooth and odd ones noise, so a recording holds both compressed images
        // and raw ones of 64 × 48 = 3072 bytes.
        const QImage image = patternImage(PixelFormat::GRAY8, 64, 48, n % 2 == 1, quint32(n));
        ztRecordingEntry entry = imageEntry(QStringLiteral("side"), n, PixelFormat::GRAY8, image);
        if (append(writer, codec, ztRecordingCodec::Zstd, entry, image) != ztRecordingWriter::Written)
            return crcs;
        int bpl = 0;
        const QByteArray rows = tightRows(image, &bpl);
        // The checksum is taken over the rows without padding, before compression.
        crcs.append(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(rows.constData()), uInt(rows.size()))));
    }
    writer.close(QStringLiteral("stopped"));
    return crcs;
}

// The images the reader gives before it stops, each read whole.
int readableImages(const QString& folder, QString* stopReason = nullptr)
{
    ztRecordingReader reader;
    QString error;
    // -1 tells a folder that does not open from a recording that opens but has no readable image,
    // which gives 0.
    if (!reader.open(folder, &error))
        return -1;
    int images = 0;
    ztRecordingEntry entry;
    while (reader.next(&entry)) {
        if (entry.kind != ztRecordingEntry::Image)
            continue;
        QByteArray pixels;
        // Reading the pixels is part of the count: an entry whose bytes are missing or wrong must
        // not pass as an image.
        if (!reader.readPixels(entry, &pixels, &error))
            break;
        ++images;
    }
    if (stopReason)
        *stopReason = reader.stopReason();
    return images;
}

// Appends incompressible GRAY8 images of 100 × 100 (10,000 bytes stored)
// until the writer ends the recording, at most 100; how many went in.
ztRecordingWriter::Outcome appendNoiseUntilEnded(ztRecordingWriter& writer, int* written)
{
    ztRecordingCodec codec;
    ztRecordingWriter::Outcome outcome = ztRecordingWriter::Written;
    // The bound of 100 keeps the loop finite if the writer never ends the recording. outcome is
    // then still Written, and the callers, which expect Ended, fail.
    for (int n = 0; n < 100 && outcome == ztRecordingWriter::Written; ++n) {
        const QImage image = patternImage(PixelFormat::GRAY8, 100, 100, true, quint32(n));
        ztRecordingEntry entry = imageEntry(QStringLiteral("side"), n, PixelFormat::GRAY8, image);
        outcome = append(writer, codec, ztRecordingCodec::Zstd, entry, image);
        *written += outcome == ztRecordingWriter::Written ? 1 : 0;
    }
    return outcome;
}

bool truncateFile(const QString& path, qint64 size)
{
    // QFile can resize a file that is not open. A size beyond the present one would make the file
    // longer, so callers must come with ever smaller sizes.
    QFile file(path);
    return file.resize(size);
}

} // namespace

void tst_Recording::roundTrip_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("codec");
    QTest::addColumn<bool>("noise");
    // The rows come from the table of formats itself, so a format added there is tested without a
    // change here. Each one gives six rows, three codecs by smooth and noise.
    for (const PixelFormatInfo* info = PixelFormatInfo::begin(); info != PixelFormatInfo::end(); ++info) {
        if (info->code == PixelFormat::None)
            continue;
        for (ztRecordingCodec::Codec codec : {ztRecordingCodec::Raw, ztRecordingCodec::Zstd, ztRecordingCodec::Lz4}) {
            for (bool noise : {false, true}) {
                QTest::addRow("%s %s %s", info->name, ztRecordingCodec::name(codec), noise ? "noise" : "smooth")
                    << info->code << int(codec) << noise;
            }
        }
    }
}

void tst_Recording::roundTrip()
{
    QFETCH(int, format);
    QFETCH(int, codec);
    QFETCH(bool, noise);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("rec"));
    // odd widths, so that the containers' padded rows are tried
    const QImage first = patternImage(format, 37, 21, noise, 1);
    // At 37 pixels a GRAY8 row is padded from 37 to 40 bytes in a QImage, at 129 from 129 to 132.
    // The two images also differ in size and camera, so facts of one entry that leak into the next
    // would show.
    const QImage second = patternImage(format, 129, 3, noise, 2);
    {
        // The writer lives in a block of its own, so it is closed and destroyed before the reader
        // opens the folder.
        ztRecordingWriter writer;
        QString error;
        QVERIFY2(writer.open(folder, {}, &error), qPrintable(error));
        ztRecordingCodec c;
        ztRecordingEntry a = imageEntry(QStringLiteral("side"), 0, format, first);
        ztRecordingEntry b = imageEntry(QStringLiteral("top"), 1, format, second);
        QCOMPARE(append(writer, c, ztRecordingCodec::Codec(codec), a, first), ztRecordingWriter::Written);
        QCOMPARE(append(writer, c, ztRecordingCodec::Codec(codec), b, second), ztRecordingWriter::Written);
        QVERIFY(writer.close(QStringLiteral("stopped")));
    }
    ztRecordingReader reader;
    QString error;
    QVERIFY2(reader.open(folder, &error), qPrintable(error));
    QCOMPARE(reader.header().version, 1);
    // The entries must come in the order written, whatever their camera.
    for (const QImage& expected : {first, second}) {
        ztRecordingEntry entry;
        QVERIFY(reader.next(&entry));
        QCOMPARE(entry.kind, ztRecordingEntry::Image);
        QCOMPARE(entry.format, format);
        QCOMPARE(entry.width, expected.width());
        QCOMPARE(entry.height, expected.height());
        QCOMPARE(entry.frame, expected.text(QStringLiteral("frame")).toUtf8());
        const QImage read = reader.readImage(entry, &error);
        QVERIFY2(!read.isNull(), qPrintable(error));
        QCOMPARE(read.format(), expected.format());
        QCOMPARE(read, expected);
        // Comparing two QImages looks at their pixels and not at their text, so the frame text
        // needs this check of its own.
        QCOMPARE(read.text(QStringLiteral("frame")), expected.text(QStringLiteral("frame")));
    }
    ztRecordingEntry end;
    QVERIFY(reader.next(&end));
    QCOMPARE(end.kind, ztRecordingEntry::End);
    QCOMPARE(end.reason, QStringLiteral("stopped"));
    QCOMPARE(end.images.value(QStringLiteral("side")), int64_t(1));
    QCOMPARE(end.images.value(QStringLiteral("top")), int64_t(1));
    // The end record is given out like any other, and the next call returns false. closed true
    // with an empty stop reason is what a recording read to its proper end looks like.
    QVERIFY(!reader.next(&end));
    QVERIFY(reader.closed());
    QVERIFY(reader.stopReason().isEmpty());
}

void tst_Recording::rawWhereCompressionDoesNotPay()
{
    ztRecordingCodec codec;
    int bpl = 0;
    const QByteArray noise = tightRows(patternImage(PixelFormat::GRAY8, 256, 256, true, 5), &bpl);
    const QByteArray smooth = tightRows(patternImage(PixelFormat::GRAY8, 256, 256, false, 5), &bpl);
    QByteArray out;
    // Noise does not shrink, so the codec reports Raw and passes the bytes through unchanged.
    QCOMPARE(codec.compress(ztRecordingCodec::Zstd, noise.constData(), size_t(noise.size()), &out), ztRecordingCodec::Raw);
    QCOMPARE(out, noise);
    QCOMPARE(codec.compress(ztRecordingCodec::Zstd, smooth.constData(), size_t(smooth.size()), &out), ztRecordingCodec::Zstd);
    // The image has 256 × 256 = 65536 bytes, so it must shrink to less than 8192.
    QVERIFY(out.size() < smooth.size() / 8);
    QCOMPARE(codec.compress(ztRecordingCodec::Lz4, smooth.constData(), size_t(smooth.size()), &out), ztRecordingCodec::Lz4);
    QVERIFY(out.size() < smooth.size() / 8);
}

void tst_Recording::pixelsFilesRotate()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    ztRecordingWriter::Options options;
    options.fileBytes = 8000; // a noise image is 3072 bytes raw: two to a file
    QCOMPARE(writeSmallRecording(folder, 10, options).size(), 10);
    // The five noise images alone take 5 × 3072 = 15360 bytes, more than one file of 8000 may
    // hold, so a second file must exist. The next check has the reader follow the images from file
    // to file.
    QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("pixels-000001.bin"))));
    QCOMPARE(readableImages(folder), 10);
}

void tst_Recording::cutIndexReadsToLastWholeImage()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    QCOMPARE(writeSmallRecording(folder, 6).size(), 6);
    const QString indexPath = QDir(folder).filePath(QLatin1String(ztRecordingWriter::IndexName));
    QFile indexFile(indexPath);
    QVERIFY(indexFile.open(QIODevice::ReadOnly));
    const QByteArray index = indexFile.readAll();
    indexFile.close();
    // where each image's line ends: an index cut before it holds fewer images
    QList<int> lineEnds;
    // Each value is the offset just past a newline. Value 0 is the end of the header, values 1 to
    // 6 the ends of the images' lines, value 7 the end of the whole index.
    for (int i = 0; i < index.size(); ++i) {
        if (index.at(i) == '\n')
            lineEnds.append(i + 1);
    }
    QCOMPARE(lineEnds.size(), 8); // header, six images, end
    // every cut, at every byte from the header's end on
    for (int cut = lineEnds.first(); cut < index.size(); ++cut) {
        // The file is written anew from the bytes kept in index, so each cut starts from the
        // undamaged recording and not from the cut before.
        QFile out(indexPath);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(index.left(cut)), qint64(cut));
        out.close();
        int whole = 0;
        // An image counts once its line is there with its newline. A cut exactly at value 3 leaves
        // three images, a cut one byte earlier leaves two.
        for (int i = 1; i < 7; ++i)
            whole += lineEnds.at(i) <= cut ? 1 : 0;
        QString reason;
        QCOMPARE(readableImages(folder, &reason), whole);
        // A cut that falls between two lines leaves no broken line, but the end record is missing,
        // so the reader still has to report it.
        QVERIFY2(reason.contains(QStringLiteral("cut off")), qPrintable(reason));
    }
    // a line whose bytes changed ends the index there
    QByteArray damaged = index;
    // Value 3 is where the third image's line ends, so this byte lies in the fourth image's line.
    // The choice between '1' and '2' makes sure that it really changes. The length stays the same,
    // so the line's checksum has to find the damage.
    damaged[lineEnds.at(3) + 20] = damaged.at(lineEnds.at(3) + 20) == '1' ? '2' : '1';
    QFile out(indexPath);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(damaged);
    out.close();
    QString reason;
    // The three images before the damaged line are given; the whole lines after it are not.
    QCOMPARE(readableImages(folder, &reason), 3);
    QVERIFY2(reason.contains(QStringLiteral("checksum")), qPrintable(reason));
}

void tst_Recording::cutPixelsReadToLastWholeImage()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    QCOMPARE(writeSmallRecording(folder, 6).size(), 6);
    ztRecordingReader reader;
    QString error;
    QVERIFY(reader.open(folder, &error));
    QList<qint64> imageEnds;
    ztRecordingEntry entry;
    while (reader.next(&entry)) {
        // offset and size describe the stored bytes, after compression, so their sum is where the
        // image ends in the pixels file.
        if (entry.kind == ztRecordingEntry::Image)
            imageEnds.append(entry.offset + entry.size);
    }
    QCOMPARE(imageEnds.size(), 6);
    const QString pixels = QDir(folder).filePath(QStringLiteral("pixels-000000.bin"));
    // a power loss: the index kept, the pixels' tail lost
    for (int keep = 6; keep-- > 0;) {
        // One byte more than the images to keep, so the next one is begun but not whole; with keep
        // 0 a single byte of the first is left. The loop runs from 5 down to 0, because a file cut
        // short cannot get its bytes back.
        const qint64 size = keep == 0 ? 1 : imageEnds.at(keep - 1) + 1;
        QVERIFY(truncateFile(pixels, size));
        QString reason;
        // The index is untouched and still lists six images, so the reader has to compare each
        // entry with the length of the pixels file.
        QCOMPARE(readableImages(folder, &reason), keep);
        QVERIFY2(reason.contains(QStringLiteral("not all in")), qPrintable(reason));
    }
}

void tst_Recording::sizeLimitEndsCleanly()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    ztRecordingWriter writer;
    ztRecordingWriter::Options options;
    // 204800 bytes. At 10,000 bytes an image the limit is met well before the 100 images that
    // appendNoiseUntilEnded would try.
    options.maxBytes = 200 * 1024;
    QString error;
    QVERIFY(writer.open(folder, options, &error));
    int written = 0;
    const ztRecordingWriter::Outcome outcome = appendNoiseUntilEnded(writer, &written);
    QCOMPARE(outcome, ztRecordingWriter::Ended);
    QVERIFY2(writer.error().contains(QStringLiteral("size limit")), qPrintable(writer.error()));
    // The writer closes the recording by itself when it meets the limit; nothing here calls close.
    QVERIFY(!writer.isOpen());
    QVERIFY(written > 5);
    qint64 total = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files))
        total += file.size();
    // The index and its end record count too, so the writer has to keep room for them before it
    // takes another image.
    QVERIFY(total <= options.maxBytes);
    ztRecordingReader reader;
    QVERIFY(reader.open(folder, &error));
    ztRecordingEntry entry;
    int images = 0;
    while (reader.next(&entry))
        images += entry.kind == ztRecordingEntry::Image ? 1 : 0;
    QVERIFY(reader.closed());
    QCOMPARE(images, written);
    // next returned false without touching entry, which therefore still holds the last record
    // read, the end record with its reason and its counts.
    QVERIFY(entry.reason.contains(QStringLiteral("size limit")));
    QCOMPARE(entry.images.value(QStringLiteral("side")), int64_t(written));
}

void tst_Recording::fullDiskEndsCleanly()
{
    // A file-size limit stands in for a full disk: write() fails past it
    // (EFBIG, once SIGXFSZ is ignored) as it does with ENOSPC on a full one.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    ztRecordingWriter writer;
    QString error;
    // Opened before the limit is set, so that what follows tests a write that fails and not an
    // open that fails.
    QVERIFY(writer.open(folder, {}, &error));
    rlimit previous;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets write() fail with an error that the
    // writer can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Just the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft limit again afterwards without special rights.
    small.rlim_cur = 100 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    int written = 0;
    const ztRecordingWriter::Outcome outcome = appendNoiseUntilEnded(writer, &written);
    // Limit and signal handler belong to the whole process. They are put back before the checks on
    // the outcome, since a failing check returns at once and later tests would run under the
    // limit.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    QCOMPARE(outcome, ztRecordingWriter::Ended);
    QVERIFY2(writer.error().contains(QStringLiteral("pixels-000000.bin cannot be written")), qPrintable(writer.error()));
    QCOMPARE(written, 10); // 10,000 bytes each, the eleventh goes past the limit
    // The limit of 102400 bytes leaves 2400 for the eleventh image. The exact size shows that no
    // part of it stays in the file.
    QCOMPARE(QFileInfo(QDir(folder).filePath(QStringLiteral("pixels-000000.bin"))).size(), qint64(written) * 10000);
    ztRecordingReader reader;
    QVERIFY(reader.open(folder, &error));
    ztRecordingEntry entry;
    int images = 0;
    while (reader.next(&entry))
        images += entry.kind == ztRecordingEntry::Image ? 1 : 0;
    QCOMPARE(images, written);
    // The limit holds for each file by itself. The index is far smaller than the pixels file, so
    // the end record could still be written.
    QVERIFY(reader.closed());
    QVERIFY2(entry.reason.contains(QStringLiteral("cannot be written")), qPrintable(entry.reason));
}

void tst_Recording::refusesAFolderWithARecording()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    QCOMPARE(writeSmallRecording(folder, 1).size(), 1);
    ztRecordingWriter writer;
    QString error;
    // A second writer must refuse the folder and leave the recording there as it was, which the
    // last line checks by reading it.
    QVERIFY(!writer.open(folder, {}, &error));
    QVERIFY2(error.contains(QStringLiteral("already holds a recording")), qPrintable(error));
    QCOMPARE(readableImages(folder), 1);
}

void tst_Recording::documentedExampleReads()
{
    QFile doc(QStringLiteral(ZT_RECORDING_DOC));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QByteArray text = doc.readAll();
    const int marker = text.indexOf("<!-- reading example -->");
    QVERIFY(marker >= 0);
    // 10 is the length of the opening fence with its newline. If the fence is not found, indexOf
    // gives -1 and begin is 9, which the check on begin below refuses.
    const int begin = text.indexOf("```python\n", marker) + 10;
    const int end = text.indexOf("```", begin);
    QVERIFY(begin >= 10 && end > begin);
    const QByteArray program = text.mid(begin, end - begin);
    // Keeps the printed program short enough to be read as an example; a longer one fails the test
    // even if it works.
    QVERIFY2(program.count('\n') <= 45, "the example should stay short");

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("rec"));
    QStringList expected;
    {
        ztRecordingWriter writer;
        QString error;
        QVERIFY(writer.open(folder, {}, &error));
        ztRecordingCodec codec;
        // Indexed by n % 3, so images 1 and 4 ask for Lz4 and the other four for Zstd. Image 4 is
        // a smooth one, which gives the program real Lz4 data to unpack.
        const ztRecordingCodec::Codec codecs[] = {ztRecordingCodec::Zstd, ztRecordingCodec::Lz4, ztRecordingCodec::Zstd};
        int n = 0;
        for (int format : {int(PixelFormat::GRAY8), int(PixelFormat::GRAY16), int(PixelFormat::RGB24)}) {
            for (bool noise : {false, true}) {
                const QImage image = patternImage(format, 33, 17, noise, quint32(n));
                ztRecordingEntry entry = imageEntry(QStringLiteral("side"), n, format, image);
                QCOMPARE(append(writer, codec, codecs[n % 3], entry, image), ztRecordingWriter::Written);
                int bpl = 0;
                const QByteArray rows = tightRows(image, &bpl);
                // The line the program should print for an image: camera, number, format, width,
                // height, verdict and the checksum of the unpacked rows. A wrong codec or row
                // length on the Python side shows up in the checksum.
                expected << QStringLiteral("side %1 %2 33 17 %3 %4")
                                .arg(n)
                                .arg(QLatin1String(PixelFormatInfo::find(format)->name), entry.verdict)
                                .arg(crc32(0, reinterpret_cast<const Bytef*>(rows.constData()), uInt(rows.size())));
                ++n;
            }
        }
        ztRecordingEntry gap;
        gap.kind = ztRecordingEntry::Gap;
        gap.camera = QStringLiteral("side");
        // n is 6 after the loops, so the gap stands for images 6 and 7, right after the last one
        // recorded.
        gap.first = n;
        gap.count = 2;
        gap.reason = QStringLiteral("queue full");
        QCOMPARE(writer.appendRecord(gap), ztRecordingWriter::Written);
        expected << QStringLiteral("gap side %1 2 queue full").arg(n);
        QVERIFY(writer.close(QStringLiteral("stopped")));
        expected << QStringLiteral("end stopped");
    }
    const QString script = dir.filePath(QStringLiteral("read.py"));
    QFile out(script);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(program);
    out.close();
    QProcess python;
    python.start(QStringLiteral(ZT_SYSTEM_PYTHON), {script, folder});
    QVERIFY(python.waitForFinished(20000));
    // Checked before the exit code, so that a Python error shows its message in the test's output.
    // A mere warning fails the test too.
    QCOMPARE(python.readAllStandardError(), QByteArray());
    QCOMPARE(python.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Compares whole lists, so an extra, missing or misplaced line fails; the empty part after the
    // last newline was dropped by the split.
    QCOMPARE(lines, expected);
}

QTEST_GUILESS_MAIN(tst_Recording)
#include "tst_recording.moc"
