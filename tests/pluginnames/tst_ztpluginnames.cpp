// The plug-in file-name rule that the library loads by and the hosts list by.
#include "ztPluginNames.h"

#include <QtTest>

// The tests cover both directions of the rule, from a type number to a file name and back, and the
// check of algorithm names. They work on strings alone, so no plug-in has to exist.
class tst_ztPluginNames : public QObject
{
    Q_OBJECT

private slots:
    void camera_data();
    void camera();
    void cameraOfFile_data();
    void cameraOfFile();
    void files();
    void algorithmNames_data();
    void algorithmNames();
};

// Ten types share one plug-in, named after the type with its last digit set to 0: 109 and 100 both
// give vxCam_100.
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
    // Integer division gives -15 / 10 = -1 and so -10; rounding down would give -20.
    QTest::newRow("-15 rounds toward zero") << -15 << "vxCam_-10";
}

void tst_ztPluginNames::camera()
{
    QFETCH(int, type);
    QFETCH(QString, name);

    QCOMPARE(ztPluginNames::camera(type), name);
}

// A refused file is expected to give an empty name and the type 0. As 0 is also a valid first
// type, the name is what tells the two apart.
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
    // The digits are well formed, but the value is above 2147483647, the largest 32-bit int, so it
    // has to be refused rather than cut short.
    QTest::newRow("beyond int") << "libvxCam_99999999999.so" << "" << 0;
    QTest::newRow("versioned") << "libvxCam_100.so.1" << "" << 0;
    QTest::newRow("without lib") << "vxCam_100.so" << "" << 0;
}

void tst_ztPluginNames::cameraOfFile()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(int, firstType);

    // Starts at 0, the value the refused rows expect, so those rows hold whether the call leaves
    // it alone or writes 0.
    int type = 0;
    QCOMPARE(ztPluginNames::cameraOfFile(file, &type), name);
    QCOMPARE(type, firstType);
}

void tst_ztPluginNames::files()
{
    QCOMPARE(ztPluginNames::algorithm(), QStringLiteral("vxAlgorithm"));
    QCOMPARE(ztPluginNames::fileOf(ztPluginNames::algorithm()), QStringLiteral("libvxAlgorithm.so"));
    QCOMPARE(ztPluginNames::fileOf(ztPluginNames::camera(250)), QStringLiteral("libvxCam_250.so"));
    // The pattern is wider than the rule: it also matches libvxCam_.so and libvxCam_1x.so, which
    // cameraOfFile() refuses. A listing made with it still has to pass each file through
    // cameraOfFile().
    QCOMPARE(ztPluginNames::cameraFilePattern(), QStringLiteral("libvxCam_*.so"));
}

void tst_ztPluginNames::algorithmNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("the shipped one") << QStringLiteral("vxAlgorithm") << true;
    QTest::newRow("one of its own") << QStringLiteral("vxAlgorithm_acme-glass_2") << true;
    // The limit counts what follows the '_'. With the 12 characters of "vxAlgorithm_" the longest
    // name has 76.
    QTest::newRow("64 characters after the '_'") << QStringLiteral("vxAlgorithm_") + QString(64, QLatin1Char('a')) << true;
    QTest::newRow("65") << QStringLiteral("vxAlgorithm_") + QString(65, QLatin1Char('a')) << false;
    QTest::newRow("nothing after the '_'") << QStringLiteral("vxAlgorithm_") << false;
    QTest::newRow("another prefix") << QStringLiteral("acmeAlgorithm") << false;
    // A name with a path in it has to fail, because fileOf() builds a file name from a bare
    // plug-in name.
    QTest::newRow("a folder") << QStringLiteral("/opt/algo/vxAlgorithm_acme") << false;
    QTest::newRow("up a folder") << QStringLiteral("vxAlgorithm_../../c") << false;
    QTest::newRow("a file name") << QStringLiteral("libvxAlgorithm_acme.so") << false;
    QTest::newRow("a blank") << QStringLiteral("vxAlgorithm_a b") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_ztPluginNames::algorithmNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(ztPluginNames::isAlgorithmName(name), valid);
}

QTEST_GUILESS_MAIN(tst_ztPluginNames)
#include "tst_ztpluginnames.moc"
