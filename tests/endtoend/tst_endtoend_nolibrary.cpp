// A host on a machine without any vxAlgorithm library.
#include "AlgorithmMissing.h"
#include "PluginPlaces.h"

class tst_EndToEndNoLibrary : public QObject
{
    Q_OBJECT

private slots:
    void runsWithoutAlgorithm()
    {
        QVERIFY(algorithmControl().isEmpty());
        checkRefusedAlgorithm(QStringLiteral("Failed to Load dll: vxAlgorithm; ERROR: ")
                              + missingPluginReasons(QStringLiteral("vxAlgorithm"), sharedLibraryFolder()));
    }
};

QTEST_GUILESS_MAIN(tst_EndToEndNoLibrary)
#include "tst_endtoend_nolibrary.moc"
