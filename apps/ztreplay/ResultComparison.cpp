/*
 * Finds which images two sets of results disagree on. compare() takes the last map of each image
 * from both sides, reduces it to a verdict and, through compareDefects(), to notes on defects that
 * moved, changed size, came or went. A changed verdict outweighs changed defects, so an image adds
 * to one count at most, and images that agree are counted but not kept. The tolerance, in pixels,
 * decides both which defects may be the same one and how much difference is worth a note.
 */
#include "ResultComparison.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString NoResult = QStringLiteral("none");

// Centre distance of two boxes, in pixels.
double distance(const QRect& a, const QRect& b)
{
    // QRectF keeps half pixels that QRect::center() would round away: boxes 8 and 9 wide at the
    // same corner have centres 0.5 px apart.
    const QPointF d = QRectF(a).center() - QRectF(b).center();
    return std::hypot(d.x(), d.y());
}

// Tells a map with an empty defect list, which says that nothing was found, from one without the
// member, which says nothing about defects.
bool listsDefects(const QVariantMap& map)
{
    return map.value(QStringLiteral("defects")).canConvert<QVariantList>();
}

} // namespace

QString ResultComparison::describe(const DefectPainter::Defect& defect)
{
    const QRect& box = defect.box;
    return QStringLiteral("%1 %2,%3 %4x%5")
        .arg(defect.dark ? QStringLiteral("dark") : QStringLiteral("bright"))
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
}

QStringList ResultComparison::compareDefects(const QVariantMap& reference, const QVariantMap& tested, double tolerance)
{
    // If only one side lists defects there is nothing to compare; going on would report all of
    // them as new or gone.
    if (!listsDefects(reference) || !listsDefects(tested))
        return {};
    const QList<DefectPainter::Defect> before = DefectPainter::defects(reference);
    const QList<DefectPainter::Defect> after = DefectPainter::defects(tested);
    // Pairs of one kind whose boxes, grown by the tolerance, overlap; the
    // closest first, so that a defect that moved a little is not taken for
    // its neighbour.
    struct Pair
    {
        double distance;
        int before;
        int after;
    };
    QList<Pair> pairs;
    // Rounded up because boxes have whole coordinates: a tolerance of 2.5 grows them by 3, never
    // by less than was asked.
    const int grow = int(std::ceil(tolerance));
    for (int i = 0; i < before.size(); ++i) {
        for (int j = 0; j < after.size(); ++j) {
            if (before[i].dark != after[j].dark)
                continue;
            // Only the reference's box is grown. With tolerance 2, an 8x8 box at x = 10 reaches
            // from 8 to 19: one now at x = 16 can pair and is noted as moved 6.0 px, one at x = 30
            // cannot and gives a "gone" and a "new" note.
            const QRect a = before[i].box.adjusted(-grow, -grow, grow, grow);
            if (a.intersects(after[j].box) || a.contains(after[j].box))
                pairs.append(Pair{distance(before[i].box, after[j].box), i, j});
        }
    }
    // The stable sort keeps pairs of equal distance in index order, so the same input gives the
    // same notes.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.distance < y.distance; });
    QSet<int> pairedBefore;
    QSet<int> pairedAfter;
    QStringList notes;
    for (const Pair& pair : pairs) {
        // Each defect is used once. As the pairs come by growing distance, a defect already taken
        // went to a partner at least as close.
        if (pairedBefore.contains(pair.before) || pairedAfter.contains(pair.after))
            continue;
        pairedBefore.insert(pair.before);
        pairedAfter.insert(pair.after);
        const QRect& a = before[pair.before].box;
        const QRect& b = after[pair.after].box;
        const bool moved = pair.distance > tolerance;
        // A difference equal to the tolerance passes. With tolerance 2, a box growing from 8x8 to
        // 12x8 at the same corner shifts its centre by exactly 2, so it is noted as resized but
        // not as moved.
        const bool resized = std::abs(a.width() - b.width()) > tolerance || std::abs(a.height() - b.height()) > tolerance;
        if (!moved && !resized)
            continue;
        const QString what = moved && resized ? QStringLiteral("moved %1 px and resized").arg(pair.distance, 0, 'f', 1)
            : moved                           ? QStringLiteral("moved %1 px").arg(pair.distance, 0, 'f', 1)
                                              : QStringLiteral("resized");
        notes.append(QStringLiteral("%1: %2 -> %3x%4 at %5,%6")
                         .arg(what, describe(before[pair.before]))
                         .arg(b.width())
                         .arg(b.height())
                         .arg(b.x())
                         .arg(b.y()));
    }
    for (int i = 0; i < before.size(); ++i) {
        if (!pairedBefore.contains(i))
            notes.append(QStringLiteral("gone: %1").arg(describe(before[i])));
    }
    for (int j = 0; j < after.size(); ++j) {
        if (!pairedAfter.contains(j))
            notes.append(QStringLiteral("new: %1").arg(describe(after[j])));
    }
    return notes;
}

ResultComparison ResultComparison::compare(const ReplayResults& reference, const ReplayResults& tested, double tolerance)
{
    ResultComparison comparison;
    // Every tested image is compared, and to these come the reference's images that the tested
    // side lacks, provided they have a verdict. No key can be in the list twice.
    QList<ReplayResults::Key> keys = tested.keys();
    for (const ReplayResults::Key& key : reference.keys()) {
        if (!tested.contains(key) && !ReplayResults::verdictOf(reference.last(key)).isEmpty())
            keys.append(key);
    }
    // The added keys stand at the end; sorting puts the changes in camera and number order for the
    // report.
    std::sort(keys.begin(), keys.end());
    for (const ReplayResults::Key& key : keys) {
        Change change;
        change.camera = key.first;
        change.number = key.second;
        change.reference = reference.last(key);
        change.tested = tested.last(key);
        // "none" stands for an image with no entry at all. An entry without a verdict gives an
        // empty text instead, and the check below depends on that difference.
        change.referenceVerdict = reference.contains(key) ? ReplayResults::verdictOf(change.reference) : NoResult;
        change.testedVerdict = tested.contains(key) ? ReplayResults::verdictOf(change.tested) : NoResult;
        CameraCount& count = comparison.m_cameras[key.first];
        // Counted before the skips below, so the total also covers images that agree and those
        // that cannot be judged.
        ++count.images;
        // a reference without a verdict for the image (a recording's image
        // whose result never came) says nothing of it
        if (change.referenceVerdict.isEmpty())
            continue;
        // Worked out even when the verdict changed, so the change carries its notes in both cases.
        change.defectNotes = compareDefects(change.reference, change.tested, tolerance);
        if (change.verdictChanged())
            ++count.verdicts;
        else if (!change.defectNotes.isEmpty())
            ++count.defects;
        else
            continue;
        comparison.m_changes.append(change);
    }
    return comparison;
}

int ResultComparison::images() const
{
    int images = 0;
    for (const CameraCount& count : m_cameras)
        images += count.images;
    return images;
}
