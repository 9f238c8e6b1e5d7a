// The parts file: what reads, and every problem named with the file and the
// key, the file then refused as a whole.
#include "PartsFile.h"

#include "MessageCapture.h"
#include "TempWorkDir.h"

#include <QtTest>

// The two data-driven tests write a row's text to config/parts.json in a fresh TempWorkDir and
// read it back through PartsFile::DefaultPath, so that constant has to lead to the same file. A
// MessageCapture made before the read collects what PartsFile reports.
class tst_PartsFile : public QObject
{
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void problems_data();
    void problems();
    void camerasNotConfigured();
};

void tst_PartsFile::reads_data()
{
    // "names" covers each definition in the file, in order; the remaining columns describe the
    // first definition only.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("firstCameras");
    QTest::addColumn<int>("match");
    QTest::addColumn<double>("windowMs");
    QTest::addColumn<double>("resultWaitMs");
    // A lone object is taken like an array of one. With only "cameras" given, the rest is filled
    // in: name "part", match by trigger, 200 ms window, 1000 ms result wait.
    QTest::newRow("defaults") << QByteArray(R"({"parts": {"cameras": ["top", "side"]}})") << QStringList{"part"}
                              << QStringList{"top", "side"} << int(PartDefinition::Match::Trigger) << 200.0
                              << 1000.0;
    // The window keeps its fraction, and a result wait of 0 is accepted, while a window of 0 is
    // refused in problems_data().
    QTest::newRow("every key")
        << QByteArray(R"({"parts": {"name": "tray", "cameras": ["a", "b", "c"], "match": "time",
                                    "window_ms": 2.5, "result_wait_ms": 0}})")
        << QStringList{"tray"} << QStringList{"a", "b", "c"} << int(PartDefinition::Match::Time) << 2.5 << 0.0;
    // Match, window and wait are those of "lid", the first definition; of "box" only the name is
    // compared, which also fixes that the file's order is kept.
    QTest::newRow("several")
        << QByteArray(R"({"parts": [{"name": "lid", "cameras": ["a"], "match": "frame_id"},
                                    {"name": "box", "cameras": ["b", "c"]}]})")
        << QStringList{"lid", "box"} << QStringList{"a"} << int(PartDefinition::Match::FrameId) << 200.0 << 1000.0;
}

void tst_PartsFile::reads()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, firstCameras);
    QFETCH(int, match);
    QFETCH(double, windowMs);
    QFETCH(double, resultWaitMs);
    TempWorkDir dir;
    QVERIFY(dir.writeFile(QStringLiteral("config/parts.json"), text));
    MessageCapture capture;
    QList<PartDefinition> definitions;
    QVERIFY(PartsFile::read(QLatin1String(PartsFile::DefaultPath), &definitions));
    // A good file reads without any message, not just without a warning.
    QCOMPARE(capture.messages().size(), 0);
    // A failed QCOMPARE leaves the function, so at(i) and first() below are reached only with as
    // many definitions as the row names.
    QCOMPARE(definitions.size(), names.size());
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(definitions.at(i).name, names.at(i));
    QCOMPARE(definitions.first().cameras, firstCameras);
    QCOMPARE(int(definitions.first().match), match);
    QCOMPARE(definitions.first().windowMs, windowMs);
    QCOMPARE(definitions.first().resultWaitMs, resultWaitMs);
    // The list holds the cameras of all rows together, so the check must pass for each row.
    QVERIFY(PartsFile::checkCameras(QStringLiteral("config/parts.json"), definitions,
                                    {"a", "b", "c", "top", "side"}));
}

void tst_PartsFile::problems_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("warnings");
    // Each expected text is the start of a message: problems() compares with startsWith, so a row
    // may leave off what follows, such as a detail after "is not valid JSON".
    const QString file = QStringLiteral("config/parts.json: ");
    QTest::newRow("no JSON") << QByteArray("{\"parts\": ") << QStringList{file + "is not valid JSON"};
    // One misspelt key gives two warnings, in this order: the unknown key, then "parts" itself as
    // not found.
    QTest::newRow("no parts") << QByteArray("{\"prats\": {}}")
                              << QStringList{file + "\"prats\": unknown key; did you mean \"parts\"?",
                                             file + "\"parts\": must be a part definition or an array of them, found nothing"};
    QTest::newRow("parts of the wrong type")
        << QByteArray(R"({"parts": "top"})")
        << QStringList{file + "\"parts\": must be a part definition or an array of them, found the text \"top\""};
    QTest::newRow("no cameras") << QByteArray(R"({"parts": {"match": "time"}})")
                                << QStringList{file + "parts: \"cameras\" is missing"};
    QTest::newRow("cameras empty") << QByteArray(R"({"parts": {"cameras": []}})")
                                   << QStringList{file + "parts \"cameras\": must be an array of camera keys, at least one, found an array"};
    // The index counts from 0 and points at the repetition: the second "a" is [1].
    QTest::newRow("a camera twice") << QByteArray(R"({"parts": {"cameras": ["a", "a"]}})")
                                    << QStringList{file + "parts \"cameras\"[1]: camera \"a\" is listed twice"};
    QTest::newRow("a camera no text") << QByteArray(R"({"parts": {"cameras": ["a", 2]}})")
                                      << QStringList{file + "parts \"cameras\"[1]: must be a camera key, found the number 2"};
    QTest::newRow("match unknown")
        << QByteArray(R"({"parts": {"cameras": ["a"], "match": "trig"}})")
        << QStringList{file + "parts \"match\": must be \"trigger\", \"frame_id\" or \"time\", found the text \"trig\""};
    // The lower bound is excluded here, unlike that of "result_wait_ms" in the next row, where 0
    // is allowed and only -1 fails.
    QTest::newRow("window zero") << QByteArray(R"({"parts": {"cameras": ["a"], "window_ms": 0}})")
                                 << QStringList{file + "parts \"window_ms\": must be a number above 0 and at most 60000, found the number 0"};
    QTest::newRow("result wait negative")
        << QByteArray(R"({"parts": {"cameras": ["a"], "result_wait_ms": -1}})")
        << QStringList{file + "parts \"result_wait_ms\": must be a number of 0 and at most 600000, found the number -1"};
    QTest::newRow("a slip of a key") << QByteArray(R"({"parts": {"cameras": ["a"], "windw_ms": 10}})")
                                     << QStringList{file + "parts \"windw_ms\": unknown key; did you mean \"window_ms\"?"};
    QTest::newRow("a key twice") << QByteArray("{\"parts\": {\"cameras\": [\"a\"],\n \"match\": \"time\",\n \"match\": \"trigger\"}}")
                                 << QStringList{file + "parts \"match\": named twice, at lines 2 and 3"};
    // The later definition gets the blame: "b" was taken by "x", so the warning goes to parts[1].
    QTest::newRow("a camera in two parts")
        << QByteArray(R"({"parts": [{"name": "x", "cameras": ["a", "b"]}, {"name": "y", "cameras": ["b"]}]})")
        << QStringList{file + "parts[1] \"cameras\": camera \"b\" is in part \"x\" already"};
    // Neither definition has a name, so both get the default "part" and clash with each other.
    QTest::newRow("two parts of one name")
        << QByteArray(R"({"parts": [{"cameras": ["a"]}, {"cameras": ["b"]}]})")
        << QStringList{file + "parts[1] \"name\": \"part\" names another definition too"};
    // The first definition is good by itself, which makes this row show that one bad entry refuses
    // the whole file.
    QTest::newRow("a definition no object") << QByteArray(R"({"parts": [{"cameras": ["a"]}, 3]})")
                                            << QStringList{file + "parts[1]: must be a part definition (an object), found the number 3"};
}

void tst_PartsFile::problems()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, warnings);
    TempWorkDir dir;
    QVERIFY(dir.writeFile(QStringLiteral("config/parts.json"), text));
    MessageCapture capture;
    QList<PartDefinition> definitions;
    QVERIFY(!PartsFile::read(QLatin1String(PartsFile::DefaultPath), &definitions));
    // The list was empty before the call, so this shows that read() hands out none of the
    // definitions that were good.
    QVERIFY(definitions.isEmpty());
    // The exact count catches an additional warning as well as a missing one, and keeps at(i) in
    // range.
    QCOMPARE(capture.messages().size(), warnings.size());
    for (int i = 0; i < warnings.size(); ++i) {
        const MessageCapture::Message message = capture.messages().at(i);
        QCOMPARE(message.type, QtWarningMsg);
        QCOMPARE(message.category, QByteArray("zt.host.parts"));
        // Warnings are compared by position, so a row has to list them in the order in which they
        // are reported.
        QVERIFY2(message.text.startsWith(warnings.at(i)), qPrintable(message.text));
        QVERIFY2(message.text.endsWith(QLatin1String(" - PartsFile")), qPrintable(message.text));
    }
}

void tst_PartsFile::camerasNotConfigured()
{
    TempWorkDir dir;
    MessageCapture capture;
    QList<PartDefinition> definitions;
    // Nothing was written to the work directory, so the file is missing and read() fails with a
    // warning that gives the reason.
    QVERIFY(!PartsFile::read(QStringLiteral("config/missing.json"), &definitions));
    QCOMPARE(capture.countContaining(QtWarningMsg, QStringLiteral("config/missing.json: cannot be read (no such file)")), 1);
    // Drops the missing-file warning, so that the counts below concern checkCameras() alone.
    capture.clear();
    PartDefinition definition;
    definition.name = QStringLiteral("tray");
    definition.cameras = QStringList{QStringLiteral("top"), QStringLiteral("sied")};
    // The definition is built by hand and the configured cameras are passed in, so neither file
    // named in the message has to exist. "top" is known; "sied" is not, and "side" is the closest
    // of the three.
    QVERIFY(!PartsFile::checkCameras(QStringLiteral("config/parts.json"), {definition}, {"top", "side", "bottom"}));
    QCOMPARE(capture.count(QtWarningMsg,
                           QStringLiteral("config/parts.json: part \"tray\": camera \"sied\" is not configured in "
                                          "config/camera.json; did you mean \"side\"? - PartsFile")),
             1);
}

QTEST_GUILESS_MAIN(tst_PartsFile)
#include "tst_partsfile.moc"
