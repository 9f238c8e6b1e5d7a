// A host on a machine without any vxAlgorithm library.
#include "AlgorithmMissing.h"
#include "PluginPlaces.h"

// Works out the loader's reasons for the absent library and hands them to the shared check.
class tst_EndToEndNoLibrary : public QObject
{
    Q_OBJECT

private slots:
    void runsWithoutAlgorithm()
    {
        // Proves the precondition: with the algorithm loaded, its control would answer.
        QVERIFY(algorithmControl().isEmpty());
        const QString reasons = missingPluginReasons(QStringLiteral("vxAlgorithm"), sharedLibraryFolder());
        checkRefusedAlgorithm(QStringLiteral("Failed to Load dll: vxAlgorithm; ERROR: ") + reasons, reasons);
    }
};

QTEST_GUILESS_MAIN(tst_EndToEndNoLibrary)
#include "tst_endtoend_nolibrary.moc"
