/*
 * Prints a comparison as plain text in fixed columns. print() first sorts the changes into two
 * lists, by whether the verdict changed, and gives each its own section: full defect lists in two
 * columns for the first, the comparison's notes for the second. Two tables follow, the counts per
 * camera with their total and the time per image of each side. Changes keep the comparison's order
 * within each section.
 */
#include "ComparisonReport.h"

#include <algorithm>

namespace {

// The column of the reference's defects, for the side-by-side lists.
constexpr int ColumnWidth = 34;

QString padded(const QString& text, int width)
{
    // leftJustified() pads but does not cut: a text longer than the column stays whole and pushes
    // the bar to the right.
    return text.leftJustified(width, QLatin1Char(' '));
}

} // namespace

QStringList ComparisonReport::defectLines(const QVariantMap& map)
{
    QStringList lines;
    for (const DefectPainter::Defect& defect : DefectPainter::defects(map))
        lines.append(ResultComparison::describe(defect));
    if (lines.isEmpty()) {
        // "ui_error" goes before "error", which is only its fallback. The error is looked at only
        // when no defect was found, so an empty list means that the map has neither.
        const QString error = map.value(QStringLiteral("ui_error"), map.value(QStringLiteral("error"))).toString();
        if (!error.isEmpty())
            lines.append(error);
    }
    return lines;
}

void ComparisonReport::print(std::FILE* out, const ResultComparison& comparison, const Side& reference,
                             const Side& tested, double tolerance)
{
    QList<const ResultComparison::Change*> verdicts;
    QList<const ResultComparison::Change*> defects;
    // Each change goes into exactly one list, so no image is printed twice. An image whose verdict
    // changed shows its complete defect lists, and its notes are not printed.
    for (const ResultComparison::Change& change : comparison.changes())
        (change.verdictChanged() ? verdicts : defects).append(&change);

    std::fprintf(out, "reference: %s\ntested:    %s\n\n", qPrintable(reference.what), qPrintable(tested.what));
    std::fprintf(out, "verdict changed: %lld image%s\n", static_cast<long long>(verdicts.size()),
                 verdicts.size() == 1 ? "" : "s");
    for (const ResultComparison::Change* change : verdicts) {
        std::fprintf(out, "  %s #%lld  %s -> %s\n", qPrintable(change->camera), static_cast<long long>(change->number),
                     qPrintable(change->referenceVerdict), qPrintable(change->testedVerdict));
        const QStringList before = defectLines(change->reference);
        const QStringList after = defectLines(change->tested);
        // With nothing to list on either side, the heading with two zero counts is left out too.
        if (before.isEmpty() && after.isEmpty())
            continue;
        std::fprintf(out, "      %s| %s\n", qPrintable(padded(QStringLiteral("reference (%1)").arg(before.size()), ColumnWidth)),
                     qPrintable(QStringLiteral("tested (%1)").arg(after.size())));
        // Rows are matched by position only; the same row does not mean the same defect. value(i)
        // gives an empty string past the end of the shorter list, so lists of 3 and 1 make three
        // rows, two of them blank on the right.
        for (int i = 0; i < std::max(before.size(), after.size()); ++i)
            std::fprintf(out, "      %s| %s\n", qPrintable(padded(before.value(i), ColumnWidth)),
                         qPrintable(after.value(i)));
    }
    std::fprintf(out, "\ndefects changed beyond %g px, verdict kept: %lld image%s\n", tolerance,
                 static_cast<long long>(defects.size()), defects.size() == 1 ? "" : "s");
    for (const ResultComparison::Change* change : defects) {
        std::fprintf(out, "  %s #%lld  %s\n", qPrintable(change->camera), static_cast<long long>(change->number),
                     qPrintable(change->testedVerdict));
        for (const QString& note : change->defectNotes)
            std::fprintf(out, "      %s\n", qPrintable(note));
    }

    std::fprintf(out, "\n%-16s %8s %8s %8s %8s\n", "camera", "images", "changed", "verdict", "defects");
    int images = 0;
    int changed = 0;
    for (auto it = comparison.cameras().cbegin(); it != comparison.cameras().cend(); ++it) {
        const ResultComparison::CameraCount& c = it.value();
        // The two counts can be added because compare() puts an image under verdicts or under
        // defects, never both: 3 and 2 make 5 changed images.
        std::fprintf(out, "%-16s %8d %8d %8d %8d\n", qPrintable(it.key()), c.images, c.verdicts + c.defects,
                     c.verdicts, c.defects);
        images += c.images;
        changed += c.verdicts + c.defects;
    }
    std::fprintf(out, "%-16s %8d %8d\n", "all", images, changed);

    std::fprintf(out, "\n%-10s %8s %14s %14s\n", "build", "images", "ms/image alg.", "ms/image wall");
    for (const Side* side : {&reference, &tested}) {
        // A side that did not run, such as a results file, gets dashes, so that its default zeros
        // are not read as measurements.
        if (side->timed)
            std::fprintf(out, "%-10s %8lld %14.3f %14.3f\n", qPrintable(side->name),
                         static_cast<long long>(side->timing.images), side->timing.algorithmMs, side->timing.wallMs);
        else
            std::fprintf(out, "%-10s %8s %14s %14s\n", qPrintable(side->name), "-", "-", "-");
    }
}
