/*
 * Tests readJsonObject(), which returns the object of a JSON file and can pass the parser's code
 * out through a pointer. Each test writes its files into a TempWorkDir and reads them back by a
 * relative path. Any failure gives an empty object; the code alone tells the cases apart, and it
 * is written only if there was content to parse. For that reason the tests preset it to
 * `untouched`.
 */
#include "util/JsonFile.h"

#include "TempWorkDir.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtTest>

namespace {
// a value the reader never stores, to see whether it wrote parseError at all
const int untouched = -12345;
}

class tst_readJsonObject : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void nullParseError_data();
    void nullParseError();
    void crlfReadsLikeLf();
};

// A missing file and a folder leave the caller's variable as it was, while an array at the top
// level sets it to 0: the text parses, yet the result is empty. A caller can't take an empty
// object with code 0 as proof of an empty file object.
void tst_readJsonObject::read_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<bool>("asFolder");      // a folder stands at the path
    QTest::addColumn<QByteArray>("expected"); // compact JSON of the result
    QTest::addColumn<int>("parseError");      // `untouched`, 0, or -1 for "not 0"

    QTest::newRow("empty object") << QByteArray("{}") << false << QByteArray("{}") << 0;
    QTest::newRow("missing file") << QByteArray() << false << QByteArray("{}") << untouched;
    QTest::newRow("folder at the path") << QByteArray() << true << QByteArray("{}") << untouched;
    // QByteArray("") is empty but not null, so read() does create this file; QByteArray() in the
    // rows above is null and creates none.
    QTest::newRow("empty file") << QByteArray("") << false << QByteArray("{}") << -1;
    QTest::newRow("array top level") << QByteArray("[1, {\"a\": 2}]") << false << QByteArray("{}")
                                     << 0;
    QTest::newRow("syntax error") << QByteArray("{\"a\": 1,}") << false << QByteArray("{}") << -1;
    QTest::newRow("cut short") << QByteArray("{\"devices\": {\"cam\": {\"id\": 1")
                               << false << QByteArray("{}") << -1;
    QTest::newRow("object") << QByteArray("{\"b\": [true, null], \"a\": {\"c\": \"x\"}}") << false
                            << QByteArray("{\"a\":{\"c\":\"x\"},\"b\":[true,null]}") << 0;
    QTest::newRow("utf-8 text") << QByteArray("{\"name\": \"Kamera \xc3\xa4\"}") << false
                                << QByteArray("{\"name\":\"Kamera \xc3\xa4\"}") << 0;
}

// Sets up the path, then checks the object and the code.
void tst_readJsonObject::read()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, asFolder);
    QFETCH(QByteArray, expected);
    QFETCH(int, parseError);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    const QString path = QStringLiteral("./config/file.json");
    if (asFolder)
        QVERIFY(QDir().mkpath(path));
    else if (!content.isNull())
        QVERIFY(dir.writeFile(path, content));

    int error = untouched;
    const QJsonObject result = readJsonObject(path, &error);
    QCOMPARE(QJsonDocument(result).toJson(QJsonDocument::Compact), expected);
    if (parseError == -1) {
        // `untouched` differs from NoError too, so without this check a code that was never
        // written would pass as a parse error.
        QVERIFY(error != untouched);
        QVERIFY(error != QJsonParseError::NoError);
    } else {
        QCOMPARE(error, parseError);
    }
}

// The pointer is optional: with nullptr the result is the same, whether the parser succeeds, fails
// or is not reached.
void tst_readJsonObject::nullParseError_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("members");

    QTest::newRow("parses") << QByteArray("{\"a\": 1, \"b\": 2}") << 2;
    QTest::newRow("syntax error") << QByteArray("{\"a\" 1}") << 0;
    QTest::newRow("missing file") << QByteArray() << 0;
}

void tst_readJsonObject::nullParseError()
{
    QFETCH(QByteArray, content);
    QFETCH(int, members);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    if (!content.isNull())
        QVERIFY(dir.writeFile(QStringLiteral("config/file.json"), content));
    // The member count is enough here: 2 for the object that parses, 0 for the empty result of a
    // failure.
    QCOMPARE(readJsonObject(QStringLiteral("./config/file.json"), nullptr).size(), members);
}

void tst_readJsonObject::crlfReadsLikeLf()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    const QByteArray lf("{\n    \"devices\": {\n        \"cam\": {\n            \"id\": 3\n"
                        "        }\n    },\n    \"name\": \"x\"\n}\n");
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    QVERIFY(dir.writeFile(QStringLiteral("config/lf.json"), lf));
    QVERIFY(dir.writeFile(QStringLiteral("config/crlf.json"), crlf));

    // Both start as `untouched`, so the zeros below show that each file was really parsed.
    int lfError = untouched;
    int crlfError = untouched;
    const QJsonObject fromLf = readJsonObject(QStringLiteral("./config/lf.json"), &lfError);
    const QJsonObject fromCrlf = readJsonObject(QStringLiteral("./config/crlf.json"), &crlfError);
    QCOMPARE(lfError, 0);
    QCOMPARE(crlfError, 0);
    // Rules out that the two results are equal just because both are empty.
    QCOMPARE(fromCrlf.size(), 2);
    QCOMPARE(fromCrlf, fromLf);
}

QTEST_GUILESS_MAIN(tst_readJsonObject)
#include "tst_readjsonobject.moc"
