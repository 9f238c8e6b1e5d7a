// The plug-in file-name rule that the library loads by and the hosts list by.
#include "ztPluginNames.h"

#include <QtTest>

class tst_ztPluginNames : public QObject
{
    Q_OBJECT

private slots:
    void camera_data();
    void camera();
    void cameraOfFile_data();
    void cameraOfFile();
    void files();
};

void tst_ztPluginNames::camera_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");

    QTest::newRow("0") << 0 << "vxCam_0";
    QTest::newRow("7") << 7 << "vxCam_0";
    QTest::newRow("100") << 100 << "vxCam_100";
    QTest::newRow("109") << 109 << "vxCam_100";
    QTest::newRow("141") << 141 << "vxCam_140";
    QTest::newRow("1001") << 1001 << "vxCam_1000";
    QTest::newRow("-15 rounds toward zero") << -15 << "vxCam_-10";
}

void tst_ztPluginNames::camera()
{
    QFETCH(int, type);
    QFETCH(QString, name);

    QCOMPARE(ztPluginNames::camera(type), name);
}

void tst_ztPluginNames::cameraOfFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("firstType");

    QTest::newRow("shipped") << "libvxCam_100.so" << "vxCam_100" << 100;
    QTest::newRow("an author's") << "libvxCam_1000.so" << "vxCam_1000" << 1000;
    QTest::newRow("negative") << "libvxCam_-10.so" << "vxCam_-10" << -10;
    QTest::newRow("algorithm") << "libvxAlgorithm.so" << "" << 0;
    QTest::newRow("no number") << "libvxCam_.so" << "" << 0;
    QTest::newRow("not a number") << "libvxCam_1x.so" << "" << 0;
    QTest::newRow("beyond int") << "libvxCam_99999999999.so" << "" << 0;
    QTest::newRow("versioned") << "libvxCam_100.so.1" << "" << 0;
    QTest::newRow("without lib") << "vxCam_100.so" << "" << 0;
}

void tst_ztPluginNames::cameraOfFile()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(int, firstType);

    int type = 0;
    QCOMPARE(ztPluginNames::cameraOfFile(file, &type), name);
    QCOMPARE(type, firstType);
}

void tst_ztPluginNames::files()
{
    QCOMPARE(ztPluginNames::algorithm(), QStringLiteral("vxAlgorithm"));
    QCOMPARE(ztPluginNames::fileOf(ztPluginNames::algorithm()), QStringLiteral("libvxAlgorithm.so"));
    QCOMPARE(ztPluginNames::fileOf(ztPluginNames::camera(250)), QStringLiteral("libvxCam_250.so"));
    QCOMPARE(ztPluginNames::cameraFilePattern(), QStringLiteral("libvxCam_*.so"));
}

QTEST_GUILESS_MAIN(tst_ztPluginNames)
#include "tst_ztpluginnames.moc"
