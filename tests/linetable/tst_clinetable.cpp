// CLineTable fed what a broker may hand over: stations' messages, and
// anyone's junk under zt/. What it keeps and prints stays bounded, and what
// it leaves out or cuts is said.
#include "CLineTable.h"

#include <QtTest>

#include <algorithm>

namespace {

using Messages = QList<QPair<QByteArray, QByteArray>>;

const QByteArray Running = R"({"state":"Running","ok":true})";

// A table that took the messages, in their order.
void feed(CLineTable& table, const QList<QPair<QByteArray, QByteArray>>& messages)
{
    for (const auto& message : messages)
        table.take(message.first, message.second);
}

} // namespace

class tst_clinetable : public QObject
{
    Q_OBJECT

private slots:
    void boundsWhatItShows_data();
    void boundsWhatItShows();
    void saysWhatTheRowLimitLeftOut();
    void countsParts();
    void showsAGoneStationsLastStates_data();
    void showsAGoneStationsLastStates();
};

void tst_clinetable::boundsWhatItShows_data()
{
    QTest::addColumn<Messages>("messages");
    QTest::addColumn<QStringList>("rows");  // lines of the table, as they start, heading left out
    QTest::addColumn<QStringList>("notes");

    const QByteArray mib(1 << 20, 'x');
    QTest::newRow("a station's own") << Messages{{"zt/s1/status", "online"}, {"zt/s1/top/state", Running}}
                                     << QStringList{QStringLiteral("s1      top    online  Running")} << QStringList();
    QTest::newRow("a state of a MiB")
        << Messages{{"zt/s1/status", "online"}, {"zt/s1/top/state", R"({"state":")" + mib + R"(","ok":false})"}}
        << QStringList{QStringLiteral("s1      top    online  xxxxxxxxxxxxxxxxxxxxxxxxxxxxx... (failed)")}
        << QStringList{QStringLiteral("cut: 1 names or states longer than 32 characters, shown ending in \"...\"")};
    const QByteArray longName(40, 'n');
    QTest::newRow("long names")
        << Messages{{"zt/" + longName + "/" + longName + "/state", Running}}
        << QStringList{QStringLiteral("nnnnnnnnnnnnnnnnnnnnnnnnnnnnn... nnnnnnnnnnnnnnnnnnnnnnnnnnnnn... ?       Running")}
        << QStringList{QStringLiteral("cut: 2 names or states longer than 32 characters, shown ending in \"...\"")};
    // longer than any station takes: no station's
    QTest::newRow("a name of a MiB")
        << Messages{{"zt/" + mib + "/status", "online"}, {"zt/s1/" + mib + "/state", Running}} << QStringList()
        << QStringList{QStringLiteral("left out: 2 messages that were no station's status, state, stats or part: another topic "
                                      "or payload than a station sends")};
    QTest::newRow("payloads that do not parse")
        << Messages{{"zt/s1/status", mib}, {"zt/s1/top/state", mib}, {"zt/s1/top/stats", "{}"}} << QStringList()
        << QStringList{QStringLiteral("left out: 3 messages that were no station's status, state, stats or part: another topic "
                                      "or payload than a station sends")};
}

// A station gone offline: its retained states are the last it told, shown
// with the time of the newest record of the camera, on this clock.
void tst_clinetable::showsAGoneStationsLastStates_data()
{
    QTest::addColumn<Messages>("messages");
    QTest::addColumn<QString>("state"); // the state column; %1 the time seen
    QTest::addColumn<QString>("seen");  // UTC
    const QByteArray state = R"({"kind":"state","time":"2027-01-01T12:03:44.120Z","camera":"top","state":"Running","ok":true})";
    const QByteArray stats = R"({"kind":"stats","time":"2027-01-01T12:03:45.500Z","camera":"top","results":5})";
    QTest::newRow("online") << Messages{{"zt/s1/status", "online"}, {"zt/s1/top/state", state}} << "Running" << "";
    QTest::newRow("offline") << Messages{{"zt/s1/status", "offline"}, {"zt/s1/top/state", state}}
                             << "offline (last seen: Running, %1)" << "2027-01-01T12:03:44.120Z";
    QTest::newRow("offline, counts later") << Messages{{"zt/s1/top/state", state}, {"zt/s1/top/stats", stats},
                                                       {"zt/s1/status", "offline"}}
                                           << "offline (last seen: Running, %1)" << "2027-01-01T12:03:45.500Z";
    QTest::newRow("offline, a state of no time")
        << Messages{{"zt/s1/status", "offline"}, {"zt/s1/top/state", R"({"state":"Opened","ok":false})"}}
        << "offline (last seen: Opened (failed))" << "";
}

void tst_clinetable::showsAGoneStationsLastStates()
{
    QFETCH(Messages, messages);
    QFETCH(QString, state);
    QFETCH(QString, seen);
    CLineTable table;
    feed(table, messages);
    if (!seen.isEmpty())
        state = state.arg(QDateTime::fromString(seen, Qt::ISODateWithMs).toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    const QStringList lines = table.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).contains(QStringLiteral(" top ")) && lines.at(1).contains(state), qPrintable(lines.at(1)));
    QVERIFY(table.notes().isEmpty());
}

void tst_clinetable::countsParts()
{
    CLineTable table;
    table.take("zt/s1/status", "online");
    table.take("zt/s1/top/state", Running);
    table.take("zt/s1/part", R"({"kind": "part", "part": "1", "name": "tray", "id": 1, "verdict": "OK", "complete": true})");
    table.take("zt/s1/part", R"({"kind": "part", "part": "2", "name": "tray", "id": 2, "verdict": "NG", "complete": true})");
    table.take("zt/s1/part", R"({"kind": "part", "part": "SN-3", "name": "tray", "id": "SN-3", "verdict": "incomplete", "complete": false})");
    table.take("zt/s1/part", "{}");
    for (int kind = 0; kind < CLineTable::PartKindLimit + 2; ++kind)
        table.take("zt/s2/part", R"({"kind": "part", "part": "1", "name": "k)" + QByteArray::number(kind) + R"(", "id": 1, "verdict": "OK", "complete": true})");
    const QStringList lines = table.lines();
    QCOMPARE(lines.at(1), QStringLiteral("s1      top    online  Running"));
    QCOMPARE(lines.at(3), QStringLiteral("parts of s1, tray: 3, 1 NG, 1 incomplete; the last: SN-3 incomplete"));
    QCOMPARE(lines.size(), 3 + 1 + CLineTable::PartKindLimit);
    QCOMPARE(table.notes().size(), 2);
}

void tst_clinetable::boundsWhatItShows()
{
    QFETCH(Messages, messages);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, notes);

    CLineTable table;
    feed(table, messages);
    const QStringList lines = table.lines();
    QCOMPARE(lines.mid(1), rows);
    QCOMPARE(table.notes(), notes);
    for (const QString& line : lines)
        QVERIFY2(line.size() <= 150, qPrintable(line.left(200)));
}

void tst_clinetable::saysWhatTheRowLimitLeftOut()
{
    CLineTable table;
    const int stations = CLineTable::RowLimit + 5;
    for (int n = 0; n < stations; ++n) {
        table.take("zt/s" + QByteArray::number(n) + "/status", "online");
        table.take("zt/s" + QByteArray::number(n) + "/top/state", Running);
    }
    // each station's first camera takes the station's row; the later ones have none left
    QCOMPARE(table.lines().size(), 1 + CLineTable::RowLimit);
    QCOMPARE(table.notes(), QStringList{QStringLiteral("left out: 10 messages of stations and cameras beyond the first "
                                                       "1000 rows, or of kinds of part beyond a station's first 8")});
}

QTEST_GUILESS_MAIN(tst_clinetable)
#include "tst_clinetable.moc"
