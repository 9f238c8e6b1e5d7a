/*
 * Tests reading a JSON file from disk into an object, wording a JSON value for a message, and
 * taking typed members out of an object with a fallback and a warning. Cases come mostly from data
 * tables whose rows a matching test slot fetches column by column. The file tests build an entry
 * in a temporary working folder, call readJsonFile on a relative path and compare the returned
 * struct. The reader tests parse JSON in memory and compare captured log messages, some of which
 * appear only once the reader object is destroyed, so scopes matter there.
 */
#include "JsonFile.h"
#include "ztJsonReader.h"

#include "FifoRescue.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The path is relative, so it names an entry in whatever folder is current. A TempWorkDir
// therefore has to exist before the path is used.
const QString filePath = QStringLiteral("./config/file.json");

// The category of the code that reads the file; the reader's lines go there.
Q_LOGGING_CATEGORY(lcReading, "test.reading")

// What stands at the path in a row of the read table.
enum class Entry { None, File, Folder, Fifo, DeviceLink };

} // namespace

// Lets Entry travel through QVariant, which addColumn and QFETCH need. The macro has to stand at
// global scope, outside the unnamed namespace, and before the first use of the type in a column.
Q_DECLARE_METATYPE(Entry)

class tst_JsonFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: the one ending in _data fills the table, then its partner runs
    // once per row. Renaming one of a pair means renaming the other.
    void read_data();
    void read();
    void sizeLimit();
    void crlfReadsLikeLf();
    void repeatedMembers_data();
    void repeatedMembers();
    void describe_data();
    void describe();
    void readerMembers_data();
    void readerMembers();
    void readerBoundsItsWarnings();
};

void tst_JsonFile::read_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("expected"); // compact JSON of the object
    // The exact error code is left open with -1, which no QJsonParseError value uses; the wording
    // in the next column tells the errors apart.
    QTest::addColumn<int>("parseError");      // 0, or -1 for "not 0"
    // Rows stream plain string literals into this column; Qt Test turns those into QString, so the
    // column type has to stay QString.
    QTest::addColumn<QString>("problem");     // empty: none

    QTest::newRow("empty object") << Entry::File << QByteArray("{}") << true << QByteArray("{}") << 0
                                  << QString();
    // A missing file is no problem in itself: the problem text stays empty and exists alone tells
    // this case from an empty object.
    QTest::newRow("missing file") << Entry::None << QByteArray() << false << QByteArray("{}") << 0
                                  << QString();
    QTest::newRow("folder at the path") << Entry::Folder << QByteArray() << true << QByteArray("{}") << 0
                                        << "is not a regular file";
    // Opening a FIFO for reading normally blocks until a writer comes, so the kind of entry has to
    // be known before a plain blocking open.
    QTest::newRow("fifo at the path") << Entry::Fifo << QByteArray() << true << QByteArray("{}") << 0
                                      << "is not a regular file";
    // /dev/zero never reaches an end, so reading it to the end would not return. The result has to
    // reflect what the link points to.
    QTest::newRow("link to /dev/zero") << Entry::DeviceLink << QByteArray() << true << QByteArray("{}")
                                       << 0 << "is not a regular file";
    QTest::newRow("empty file") << Entry::File << QByteArray("") << true << QByteArray("{}") << -1
                                << "is not valid JSON: illegal value at line 1, column 1";
    // This is valid JSON, so the parse error stays 0 while the problem is set. Checking parseError
    // alone would miss it.
    QTest::newRow("array top level") << Entry::File << QByteArray("[1, {\"a\": 2}]") << true
                                     << QByteArray("{}") << 0 << "holds an array, not a JSON object";
    // Columns count from 1: the text up to the comma fills columns 1 to 8, and the closing brace
    // stands in column 9.
    QTest::newRow("syntax error") << Entry::File << QByteArray("{\"a\": 1,}") << true << QByteArray("{}")
                                  << -1 << "is not valid JSON: object is missing after a comma at line 1, column 9";
    QTest::newRow("error on a later line")
        << Entry::File << QByteArray("{\n    \"a\": 1,\n    \"b\" 2\n}\n") << true << QByteArray("{}") << -1
        << "is not valid JSON: missing name separator at line 3, column 9";
    // an editor's column: characters, not bytes
    QTest::newRow("column counts characters")
        << Entry::File << QByteArray("{\"\xc3\xa4\xc3\xa4\": x}") << true << QByteArray("{}") << -1
        << "is not valid JSON: illegal number at line 1, column 7";
    // The text is 28 characters long and the error is placed on the last one, the digit 1.
    QTest::newRow("cut short") << Entry::File << QByteArray("{\"devices\": {\"cam\": {\"id\": 1") << true
                               << QByteArray("{}") << -1
                               << "is not valid JSON: invalid termination by number at line 1, column 28";
    // QJsonObject keeps its members sorted by name, so the expected text has "a" before "b"
    // although the file has them the other way round.
    QTest::newRow("object") << Entry::File << QByteArray("{\"b\": [true, null], \"a\": {\"c\": \"x\"}}")
                            << true << QByteArray("{\"a\":{\"c\":\"x\"},\"b\":[true,null]}") << 0 << QString();
    QTest::newRow("utf-8 text") << Entry::File << QByteArray("{\"name\": \"Kamera \xc3\xa4\"}") << true
                                << QByteArray("{\"name\":\"Kamera \xc3\xa4\"}") << 0 << QString();
}

void tst_JsonFile::read()
{
    QFETCH(Entry, entry);
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(QByteArray, expected);
    QFETCH(int, parseError);
    QFETCH(QString, problem);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    switch (entry) {
    case Entry::None: break;
    case Entry::File: QVERIFY(dir.writeFile(filePath, content)); break;
    case Entry::Folder: QVERIFY(QDir().mkpath(filePath)); break;
    // Neither mkfifo nor QFile::link creates parent folders, so the config folder must already be
    // there for these two kinds of entry.
    case Entry::Fifo: QCOMPARE(::mkfifo(QFile::encodeName(filePath).constData(), 0600), 0); break;
    case Entry::DeviceLink: QVERIFY(QFile::link(QStringLiteral("/dev/zero"), filePath)); break;
    }

    JsonFileContent read;
    {
        // The guard is set up before the read, since a reader that opened the FIFO could block and
        // the test would never get to its checks.
        FifoRescue rescue(filePath);
        MessageCapture messages;
        read = readJsonFile(filePath);
        // readJsonFile logs nothing, whatever the row: what went wrong comes back in problem, and
        // reporting it is left to the caller.
        QVERIFY(messages.messages().isEmpty());
    }
    QCOMPARE(read.exists, exists);
    QCOMPARE(QJsonDocument(read.object).toJson(QJsonDocument::Compact), expected);
    if (parseError == -1)
        QVERIFY(read.parseError != QJsonParseError::NoError);
    else
        QCOMPARE(read.parseError, parseError);
    QCOMPARE(read.problem, problem);
    // isRead() needs both conditions: a missing file has an empty problem but was not read, and a
    // folder exists but has a problem.
    QCOMPARE(read.isRead(), exists && problem.isEmpty());
}

void tst_JsonFile::sizeLimit()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    // blanks are JSON whitespace: only the size tells the two files apart
    QByteArray text = "{\"a\": 1}";
    // Fills the 8 bytes of JSON up to exactly MaxJsonFileBytes. The limit is inclusive, so this
    // file must still be read.
    text.append(QByteArray(int(MaxJsonFileBytes) - text.size(), ' '));
    QVERIFY(dir.writeFile(filePath, text));
    JsonFileContent read = readJsonFile(filePath);
    QCOMPARE(read.problem, QString());
    QCOMPARE(read.object.value("a"), QJsonValue(1));

    // One byte over the limit. The content is still valid JSON, but the object must come back
    // empty rather than partly filled.
    text.append(' ');
    QVERIFY(dir.writeFile(filePath, text));
    read = readJsonFile(filePath);
    QCOMPARE(read.problem, QStringLiteral("is larger than 16 MiB"));
    QVERIFY(read.object.isEmpty());
}

void tst_JsonFile::repeatedMembers_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("found"); // "<path> / <name>: <lines>" each

    // The same name in different objects is no repeat, and neither is the same name in two
    // elements of one array.
    QTest::newRow("none") << QByteArray("{\"a\": 1, \"b\": {\"a\": 2}, \"c\": [{\"a\": 3}, {\"a\": 4}]}")
                          << QStringList();
    QTest::newRow("top level, twice")
        << QByteArray("{\"a\": 1,\n\"b\": 2,\n\"a\": 3}") << QStringList{" / a: 1 3"};
    // One entry covers all the places of a name, so three members give three lines, not two pairs.
    QTest::newRow("nested, three times")
        << QByteArray("{\"d\": {\n\"k\": {},\n\"k\": {},\n\"k\": {}}}") << QStringList{"d / k: 2 3 4"};
    // Array elements appear in the path as an index from 0, so [1] is the second element, after
    // the number 1.
    QTest::newRow("in an array's element")
        << QByteArray("{\"c\": [1, {\"x\": 1,\n\"x\": 2}]}") << QStringList{"c / [1] / x: 1 2"};
    QTest::newRow("texts and escapes")
        << QByteArray("{\"v\": \"v\",\n\"s\": \"a \\\" , \\\"v\\\": {\",\n\"\\u0076\": 0}")
        << QStringList{" / v: 1 3"};
    QTest::newRow("in order of the first line")
        << QByteArray("{\"o\": {\n\"b\": 1,\n\"b\": 2},\n\"a\": 1,\n\"o\": {},\n\"a\": 2}")
        << QStringList{" / o: 1 5", "o / b: 2 3", " / a: 4 6"};
    QTest::newRow("crlf") << QByteArray("{\"a\": 1,\r\n\"a\": 2}") << QStringList{" / a: 1 2"};
}

void tst_JsonFile::repeatedMembers()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, found);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(filePath, content));
    const JsonFileContent read = readJsonFile(filePath);
    // Repeated members do not make a file unreadable; they are reported beside the object.
    QVERIFY(read.isRead());
    QStringList seen;
    for (const JsonRepeatedMember& member : read.repeated) {
        QStringList lines;
        for (const int line : member.lines)
            lines << QString::number(line);
        // A member at the top level has an empty path, which joins to nothing, so its text starts
        // with the separator, as in " / a: 1 3".
        seen << member.path.join(QStringLiteral(" / ")) + " / " + member.name + ": " + lines.join(' ');
    }
    QCOMPARE(seen, found);
}

void tst_JsonFile::crlfReadsLikeLf()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    const QByteArray lf("{\n    \"devices\": {\n        \"cam\": {\n            \"id\": 3\n"
                        "        }\n    },\n    \"name\": \"x\"\n}\n");
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    QVERIFY(dir.writeFile(QStringLiteral("config/lf.json"), lf));
    QVERIFY(dir.writeFile(QStringLiteral("config/crlf.json"), crlf));

    const JsonFileContent fromLf = readJsonFile(QStringLiteral("./config/lf.json"));
    const JsonFileContent fromCrlf = readJsonFile(QStringLiteral("./config/crlf.json"));
    QVERIFY(fromLf.isRead());
    QVERIFY(fromCrlf.isRead());
    // Comparing the two objects alone would also pass if both were wrong in the same way; the
    // count pins the two members, devices and name.
    QCOMPARE(fromCrlf.object.size(), 2);
    QCOMPARE(fromCrlf.object, fromLf.object);

    // and a parse error names the line as an editor shows it
    QVERIFY(dir.writeFile(QStringLiteral("config/crlf.json"), "{\r\n\"a\": 1,\r\n\"b\" 2\r\n}\r\n"));
    // The pair \r\n counts as one line break, so the third line is reached after two of them.
    // There "b" takes columns 1 to 3, the blank column 4 and the digit 2 column 5.
    QCOMPARE(readJsonFile(QStringLiteral("./config/crlf.json")).problem,
             QStringLiteral("is not valid JSON: missing name separator at line 3, column 5"));
}

void tst_JsonFile::describe_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");

    // The quotes keep the text "100" apart from the number 100, which matters in a message about a
    // wrong type.
    QTest::newRow("text") << QJsonValue("100") << "the text \"100\"";
    QTest::newRow("whole number") << QJsonValue(2048) << "the number 2048";
    QTest::newRow("fraction") << QJsonValue(2.5) << "the number 2.5";
    // 0.1 has no exact binary form; the shortest text that stands for it is wanted, not a long run
    // of digits.
    QTest::newRow("short decimal") << QJsonValue(0.1) << "the number 0.1";
    QTest::newRow("large") << QJsonValue(1e20) << "the number 1e+20";
    QTest::newRow("true") << QJsonValue(true) << "true";
    QTest::newRow("false") << QJsonValue(false) << "false";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "null";
    // Arrays and objects are named by kind without their content, which keeps a message short
    // however large the value is.
    QTest::newRow("array") << QJsonValue(QJsonArray{1}) << "an array";
    QTest::newRow("object") << QJsonValue(QJsonObject{}) << "an object";
}

void tst_JsonFile::describe()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    QCOMPARE(describeJsonValue(value), text);
}

void tst_JsonFile::readerMembers_data()
{
    QTest::addColumn<QByteArray>("object"); // holds the member "m" or not
    QTest::addColumn<QString>("kind");       // number, text or boolean
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("warning");    // empty: none

    // A message is the reader's prefix, the place given in the call, the finding, and the reader's
    // last argument after a dash. These two strings hold the parts that the rows share.
    const QString start = QStringLiteral("f.json: where: expected ");
    const QString end = QStringLiteral(" - test");
    QTest::newRow("number") << QByteArray(R"({"m": -12})") << "number" << QVariant(-12) << QString();
    // An absent member silently gives the fallback. A present one of the wrong type gives the
    // fallback and a warning, and no conversion is tried.
    QTest::newRow("number absent") << QByteArray("{}") << "number" << QVariant(7) << QString();
    QTest::newRow("number a text") << QByteArray(R"({"m": "12"})") << "number" << QVariant(7)
                                   << start + "a whole number, found the text \"12\"; using 7" + end;
    // A fraction is refused rather than cut to 2.
    QTest::newRow("number a fraction") << QByteArray(R"({"m": 2.5})") << "number" << QVariant(7)
                                       << start + "a whole number, found the number 2.5; using 7" + end;
    // 2147483648 is one more than the largest 32-bit int, so it cannot be returned and must not
    // wrap round to a negative number.
    QTest::newRow("number too large") << QByteArray(R"({"m": 2147483648})") << "number" << QVariant(7)
                                      << start + "a whole number, found the number 2147483648; using 7"
                                             + end;
    // null counts as present with a wrong type, so unlike an absent member it warns.
    QTest::newRow("number null") << QByteArray(R"({"m": null})") << "number" << QVariant(7)
                                 << start + "a whole number, found null; using 7" + end;
    QTest::newRow("text") << QByteArray(R"({"m": "x"})") << "text" << QVariant("x") << QString();
    QTest::newRow("text absent") << QByteArray("{}") << "text" << QVariant("d") << QString();
    QTest::newRow("text a number") << QByteArray(R"({"m": 5})") << "text" << QVariant("d")
                                   << start + "a text, found the number 5; using \"d\"" + end;
    QTest::newRow("boolean") << QByteArray(R"({"m": false})") << "boolean" << QVariant(false) << QString();
    QTest::newRow("boolean absent") << QByteArray("{}") << "boolean" << QVariant(true) << QString();
    QTest::newRow("boolean a text") << QByteArray(R"({"m": "false"})") << "boolean" << QVariant(true)
                                    << start + "true or false, found the text \"false\"; using true" + end;
    // 0 is not taken as false; the fallback true makes such a conversion visible.
    QTest::newRow("boolean a number") << QByteArray(R"({"m": 0})") << "boolean" << QVariant(true)
                                      << start + "true or false, found the number 0; using true" + end;
}

void tst_JsonFile::readerMembers()
{
    QFETCH(QByteArray, object);
    QFETCH(QString, kind);
    QFETCH(QVariant, expected);
    QFETCH(QString, warning);

    const QJsonObject json = QJsonDocument::fromJson(object).object();
    MessageCapture messages;
    QVariant read;
    int count = 0;
    {
        ztJsonReader reader(lcReading, QStringLiteral("f.json: "), QStringLiteral("test"));
        const QString m = QStringLiteral("m");
        const QString where = QStringLiteral("where");
        // The fallbacks 7, "d" and true differ from the valid values in the rows, so a fallback
        // returned by mistake shows up.
        if (kind == "number")
            read = reader.wholeNumber(json, m, 7, where);
        else if (kind == "text")
            read = reader.text(json, m, QStringLiteral("d"), where);
        else
            read = reader.boolean(json, m, true, where);
        // The count is taken while the reader still lives. The block then ends it, so that
        // anything it logs on destruction is among the captured messages.
        count = reader.count();
    }
    QCOMPARE(read, expected);
    QCOMPARE(count, warning.isEmpty() ? 0 : 1);
    const QList<MessageCapture::Message> all = messages.messages();
    // One warning must give exactly one message, so a reader that held nothing back adds no
    // closing line.
    QCOMPARE(all.size(), count);
    if (count) {
        QCOMPARE(all.first().type, QtWarningMsg);
        QCOMPARE(all.first().text, warning);
        QCOMPARE(all.first().category, QByteArray("test.reading"));
    }
}

void tst_JsonFile::readerBoundsItsWarnings()
{
    MessageCapture messages;
    {
        ztJsonReader reader(lcReading, QStringLiteral("f.json: "), QStringLiteral("test"));
        for (int i = 0; i < 1000; ++i)
            reader.warn(QStringLiteral("problem %1").arg(i));
        QCOMPARE(reader.count(), 1000);
        // count() goes on counting past the limit while the log stops at MaxShown. The reader is
        // still alive here, so the closing line is not yet written.
        QCOMPARE(messages.messages().size(), ztJsonReader::MaxShown);
    }
    const QList<MessageCapture::Message> all = messages.messages();
    // The extra message comes from the end of the reader's scope and sums up what was held back.
    QCOMPARE(all.size(), ztJsonReader::MaxShown + 1);
    QCOMPARE(all.first().text, QStringLiteral("f.json: problem 0 - test"));
    // The texts here and in the closing line assume that MaxShown is 20: problems 0 to 19 are
    // shown, and 1000 - 20 leaves 980. A change of the constant needs both texts changed.
    QCOMPARE(all.at(ztJsonReader::MaxShown - 1).text, QStringLiteral("f.json: problem 19 - test"));
    QCOMPARE(all.last().type, QtWarningMsg);
    QCOMPARE(all.last().text, QStringLiteral("f.json: 980 more problems not shown - test"));
    QCOMPARE(all.last().category, QByteArray("test.reading"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in this .cpp, which is why the moc output is included after it.
QTEST_GUILESS_MAIN(tst_JsonFile)
#include "tst_jsonfile.moc"
