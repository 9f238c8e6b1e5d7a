// What the line may send a station, and the reasons it is told for the rest.
#include "CLineProtocol.h"
#include "CStationCommand.h"

#include <QtTest>

// Feeds raw JSON payloads and topic names to the static parsers CStationCommand::parse,
// CStationCommand::parseStation and CLineProtocol::splitTopic, and checks both what they accept
// and how they word a refusal. Qt Test pairs each test slot with the slot of the same name plus
// _data, and runs the test once per row of that table. A row reaches the test through QFETCH,
// whose names and types must match the columns. Each run starts with a fresh command or topic, so
// rows share no state and can be added or moved freely.
class tst_stationcommand : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void echoesIds_data();
    void echoesIds();
    void readsParametersBack_data();
    void readsParametersBack();
    void stationCommands_data();
    void stationCommands();
    void splitsTopics_data();
    void splitsTopics();
};

// Each row gives a payload and the full expected state of the command, including the fields it
// must leave alone: a parameter that is not set is expected as false with the value 0. The values
// are streamed in column order and a row has to fill every column. The kind travels as int, which
// Qt Test can store without registering the enum as a metatype.
void tst_stationcommand::parses_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("setsExposure");
    QTest::addColumn<int>("exposure");
    QTest::addColumn<bool>("setsGain");
    QTest::addColumn<int>("gain");
    QTest::newRow("open") << QByteArray(R"({"cmd": "open"})") << int(CStationCommand::Open) << "open" << false << 0 << false << 0;
    QTest::newRow("close") << QByteArray(R"({"cmd":"close"})") << int(CStationCommand::Close) << "close" << false << 0 << false << 0;
    QTest::newRow("start") << QByteArray(R"({"cmd":"start"})") << int(CStationCommand::Start) << "start" << false << 0 << false << 0;
    // The spaces around the object are deliberate: surrounding whitespace must not cause a
    // refusal.
    QTest::newRow("stop") << QByteArray(R"( {"cmd":"stop"} )") << int(CStationCommand::Stop) << "stop" << false << 0 << false << 0;
    QTest::newRow("trigger") << QByteArray(R"({"cmd":"trigger"})") << int(CStationCommand::Trigger) << "trigger" << false << 0 << false << 0;
    QTest::newRow("both") << QByteArray(R"({"set":{"exposure":1500,"gain":3}})") << int(CStationCommand::Set) << "set" << true << 1500 << true << 3;
    // 20.0 has a decimal point but no fraction, so it counts as the whole number 20; the 1.5 in
    // refuses_data is the other side of this rule.
    QTest::newRow("exposure") << QByteArray(R"({"set":{"exposure":20.0}})") << int(CStationCommand::Set) << "set" << true << 20 << false << 0;
    QTest::newRow("negative gain") << QByteArray(R"({"set":{"gain":-2}})") << int(CStationCommand::Set) << "set" << false << 0 << true << -2;
}

void tst_stationcommand::parses()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(bool, setsExposure);
    QFETCH(int, exposure);
    QFETCH(bool, setsGain);
    QFETCH(int, gain);
    CStationCommand command;
    QString error;
    // On failure the parser's own reason is printed, which tells why a payload expected to be good
    // was turned down.
    QVERIFY2(CStationCommand::parse(payload, command, &error), qPrintable(error));
    QCOMPARE(int(command.kind), kind);
    QCOMPARE(command.name(), name);
    QCOMPARE(command.setsExposure, setsExposure);
    QCOMPARE(command.exposure, exposure);
    QCOMPARE(command.setsGain, setsGain);
    QCOMPARE(command.gain, gain);
}

// The reasons are beginnings of messages, since refuses() compares with startsWith; the text after
// them may change without breaking a row.
void tst_stationcommand::refuses_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");
    const QString shape = QStringLiteral("a command is {\"cmd\"");
    QTest::newRow("empty") << QByteArray() << "not JSON";
    QTest::newRow("not JSON") << QByteArray("start") << "not JSON";
    QTest::newRow("array") << QByteArray(R"(["start"])") << "not a JSON object";
    QTest::newRow("empty object") << QByteArray("{}") << shape;
    // Each key is good by itself, but one payload may carry only one command, so the answer is the
    // general shape message.
    QTest::newRow("both cmd and set") << QByteArray(R"({"cmd":"start","set":{"gain":1}})") << shape;
    QTest::newRow("extra key") << QByteArray(R"({"cmd":"start","camera":"x"})") << shape;
    QTest::newRow("unknown cmd") << QByteArray(R"({"cmd":"explode"})") << "unknown cmd \"explode\"";
    QTest::newRow("cmd in capitals") << QByteArray(R"({"cmd":"START"})") << "unknown cmd \"START\"";
    QTest::newRow("cmd a number") << QByteArray(R"({"cmd":3})") << "\"cmd\" wants a name";
    QTest::newRow("set empty") << QByteArray(R"({"set":{}})") << "\"set\" wants an object";
    QTest::newRow("set a number") << QByteArray(R"({"set":5})") << "\"set\" wants an object";
    QTest::newRow("set width") << QByteArray(R"({"set":{"width":100}})") << "cannot set \"width\"";
    // One bad key refuses the whole set even though gain is valid, and the reason names the key at
    // fault.
    QTest::newRow("set typo beside a good one") << QByteArray(R"({"set":{"gain":1,"exposre":5}})") << "cannot set \"exposre\"";
    QTest::newRow("fraction") << QByteArray(R"({"set":{"exposure":1.5}})") << "\"exposure\" wants a whole number";
    QTest::newRow("text") << QByteArray(R"({"set":{"gain":"3"}})") << "\"gain\" wants a whole number";
    // 3000000000 is whole but above 2147483647, the largest 32-bit int, so it must be refused
    // rather than wrapped or cut to fit.
    QTest::newRow("beyond int") << QByteArray(R"({"set":{"gain":3000000000}})") << "\"gain\" wants a whole number";
    // The payload is 22 + 5000 + 2 = 5024 bytes, and the expected text stops after the first digit
    // of a number. The extra key "pad" would also be refused, so this reason shows that size is
    // checked before shape.
    QTest::newRow("too large") << (QByteArray(R"({"cmd":"start","pad":")") + QByteArray(5000, 'x') + "\"}")
                               << "command of 5";
    // The same payload form is accepted by parseStation; the two parsers must not take each
    // other's commands.
    QTest::newRow("a recipe, the station's") << QByteArray(R"({"recipe":"B"})") << "a recipe is the whole station's";
    QTest::newRow("an id alone") << QByteArray(R"({"id":"c-1"})") << shape;
    QTest::newRow("id an object") << QByteArray(R"({"cmd":"stop","id":{"a":1}})") << "\"id\" wants a text";
    // 201 characters are too many even for a text, and the reason is the one given for an id of
    // the wrong type.
    QTest::newRow("id too long") << (QByteArray(R"({"cmd":"stop","id":")") + QByteArray(201, 'x') + "\"}")
                                 << "\"id\" wants a text";
    QTest::newRow("get and set") << QByteArray(R"({"get":["gain"],"set":{"gain":1}})") << shape;
    QTest::newRow("get a name") << QByteArray(R"({"get":"gain"})") << "\"get\" wants a list";
    QTest::newRow("get nothing") << QByteArray(R"({"get":[]})") << "\"get\" wants a list";
    QTest::newRow("get width") << QByteArray(R"({"get":["gain","width"]})") << "cannot get \"width\"";
}

// The sender's id, a text or a number, comes back as it was given; a command
// refused for another reason still has it, for the refusal to echo.
void tst_stationcommand::echoesIds_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QJsonValue>("id");
    QTest::newRow("text") << QByteArray(R"({"cmd":"stop","id":"c-1"})") << true << QJsonValue("c-1");
    QTest::newRow("number") << QByteArray(R"({"id":17,"set":{"gain":2}})") << true << QJsonValue(17);
    // Undefined stands for no id at all, which QJsonValue keeps distinct from a JSON null.
    QTest::newRow("none") << QByteArray(R"({"cmd":"stop"})") << true << QJsonValue(QJsonValue::Undefined);
    // parse has to fill in the id even when it returns false.
    QTest::newRow("refused, with its id") << QByteArray(R"({"cmd":"explode","id":"c-2"})") << false << QJsonValue("c-2");
}

void tst_stationcommand::echoesIds()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    QFETCH(QJsonValue, id);
    CStationCommand command;
    QString error;
    QCOMPARE(CStationCommand::parse(payload, command, &error), valid);
    QCOMPARE(command.id, id);
    CStationCommand recipe;
    // Does not depend on the row: it repeats for each one, to show that parseStation keeps the id
    // too.
    QVERIFY(CStationCommand::parseStation(R"({"recipe":"b","id":"r-1"})", recipe, &error));
    QCOMPARE(recipe.id, QJsonValue("r-1"));
}

void tst_stationcommand::readsParametersBack_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("exposure");
    QTest::addColumn<bool>("gain");
    QTest::newRow("both") << QByteArray(R"({"get":["exposure","gain"]})") << true << true;
    QTest::newRow("exposure") << QByteArray(R"({"get":["exposure"]})") << true << false;
    QTest::newRow("gain, with an id") << QByteArray(R"({"get":["gain"],"id":"g"})") << false << true;
}

void tst_stationcommand::readsParametersBack()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, exposure);
    QFETCH(bool, gain);
    CStationCommand command;
    QString error;
    QVERIFY2(CStationCommand::parse(payload, command, &error), qPrintable(error));
    QCOMPARE(command.kind, CStationCommand::Get);
    QCOMPARE(command.name(), QStringLiteral("get"));
    QCOMPARE(command.getsExposure, exposure);
    QCOMPARE(command.getsGain, gain);
    // A request to read must not also mark a parameter for writing.
    QVERIFY(!command.setsExposure && !command.setsGain);
}

void tst_stationcommand::refuses()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    CStationCommand command;
    QString error;
    QVERIFY(!CStationCommand::parse(payload, command, &error));
    // An empty reason would match any message, so every row needs a real one.
    QVERIFY2(error.startsWith(reason), qPrintable(error));
}

void tst_stationcommand::stationCommands_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    // Holds the expected recipe when valid is true, otherwise the beginning of the error.
    QTest::addColumn<QString>("recipeOrReason");

    const QString shape = QStringLiteral("a station command is {\"recipe\": \"<name>\"}, nothing else");
    QTest::newRow("a recipe") << QByteArray(R"({"recipe": "product-b"})") << true << "product-b";
    QTest::newRow("none") << QByteArray(R"({"recipe": ""})") << true << "";
    QTest::newRow("a number") << QByteArray(R"({"recipe": 3})") << false << shape;
    QTest::newRow("extra key") << QByteArray(R"({"recipe": "b", "cmd": "stop"})") << false << shape;
    QTest::newRow("a camera's command") << QByteArray(R"({"cmd": "stop"})") << false << shape;
    QTest::newRow("not JSON") << QByteArray("recipe b") << false << "not JSON";
}

void tst_stationcommand::stationCommands()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    QFETCH(QString, recipeOrReason);
    CStationCommand command;
    QString error;
    // A mismatch ends the test here, so the branch below follows what the parser really returned.
    QCOMPARE(CStationCommand::parseStation(payload, command, &error), valid);
    if (valid) {
        QCOMPARE(command.kind, CStationCommand::Recipe);
        QCOMPARE(command.name(), QStringLiteral("recipe"));
        QCOMPARE(command.recipe, recipeOrReason);
    } else {
        QVERIFY2(error.startsWith(recipeOrReason), qPrintable(error));
    }
}

void tst_stationcommand::splitsTopics_data()
{
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("leaf");
    // With three levels there is no camera and the last level is the leaf; a fourth level puts the
    // camera before the leaf.
    QTest::newRow("station") << QByteArray("zt/s1/status") << true << "s1" << "" << "status";
    QTest::newRow("camera") << QByteArray("zt/s1/top/cmd") << true << "s1" << "top" << "cmd";
    QTest::newRow("other root") << QByteArray("xx/s1/top/cmd") << false << "" << "" << "";
    QTest::newRow("too deep") << QByteArray("zt/s1/top/cmd/x") << false << "" << "" << "";
    QTest::newRow("too short") << QByteArray("zt/s1") << false << "" << "" << "";
    // Has the right number of levels, but the station between the two slashes is empty.
    QTest::newRow("empty level") << QByteArray("zt//top/cmd") << false << "" << "" << "";
}

void tst_stationcommand::splitsTopics()
{
    QFETCH(QByteArray, topic);
    QFETCH(bool, valid);
    QFETCH(QString, station);
    QFETCH(QString, camera);
    QFETCH(QString, leaf);
    CLineProtocol::Topic parts;
    QCOMPARE(CLineProtocol::splitTopic(topic, parts), valid);
    // After a refusal the parts are not checked; such rows hold empty strings only to fill the
    // columns.
    if (!valid)
        return;
    QCOMPARE(parts.station, station);
    QCOMPARE(parts.camera, camera);
    QCOMPARE(parts.leaf, leaf);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_stationcommand)
#include "tst_stationcommand.moc"
