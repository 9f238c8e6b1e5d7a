// A host whose vxAlgorithm lacks Algorithm_Delete: no object is ever made.
#include "AlgorithmMissing.h"

class tst_EndToEndNoDelete : public QObject
{
    Q_OBJECT

private slots:
    void runsWithoutAlgorithm()
    {
        checkRefusedAlgorithm(QStringLiteral("Failed to get functions from vxAlgorithm"),
                              QStringLiteral("does not export Algorithm_Delete"));
    }
};

QTEST_GUILESS_MAIN(tst_EndToEndNoDelete)
#include "tst_endtoend_nodelete.moc"
