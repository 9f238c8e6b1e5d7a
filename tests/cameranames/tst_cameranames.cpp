/*
 * Checks the two tables that give camera types and camera states their texts, and the host's
 * wording for a state, against texts written out by hand. Each test has a data function that fills
 * its rows; a row names its table by a number, which the test body uses as an index into tables.
 * The sizes are pinned beside the entries, so that an entry added to a table without a row here is
 * noticed as well. Codes that have no entry are tried too, since their result depends on the
 * fallback the caller passes.
 */
#include "CameraNames.h"
#include "CCameraTally.h"

#include "ICameraPlugin.h"

#include <QtTest>

namespace {
// The two tables, as the columns below number them.
const QMap<int, QString>* const tables[] = {&::cameraTypeNames, &::cameraStateNames};
// The values index tables above, so both must keep the same order: Types is 0 and picks
// cameraTypeNames, States is 1 and picks cameraStateNames.
enum { Types, States };
} // namespace

class tst_CameraNames : public QObject
{
    Q_OBJECT

private slots:
    void tableSizes_data();
    void tableSizes();
    void entries_data();
    void entries();
    void codesWithoutEntry_data();
    void codesWithoutEntry();
    void hostStateText_data();
    void hostStateText();
};

void tst_CameraNames::tableSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("expected");

    // 14 and 6 are the numbers of type rows and state rows in entries_data(): a new entry has to
    // raise the count here and get a row there. The cast is needed where size() is wider than int,
    // as in Qt 6, because a value must have its column's exact type.
    QTest::newRow("camera types") << int(tables[Types]->size()) << 14;
    QTest::newRow("camera states") << int(tables[States]->size()) << 6;
}

void tst_CameraNames::tableSizes()
{
    QFETCH(int, size);
    QFETCH(int, expected);
    QCOMPARE(size, expected);
}

void tst_CameraNames::entries_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("type Unknown") << int(Types) << int(CameraType::Unknown) << "Unknown(0)";
    QTest::newRow("type Virtual") << int(Types) << int(CameraType::Virtual) << "Virtual Camera(100)";
    QTest::newRow("type BitFlow") << int(Types) << int(CameraType::BitFlow) << "BitFlow(110)";
    QTest::newRow("type Gige") << int(Types) << int(CameraType::Gige) << "Gige(120)";
    QTest::newRow("type UsbCamera") << int(Types) << int(CameraType::UsbCamera) << "USB Camera(130)";
    QTest::newRow("type HIK") << int(Types) << int(CameraType::HIK) << "HIK(140)";
    QTest::newRow("type Vimba") << int(Types) << int(CameraType::Vimba) << "Vimba(150)";
    QTest::newRow("type Baumer") << int(Types) << int(CameraType::Baumer) << "Baumer(160)";
    QTest::newRow("type AdLink") << int(Types) << int(CameraType::AdLink) << "AdLink(170)";
    QTest::newRow("type DaHua") << int(Types) << int(CameraType::DaHua) << "DaHua(180)";
    QTest::newRow("type Basler") << int(Types) << int(CameraType::Basler) << "Basler(190)";
    QTest::newRow("type PtGray") << int(Types) << int(CameraType::PtGray) << "PtGray(200)";
    QTest::newRow("type Euresys") << int(Types) << int(CameraType::Euresys) << "Euresys(220)";
    QTest::newRow("type Dalsa") << int(Types) << int(CameraType::Dalsa) << "Dalsa(230)";

    // The codes are plain numbers, so that a renumbering of the states in the table fails here.
    QTest::newRow("state Uninitialized") << int(States) << 0 << "Uninitialized";
    QTest::newRow("state Initialized") << int(States) << 1 << "Initialized";
    QTest::newRow("state Opened") << int(States) << 2 << "Opened";
    QTest::newRow("state Running") << int(States) << 3 << "Running";
    QTest::newRow("state Paused") << int(States) << 4 << "Paused";
    QTest::newRow("state Closed") << int(States) << 5 << "Closed";
}

void tst_CameraNames::entries()
{
    QFETCH(int, table);
    QFETCH(int, code);
    QFETCH(QString, text);
    // Asked first, because value() gives an empty text for a missing code, which would look like a
    // wrong entry.
    QVERIFY(tables[table]->contains(code));
    QCOMPARE(tables[table]->value(code), text);
    // a type's text carries its code: the loader picks plug-ins by it
    if (table == Types)
        QVERIFY(text.endsWith(QStringLiteral("(%1)").arg(code)));
}

void tst_CameraNames::codesWithoutEntry_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("code");

    // 210 lies in the gap between PtGray, 200, and Euresys, 220, and 101 right after Virtual, 100.
    // State 6 is one past the last one, Closed, 5.
    QTest::newRow("type 210") << int(Types) << 210;
    QTest::newRow("type 101") << int(Types) << 101;
    QTest::newRow("type -1") << int(Types) << -1;
    QTest::newRow("state 6") << int(States) << 6;
    QTest::newRow("state -1") << int(States) << -1;
}

void tst_CameraNames::codesWithoutEntry()
{
    QFETCH(int, table);
    QFETCH(int, code);
    QVERIFY(!tables[table]->contains(code));
    // what the configuration writer falls back to
    QCOMPARE(tables[table]->value(code, QStringLiteral("None")), QStringLiteral("None"));
}

void tst_CameraNames::hostStateText_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");

    // The rows come from the table itself, so a state added there is covered without a new row.
    for (auto it = ::cameraStateNames.cbegin(); it != ::cameraStateNames.cend(); ++it)
        QTest::addRow("%d", it.key()) << it.key() << it.value();
    // Outside the table the sign decides: -1 and -7 both read "unknown", while 6 and 99 keep their
    // number in the text.
    QTest::newRow("not looked at yet") << -1 << "unknown";
    QTest::newRow("-7") << -7 << "unknown";
    QTest::newRow("6") << 6 << "state 6";
    QTest::newRow("99") << 99 << "state 99";
}

void tst_CameraNames::hostStateText()
{
    // what the hosts print, show and publish for a camera's state
    QFETCH(int, state);
    QFETCH(QString, text);
    QCOMPARE(CCameraTally::stateName(state), text);
}

QTEST_GUILESS_MAIN(tst_CameraNames)
#include "tst_cameranames.moc"
