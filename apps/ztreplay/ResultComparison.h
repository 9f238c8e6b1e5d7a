#ifndef RESULTCOMPARISON_H
#define RESULTCOMPARISON_H

#include "DefectPainter.h"
#include "ReplayResults.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// What changed from a reference's results (another build, a results file,
// the verdicts a recording holds) to the results of the build under test,
// image by image: the verdict, and the defects, paired by kind and place,
// that moved or changed size by more than the tolerance, appeared or went.
// Defects are compared only where both sides list them ("defects"); a side
// with a verdict alone (a recording's index) is compared by verdict.
//
// A value: one thread at a time.
class ResultComparison
{
public:
    struct Change
    {
        QString camera;
        int64_t number = 0;
        QString referenceVerdict; // "OK", "NG", "error"; "none" when the side has no result
        QString testedVerdict;
        QVariantMap reference; // the side's last map; empty without one
        QVariantMap tested;
        QStringList defectNotes; // "moved 4 px: dark 10,20 8x8 -> 14,20 8x8", "new: ...", "gone: ..."
        bool verdictChanged() const { return referenceVerdict != testedVerdict; }
    };

    // Per camera: images compared and changed.
    struct CameraCount
    {
        int images = 0;
        int verdicts = 0; // with their verdict changed
        int defects = 0;  // with their verdict kept and a defect changed
    };

    // Compares every image the tested side has, and every image of the
    // reference that has a verdict; tolerance in pixels.
    static ResultComparison compare(const ReplayResults& reference, const ReplayResults& tested, double tolerance);

    const QList<Change>& changes() const { return m_changes; }
    const QMap<QString, CameraCount>& cameras() const { return m_cameras; }
    int images() const;
    bool changed() const { return !m_changes.isEmpty(); }

    // The notes for the defects of two maps; empty when they agree within
    // tolerance or either side lists none.
    static QStringList compareDefects(const QVariantMap& reference, const QVariantMap& tested, double tolerance);
    // "dark 10,20 8x8"
    static QString describe(const DefectPainter::Defect& defect);

private:
    QList<Change> m_changes;
    QMap<QString, CameraCount> m_cameras;
};

#endif // RESULTCOMPARISON_H
