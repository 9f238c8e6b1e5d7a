/*
 * Checks the table of pixel formats from each way into it: lookup by code, lookup by name, and a
 * walk from begin() to end(). The entries rows fix what each format's entry holds and that its
 * code and its name lead to the same entry. The remaining tests cover codes and texts that must
 * find nothing, the order of the table and the list of names offered for images. The tests share
 * no state, so they can run in any order.
 */
#include "PixelFormatInfo.h"

#include <QtTest>

class tst_PixelFormatInfo : public QObject
{
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void codesWithoutEntry_data();
    void codesWithoutEntry();
    void findByName_data();
    void findByName();
    void tableOrder();
    void imageFormatNames();
};

void tst_PixelFormatInfo::entries_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<int>("container");

    // None has an entry, yet its 0 bits and Format_Invalid are also what a code without an entry
    // gives; only find() tells the two apart.
    QTest::newRow("None") << int(PixelFormat::None) << "None" << 0 << int(QImage::Format_Invalid);
    QTest::newRow("GRAY8") << int(PixelFormat::GRAY8) << "GRAY8" << 8 << int(QImage::Format_Indexed8);
    QTest::newRow("RGB24") << int(PixelFormat::RGB24) << "RGB24" << 24 << int(QImage::Format_RGB888);
    QTest::newRow("RGB32") << int(PixelFormat::RGB32) << "RGB32" << 32 << int(QImage::Format_RGB32);
    QTest::newRow("GRAY16") << int(PixelFormat::GRAY16) << "GRAY16" << 16 << int(QImage::Format_RGB555);
    // The container is not a description of the pixel: QImage's ARGB32 has 32 bits a pixel, not
    // 48, so bitsPerPixel can't be derived from it. Nor does it lead back to a code, as RGB24 and
    // BGR24 share one.
    QTest::newRow("RGB48") << int(PixelFormat::RGB48) << "RGB48" << 48 << int(QImage::Format_ARGB32);
    QTest::newRow("BGR24") << int(PixelFormat::BGR24) << "BGR24" << 24 << int(QImage::Format_RGB888);
    QTest::newRow("BGR32") << int(PixelFormat::BGR32) << "BGR32" << 32 << int(QImage::Format_RGB32);
}

void tst_PixelFormatInfo::entries()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(int, bitsPerPixel);
    QFETCH(int, container);

    const PixelFormatInfo* info = PixelFormatInfo::find(code);
    // Leaves the test on a null entry, before the lines below dereference it.
    QVERIFY(info);
    QCOMPARE(info->code, code);
    QCOMPARE(QString::fromLatin1(info->name), name);
    QCOMPARE(info->bitsPerPixel, bitsPerPixel);
    QCOMPARE(int(info->container), container);
    QCOMPARE(PixelFormatInfo::bitsPerPixelOf(code), bitsPerPixel);
    QCOMPARE(int(PixelFormatInfo::containerOf(code)), container);
    // what the configuration writer puts in the file reads back as the same
    // code, or a save and a restart change a camera's format
    QCOMPARE(PixelFormatInfo::find(name), info);
}

void tst_PixelFormatInfo::codesWithoutEntry_data()
{
    QTest::addColumn<int>("code");

    // The gap inside the table: RGB48 is 5 and BGR24 is 11, so 6 to 10 must find nothing.
    for (int code = 6; code <= 10; ++code)
        QTest::addRow("%d", code) << code;
    QTest::newRow("13") << 13;
    QTest::newRow("-1") << -1;
    QTest::newRow("255") << 255;
}

void tst_PixelFormatInfo::codesWithoutEntry()
{
    QFETCH(int, code);
    QVERIFY(!PixelFormatInfo::find(code));
    QCOMPARE(PixelFormatInfo::bitsPerPixelOf(code), 0);
    QCOMPARE(PixelFormatInfo::containerOf(code), QImage::Format_Invalid);
}

void tst_PixelFormatInfo::findByName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code"); // -1: no entry

    // Codes are written as numbers, not as PixelFormat values, so renumbering the enum fails here,
    // while entries_data() would follow it unnoticed.
    QTest::newRow("RGB32") << "RGB32" << 3;
    QTest::newRow("RGB24") << "RGB24" << 2;
    QTest::newRow("GRAY8") << "GRAY8" << 1;
    QTest::newRow("GRAY16") << "GRAY16" << 4;
    QTest::newRow("BGR24") << "BGR24" << 11;
    QTest::newRow("BGR32") << "BGR32" << 12;
    QTest::newRow("RGB48") << "RGB48" << 5;
    QTest::newRow("None") << "None" << 0;
    // Names match exactly: neither case nor blanks are forgiven.
    QTest::newRow("lower case") << "bgr32" << -1;
    QTest::newRow("mixed case") << "Rgb24" << -1;
    QTest::newRow("lower-case none") << "none" << -1;
    QTest::newRow("blank in front") << " RGB24" << -1;
    QTest::newRow("blank behind") << "RGB24 " << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("null") << QString() << -1;
    // 3 is the code of RGB32, but as text it is no name.
    QTest::newRow("a code as text") << "3" << -1;
    QTest::newRow("unknown format") << "RGB16" << -1;
}

void tst_PixelFormatInfo::findByName()
{
    QFETCH(QString, text);
    QFETCH(int, code);
    const PixelFormatInfo* info = PixelFormatInfo::find(text);
    QCOMPARE(info ? info->code : -1, code);
}

void tst_PixelFormatInfo::tableOrder()
{
    // eight entries, None first, each code and name once, in the order of the codes
    QCOMPARE(int(PixelFormatInfo::end() - PixelFormatInfo::begin()), 8);
    QCOMPARE(PixelFormatInfo::begin()->code, int(PixelFormat::None));
    // Starts at the second entry so that info - 1 stays inside the table. Strictly rising codes
    // rule out duplicates, and a repeated name would make find() return another entry's pointer.
    for (const PixelFormatInfo* info = PixelFormatInfo::begin() + 1; info != PixelFormatInfo::end(); ++info) {
        QVERIFY((info - 1)->code < info->code);
        QCOMPARE(PixelFormatInfo::find(QString::fromLatin1(info->name)), info);
    }
}

void tst_PixelFormatInfo::imageFormatNames()
{
    // the list camera.json's format warning offers
    QCOMPARE(PixelFormatInfo::imageFormatNames(),
             QStringList({"GRAY8", "RGB24", "RGB32", "GRAY16", "RGB48", "BGR24", "BGR32"}));
}

QTEST_GUILESS_MAIN(tst_PixelFormatInfo)
#include "tst_pixelformatinfo.moc"
