/*
 * Checks how the core settings are read from ./config/corectrl.json: the values that load() leaves
 * in the fields, the exact warnings it logs, and what save() and instance() do. The table-driven
 * tests put a file into a temporary working directory, start capturing messages, call load(), and
 * then compare fields and texts. The directory has to be set up before load(), because the path is
 * relative to the working directory. Warning texts are matched to the letter, so rewording one in
 * load() means changing the rows here as well. One test works on the shared instance(); the other
 * loading tests use a local ztCoreConfig.
 */
#include "core/ztCoreConfig.h"
#include "util/ztPlatform.h"

#include "MessageCapture.h"
#include "TempWorkDir.h"

#include <QDir>
#include <QtTest>

#include <algorithm>
#include <thread>
#include <vector>

class tst_ztCoreConfig : public QObject
{
    Q_OBJECT

private slots:
    // first, so that it makes the first use of instance()
    void instanceIsOneObject();
    // Qt Test pairs a slot with the one of the same name plus _data: the latter fills the table,
    // and the test then runs once per row.
    void load_data();
    void load();
    void triggerTimeout_data();
    void triggerTimeout();
    void imageThreadsBounded_data();
    void imageThreadsBounded();
    void loadOverwritesBoth();
    void saveLeavesFileAlone();
};

void tst_ztCoreConfig::load_data()
{
    // A null QByteArray and an empty one differ here: only the null one means that no file is
    // written.
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<int>("imageThreads");
    QTest::addColumn<int>("showType");
    QTest::addColumn<QStringList>("warnings");

    const QString file = QStringLiteral("./config/corectrl.json: ");
    const QString origin = QStringLiteral(" - ztCoreConfig::load");
    // Wraps one text into a one-element list, so rows that expect several warnings join them with
    // +, in the order load() logs them. It captures the local strings by reference and so may only
    // be called inside this function.
    auto warning = [&](const QString& text) { return QStringList{file + text + origin}; };
    const QString threads = QStringLiteral("\"core_setting\" / \"image_threads\": expected a whole number, found ");

    QTest::newRow("no file") << QByteArray() << 0 << 0 << QStringList();
    QTest::newRow("empty object") << QByteArray("{}") << 0 << 0 << QStringList();
    QTest::newRow("image_threads only")
        << QByteArray(R"({"core_setting": {"image_threads": 4}})") << 4 << 0 << QStringList();
    QTest::newRow("both") << QByteArray(R"({"core_setting": {"image_threads": 3, "show_type": 7}})")
                          << 3 << 7 << QStringList();
    QTest::newRow("show_type only") << QByteArray(R"({"core_setting": {"show_type": 2}})") << 0 << 2
                                    << QStringList();
    // the host may keep settings of its own in the file
    QTest::newRow("key at top level") << QByteArray(R"({"image_threads": 4, "show_type": 1})") << 0
                                      << 0 << QStringList();
    QTest::newRow("image_threads a string")
        << QByteArray(R"({"core_setting": {"image_threads": "4"}})") << 0 << 0
        << warning(threads + "the text \"4\"; using 0");
    // Fractions are neither rounded nor cut: 2.5 gives 0, not 2 or 3. Both fields are reported,
    // image_threads first.
    QTest::newRow("image_threads a fraction")
        << QByteArray(R"({"core_setting": {"image_threads": 2.5, "show_type": 1.5}})") << 0 << 0
        << (warning(threads + "the number 2.5; using 0")
            + warning("\"core_setting\" / \"show_type\": expected a whole number, found the number 1.5; using 0"));
    // The field keeps -2 although the warning speaks of one worker per processor, so code that
    // reads imageThreads has to handle negative values itself. The processor count depends on the
    // machine and is filled in at run time.
    QTest::newRow("image_threads negative")
        << QByteArray(R"({"core_setting": {"image_threads": -2}})") << -2 << 0
        << warning(QStringLiteral("\"core_setting\" / \"image_threads\": -2 is below 0; using one image worker "
                                  "per logical processor (%1)").arg(logicalProcessorCount()));
    // Unlike a negative number, an explicit 0 is a valid setting and brings no warning.
    QTest::newRow("image_threads 0, the default") << QByteArray(R"({"core_setting": {"image_threads": 0}})") << 0
                                                  << 0 << QStringList();
    QTest::newRow("image_threads a boolean")
        << QByteArray(R"({"core_setting": {"image_threads": true}})") << 0 << 0
        << warning(threads + "true; using 0");
    QTest::newRow("core_setting an array")
        << QByteArray(R"({"core_setting": [4, 1]})") << 0 << 0
        << warning("\"core_setting\": expected an object, found an array; using the defaults");
    QTest::newRow("core_setting a number")
        << QByteArray(R"({"core_setting": 4})") << 0 << 0
        << warning("\"core_setting\": expected an object, found the number 4; using the defaults");
    // Unknown names that resemble no known one, such as x and y, pass silently; the next row has
    // the near misses that do get a warning.
    QTest::newRow("other keys ignored")
        << QByteArray(R"({"x": 1, "core_setting": {"image_threads": 5, "y": "z"}})") << 5 << 0
        << QStringList();
    // The value under a misspelt name is not used, hence 0 and 0. The top-level name is reported
    // first; inside the section Show_Type precedes image_thread, as upper case sorts before lower
    // case.
    QTest::newRow("a slip of a name is named")
        << QByteArray(R"({"core_settings": {"image_threads": 5}, "core_setting": {"image_thread": 5, "Show_Type": 2}})")
        << 0 << 0
        << (warning("\"core_settings\": unknown, ignored; did you mean \"core_setting\"?")
            + warning("\"core_setting\" / \"Show_Type\": unknown, ignored; did you mean \"show_type\"?")
            + warning("\"core_setting\" / \"image_thread\": unknown, ignored; did you mean \"image_threads\"?"));
    // Column 38 is the closing brace right after the comma: the inner object opens at column 18,
    // the 4 is at 36 and the comma at 37. The 4 already read is discarded too.
    QTest::newRow("syntax error")
        << QByteArray(R"({"core_setting": {"image_threads": 4,}})") << 0 << 0
        << warning("is not valid JSON: object is missing after a comma at line 1, column 38; using the defaults");
    QTest::newRow("array top level")
        << QByteArray(R"([{"core_setting": {"image_threads": 4}}])") << 0 << 0
        << warning("holds an array, not a JSON object; using the defaults");
    QTest::newRow("crlf line ends")
        << QByteArray("{\r\n\"core_setting\": {\r\n\"image_threads\": 6\r\n}\r\n}\r\n") << 6 << 0
        << QStringList();
}

void tst_ztCoreConfig::load()
{
    QFETCH(QByteArray, content);
    QFETCH(int, imageThreads);
    QFETCH(int, showType);
    QFETCH(QStringList, warnings);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    // Tests for null, not for empty, so that a row with empty but non-null content would still
    // create a file.
    if (!content.isNull())
        QVERIFY(dir.writeFile(QStringLiteral("config/corectrl.json"), content));

    MessageCapture messages;
    ztCoreConfig config;
    // No row expects 99, so a load() that left a field untouched instead of resetting it would
    // fail.
    config.imageThreads = 99;
    config.showType = 99;
    config.load();
    QCOMPARE(config.imageThreads, imageThreads);
    QCOMPARE(config.showType, showType);
    QStringList texts;
    for (const MessageCapture::Message& m : messages.messages()) {
        // Anything load() logs must be a warning; a debug or critical message fails the row even
        // if its text matches.
        QCOMPARE(m.type, QtWarningMsg);
        texts << m.text;
    }
    QCOMPARE(texts, warnings);
}

void tst_ztCoreConfig::triggerTimeout_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("timeoutMs"); // 0: the ledger's default
    QTest::addColumn<QString>("warning");
    QTest::newRow("absent") << QByteArray("{}") << 0 << QString();
    QTest::newRow("set") << QByteArray(R"({"core_setting": {"trigger_timeout_ms": 500}})") << 500 << QString();
    // A negative timeout is replaced by 0 in the field, whereas a negative image_threads stays as
    // it was read.
    QTest::newRow("negative") << QByteArray(R"({"core_setting": {"trigger_timeout_ms": -5}})") << 0
                              << QStringLiteral("./config/corectrl.json: \"core_setting\" / \"trigger_timeout_ms\": -5 is "
                                                "below 0; using the default, 200 ms - ztCoreConfig::load");
    QTest::newRow("a slip") << QByteArray(R"({"core_setting": {"trigger_timout_ms": 500}})") << 0
                            << QStringLiteral("./config/corectrl.json: \"core_setting\" / \"trigger_timout_ms\": unknown, "
                                              "ignored; did you mean \"trigger_timeout_ms\"? - ztCoreConfig::load");
}

// How long a software trigger waits for its image (the trigger ledger's timeout).
void tst_ztCoreConfig::triggerTimeout()
{
    QFETCH(QByteArray, content);
    QFETCH(int, timeoutMs);
    QFETCH(QString, warning);
    TempWorkDir dir;
    QVERIFY(dir.writeFile(QStringLiteral("config/corectrl.json"), content));
    MessageCapture messages;
    ztCoreConfig config;
    config.triggerTimeoutMs = 99;
    config.load();
    QCOMPARE(config.triggerTimeoutMs, timeoutMs);
    QStringList texts;
    for (const MessageCapture::Message& m : messages.messages())
        texts << m.text;
    // An empty warning column means that nothing at all may be logged, not that the text goes
    // unchecked.
    QCOMPARE(texts, warning.isEmpty() ? QStringList() : QStringList{warning});
}

void tst_ztCoreConfig::imageThreadsBounded_data()
{
    // 64 bits wide, so that adding one to the limit or passing the largest int needs no care about
    // overflow.
    QTest::addColumn<qint64>("requested");
    QTest::addColumn<bool>("clamped");

    // The limit depends on the machine, so the boundary rows are computed. With 8 processors it is
    // 32: a request for 32 is kept, and 33 is cut to 32. The fixed 100000 exceeds the limit
    // everywhere, as that is never above 256.
    const int most = ztCoreConfig::maxImageThreads();
    QTest::newRow("the most") << qint64(most) << false;
    QTest::newRow("one more") << qint64(most) + 1 << true;
    QTest::newRow("100000") << qint64(100000) << true;
    QTest::newRow("largest int") << qint64(2147483647) << true;
}

void tst_ztCoreConfig::imageThreadsBounded()
{
    QFETCH(qint64, requested);
    QFETCH(bool, clamped);

    // 4 per processor the process may run on (a taskset or container limit
    // counts, not the machine's total), never more than 256
    const int most = ztCoreConfig::maxImageThreads();
    QCOMPARE(most, std::min(4 * logicalProcessorCount(), 256));

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(QStringLiteral("config/corectrl.json"),
                          QStringLiteral(R"({"core_setting": {"image_threads": %1}})").arg(requested).toUtf8()));
    MessageCapture messages;
    ztCoreConfig config;
    config.load();
    QCOMPARE(config.imageThreads, clamped ? most : int(requested));
    // The second arg() replaces both places marked %2, the limit in the sentence and the value
    // used.
    const QString warning = QStringLiteral(
        "./config/corectrl.json: \"core_setting\" / \"image_threads\": %1 is more than the %2 image workers "
        "allowed (4 per logical processor, at most 256); using %2 - ztCoreConfig::load").arg(requested).arg(most);
    QCOMPARE(messages.count(QtWarningMsg, warning), clamped ? 1 : 0);
    // Together with the exact match above, this rules out further messages of any kind, also for
    // the row at the limit.
    QCOMPARE(messages.messages().size(), clamped ? 1 : 0);
}

void tst_ztCoreConfig::loadOverwritesBoth()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    // The shared object keeps its values between loads, which is what this test needs: values of
    // an earlier load must not survive a later one.
    ztCoreConfig* config = ztCoreConfig::instance();

    QVERIFY(dir.writeFile(QStringLiteral("config/corectrl.json"),
                          R"({"core_setting": {"image_threads": 8, "show_type": 3}})"));
    config->load();
    QCOMPARE(config->imageThreads, 8);
    QCOMPARE(config->showType, 3);

    // a reload after the file changed: the new value, and the missing one falls back
    QVERIFY(dir.writeFile(QStringLiteral("config/corectrl.json"),
                          R"({"core_setting": {"image_threads": 2}})"));
    config->load();
    QCOMPARE(config->imageThreads, 2);
    QCOMPARE(config->showType, 0);

    // A missing file counts as all defaults, so the 2 from the previous load has to go as well.
    QVERIFY(QFile::remove(QStringLiteral("config/corectrl.json")));
    config->load();
    QCOMPARE(config->imageThreads, 0);
    QCOMPARE(config->showType, 0);
}

void tst_ztCoreConfig::saveLeavesFileAlone()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    const QByteArray content(R"({"core_setting": {"image_threads": 4}, "other": [1, 2]})");
    QVERIFY(dir.writeFile(QStringLiteral("config/corectrl.json"), content));
    const QDateTime modified = QFileInfo(QStringLiteral("config/corectrl.json")).lastModified();

    ztCoreConfig config;
    config.load();
    // Makes the object differ from the file, which says 4; a save() that wrote the settings out
    // would now change the content.
    config.imageThreads = 1;
    config.save();
    QCOMPARE(dir.readFile(QStringLiteral("config/corectrl.json")), content);
    // Catches a rewrite with identical bytes, which the content comparison cannot see. A new
    // QFileInfo is made because an existing one may return cached times.
    QCOMPARE(QFileInfo(QStringLiteral("config/corectrl.json")).lastModified(), modified);
    // Hidden entries are included so that a leftover temporary or backup file would show up.
    QCOMPARE(QDir(QStringLiteral("config")).entryList(QDir::AllEntries | QDir::Hidden
                                                      | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("corectrl.json")});
}

void tst_ztCoreConfig::instanceIsOneObject()
{
    // first use from several threads at once
    std::vector<ztCoreConfig*> seen(8, nullptr);
    // The vector of results has its final size before any thread starts, and each thread writes
    // only its own element, so no lock is needed. The index is captured by value, since the loop
    // goes on changing it.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ztCoreConfig::instance(); });
    // All threads are joined before the first check: a failing check returns from the function,
    // and destroying a std::thread that is still joinable ends the program.
    for (std::thread& t : threads)
        t.join();
    QVERIFY(seen[0] != nullptr);
    for (ztCoreConfig* p : seen)
        QCOMPARE(p, seen[0]);
    QCOMPARE(ztCoreConfig::instance(), seen[0]);
}

QTEST_GUILESS_MAIN(tst_ztCoreConfig)
#include "tst_ztcoreconfig.moc"
