// ztreplay's comparison of two results, image by image: verdicts, defects
// paired by kind and place, moved or resized beyond the tolerance, new or
// gone; images one side lacks; and the results file's reading of a station's
// lines.
#include "ReplayResults.h"
#include "ResultComparison.h"

#include "TempWorkDir.h"

#include <QtTest>

namespace {

// The map has the shape of one entry of a result's defect list. The x and y act as the top left
// corner: the distances expected in defects_data() only come out right between the centres, x +
// width / 2 and y + height / 2.
QVariantMap defect(const char* kind, int x, int y, int w, int h)
{
    return QVariantMap{{QStringLiteral("kind"), QLatin1String(kind)}, {QStringLiteral("x"), x},
                       {QStringLiteral("y"), y}, {QStringLiteral("width"), w}, {QStringLiteral("height"), h}};
}

// The result always carries the same processing time, so two results made here differ only in what
// a test passes in.
QVariantMap result(const QString& verdict, const QVariantList& defects)
{
    return QVariantMap{{QStringLiteral("verdict"), verdict}, {QStringLiteral("defects"), defects},
                       {QStringLiteral("processing_us"), 1234}};
}

} // namespace

// Two levels are tested: compareDefects() for the notes on one pair of results, and compare() for
// whole sets with missing images, errors and counts for each camera. The last two slots cover what
// ReplayResults keeps of a result and of a file.
class tst_ResultComparison : public QObject
{
    Q_OBJECT

private slots:
    void defects_data();
    void defects();
    void verdictsAndMissingImages();
    void stableMapLeavesOutRunTimes();
    void readsStationResults();
};

void tst_ResultComparison::defects_data()
{
    QTest::addColumn<QVariantList>("before");
    QTest::addColumn<QVariantList>("after");
    QTest::addColumn<QStringList>("notes");
    // Each row but the neighbours starts from this defect, whose centre is at 14,24. The tolerance
    // is 2, set where defects() makes the call.
    const QVariantList one{defect("dark", 10, 20, 8, 8)};
    QTest::newRow("same") << one << one << QStringList();
    // The centre goes from 14 to 15.5 and the width grows by 1, both within the tolerance of 2, so
    // no note is expected.
    QTest::newRow("within tolerance") << one << QVariantList{defect("dark", 11, 20, 9, 8)} << QStringList();
    QTest::newRow("moved") << one << QVariantList{defect("dark", 14, 20, 8, 8)}
                           << QStringList{QStringLiteral("moved 4.0 px: dark 10,20 8x8 -> 8x8 at 14,20")};
    // Four rows more in height also shift the centre from 24 to 26. Those 2 px are not beyond the
    // tolerance, so the note says resized and not moved.
    QTest::newRow("resized") << one << QVariantList{defect("dark", 10, 20, 8, 12)}
                             << QStringList{QStringLiteral("resized: dark 10,20 8x8 -> 8x12 at 10,20")};
    // The corner moves 6 px, but the width grows by 4, so the centre goes from 14 to 22: the 8.0
    // px in the note.
    QTest::newRow("moved and resized") << one << QVariantList{defect("dark", 16, 20, 12, 8)}
                                       << QStringList{QStringLiteral("moved 8.0 px and resized: dark 10,20 8x8 -> 12x8 at 16,20")};
    // The kind decides before the place: a bright defect on the very spot of a dark one is no
    // match, and the pair gives one gone and one new.
    QTest::newRow("other kind") << one << QVariantList{defect("bright", 10, 20, 8, 8)}
                                << QStringList{QStringLiteral("gone: dark 10,20 8x8"),
                                               QStringLiteral("new: bright 10,20 8x8")};
    // At 90 px apart the two count as different defects, not as one that moved. The note for the
    // vanished one comes first.
    QTest::newRow("far away") << one << QVariantList{defect("dark", 100, 20, 8, 8)}
                              << QStringList{QStringLiteral("gone: dark 10,20 8x8"),
                                             QStringLiteral("new: dark 100,20 8x8")};
    // The same two defects are listed in reverse. Pairing by list position would report two moves
    // of 6 px; pairing by the nearest gives no note.
    QTest::newRow("neighbours paired by distance")
        << QVariantList{defect("dark", 10, 10, 4, 4), defect("dark", 16, 10, 4, 4)}
        << QVariantList{defect("dark", 16, 10, 4, 4), defect("dark", 10, 10, 4, 4)} << QStringList();
    QTest::newRow("one more") << one << QVariantList{defect("dark", 10, 20, 8, 8), defect("bright", 50, 50, 3, 3)}
                              << QStringList{QStringLiteral("new: bright 50,50 3x3")};
}

void tst_ResultComparison::defects()
{
    QFETCH(QVariantList, before);
    QFETCH(QVariantList, after);
    QFETCH(QStringList, notes);
    // Both verdicts are NG, so that whatever is reported comes from the defects alone.
    QCOMPARE(ResultComparison::compareDefects(result(QStringLiteral("NG"), before), result(QStringLiteral("NG"), after), 2),
             notes);
}

void tst_ResultComparison::verdictsAndMissingImages()
{
    ReplayResults reference;
    ReplayResults tested;
    const QVariantList spot{defect("dark", 10, 20, 8, 8)};
    reference.add(QStringLiteral("a"), 1, result(QStringLiteral("OK"), {}));
    tested.add(QStringLiteral("a"), 1, result(QStringLiteral("NG"), spot));
    reference.add(QStringLiteral("a"), 2, result(QStringLiteral("NG"), spot));
    // Both sides say NG, but the spot is 20 px away, too far to pair, which gives the two notes
    // checked below.
    tested.add(QStringLiteral("a"), 2, result(QStringLiteral("NG"), {defect("dark", 30, 20, 8, 8)}));
    reference.add(QStringLiteral("a"), 3, result(QStringLiteral("OK"), {}));
    tested.add(QStringLiteral("a"), 3, result(QStringLiteral("OK"), {}));
    reference.add(QStringLiteral("b"), 1, result(QStringLiteral("OK"), {}));          // tested has none
    // A result with ui_error and no verdict has to read as "error".
    tested.add(QStringLiteral("b"), 2, QVariantMap{{QStringLiteral("ui_error"), QStringLiteral("crash")}});
    // The reference knows only a verdict here, without any defects to compare.
    reference.addVerdict(QStringLiteral("b"), 2, QStringLiteral("OK"));
    const ResultComparison c = ResultComparison::compare(reference, tested, 2);
    // The images of both sides are joined: a 1 to 3 and b 1, which only the reference has, and b
    // 2. Only a 3 is unchanged. The changes are expected in order of camera and then number, which
    // the indexes below rely on.
    QCOMPARE(c.images(), 5);
    QCOMPARE(c.changes().size(), 4);
    QCOMPARE(c.changes()[0].referenceVerdict, QStringLiteral("OK"));
    QCOMPARE(c.changes()[0].testedVerdict, QStringLiteral("NG"));
    QVERIFY(!c.changes()[1].verdictChanged());
    QCOMPARE(c.changes()[1].defectNotes.size(), 2);
    QCOMPARE(c.changes()[2].testedVerdict, QStringLiteral("none"));
    QCOMPARE(c.changes()[3].testedVerdict, QStringLiteral("error"));
    // Image 1 of camera a has a new verdict and a new defect, yet it counts under verdicts alone;
    // the one under defects is image 2, whose verdict stayed.
    QCOMPARE(c.cameras().value(QStringLiteral("a")).verdicts, 1);
    QCOMPARE(c.cameras().value(QStringLiteral("a")).defects, 1);
    QCOMPARE(c.cameras().value(QStringLiteral("b")).verdicts, 2);
    // A set compared with itself must show no change even at tolerance 0, errors included, since a
    // distance of 0 is not beyond 0.
    QVERIFY(!ResultComparison::compare(tested, tested, 0).changed());
}

void tst_ResultComparison::stableMapLeavesOutRunTimes()
{
    const QVariantMap map{{QStringLiteral("verdict"), QStringLiteral("OK")},
                          {QStringLiteral("frame"), QVariantMap{{QStringLiteral("bands"), 1}}},
                          {QStringLiteral("processing_us"), 17},
                          {QStringLiteral("image_tag"), QVariantMap{{QStringLiteral("number"), 3}}},
                          {QStringLiteral("image_key"), 99},
                          {QStringLiteral("mean_grey"), 12.5}};
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical and not in the order
    // of insertion above.
    QCOMPARE(ReplayResults::stableMap(map).keys(),
             (QStringList{QStringLiteral("mean_grey"), QStringLiteral("verdict")}));
}

void tst_ResultComparison::readsStationResults()
{
    TempWorkDir dir;
    // The first line has its number at the top level, the last one inside "image"; both must be
    // read. The lost and part lines hold no result and are passed over, which leaves 2 images from
    // 4 lines.
    QVERIFY(dir.writeFile(QStringLiteral("results.jsonl"),
                          "{\"camera\":\"a\",\"number\":4,\"timestamp\":\"x\",\"result\":{\"verdict\":\"NG\"}}\n"
                          "{\"camera\":\"a\",\"timestamp\":\"x\",\"lost\":{\"count\":1}}\n"
                          "{\"part\":{\"name\":\"tray\"}}\n"
                          "{\"schema\":1,\"kind\":\"result\",\"camera\":\"b\",\"image\":{\"number\":7},"
                          "\"verdict\":\"OK\",\"result\":{\"verdict\":\"OK\"}}\n"));
    ReplayResults results;
    QString error;
    QVERIFY2(results.read(QStringLiteral("results.jsonl"), &error), qPrintable(error));
    QCOMPARE(results.images(), 2);
    QCOMPARE(ReplayResults::verdictOf(results.last({QStringLiteral("a"), 4})), QStringLiteral("NG"));
    QCOMPARE(ReplayResults::verdictOf(results.last({QStringLiteral("b"), 7})), QStringLiteral("OK"));
    // The first line is valid JSON without a result, so it is skipped without an error. The second
    // stops the reading, and the message must name the file, the line counted from 1 and the
    // parser's reason.
    QVERIFY(dir.writeFile(QStringLiteral("bad.jsonl"), "{\"camera\":\"a\"}\nnot json\n"));
    QVERIFY(!results.read(QStringLiteral("bad.jsonl"), &error));
    QVERIFY2(error.endsWith(QStringLiteral("bad.jsonl:2: no JSON object (illegal value)")), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_ResultComparison)
#include "tst_resultcomparison.moc"
