#ifndef COMPARISONREPORT_H
#define COMPARISONREPORT_H

#include "CBuildRun.h"
#include "ResultComparison.h"

#include <QList>
#include <QString>

#include <cstdio>

// What ztreplay prints of a comparison: each image whose verdict changed
// with both defect lists side by side, each image whose defects moved,
// changed size, came or went, then the summary table (images and changes
// per camera, the time per image of each build). Functions only; any thread.
namespace ComparisonReport {

// One side of the comparison, as the summary names it.
struct Side
{
    QString name;       // "reference" or "tested"
    QString what;       // the build's file, the results file, "the recording's verdicts"
    bool timed = false; // a build that ran: timing holds its figures
    CBuildRun::Timing timing;
};

void print(std::FILE* out, const ResultComparison& comparison, const Side& reference, const Side& tested,
           double tolerance);

// The defects of a map, one text each ("dark 10,20 8x8"); the error of a
// map without them.
QStringList defectLines(const QVariantMap& map);

} // namespace ComparisonReport

#endif // COMPARISONREPORT_H
