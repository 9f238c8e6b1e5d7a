// zthost's Modbus TCP server (--plc) driven by a PLC of the test's own:
// Debian's pymodbus, an implementation apart from ours, running plc.py on a
// free loopback port. One row per scenario: the handshake in both modes,
// parts triggered faster than they are answered, a deadline missed, a PLC
// that goes away mid-handshake, garbage beside a client that keeps working,
// the allow list and read-only. Where the PLC got answers for parts, each is
// held against the station's own part record of that id.
#include "HostProcess.h"
#include "LoopbackPort.h"
#include "StationRecords.h"
#include "TempWorkDir.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <signal.h>

namespace {

// Software-triggered virtual cameras, small so that a sanitizer build keeps
// up with 50 parts a second.
QByteArray cameraJson(const QStringList& keys)
{
    // Ids count up from 1 in the order of the keys: {"top", "side"} gives top 1 and side 2.
    // QJsonObject sorts its keys, so "side" is written first, and the id rather than the place in
    // the file keeps the caller's order. Each device names a config/vcam-KEY.json that this
    // function does not write; a test that lets the cameras run has to add it.
    QJsonObject devices;
    int id = 1;
    for (const QString& key : keys) {
        devices.insert(key, QJsonObject{{QStringLiteral("id"), id++},
                                        {QStringLiteral("type"), 100},
                                        {QStringLiteral("width"), 320},
                                        {QStringLiteral("height"), 240},
                                        {QStringLiteral("format"), QStringLiteral("GRAY8")},
                                        {QStringLiteral("camera_file"), QStringLiteral("config/vcam-%1.json").arg(key)}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("devices"), devices}}).toJson();
}

const QByteArray AlgorithmJson =
    R"({"dark_threshold": 40, "bright_threshold": 40, "min_area": 4, "background_kernel": 51, "max_defects": 0})";

} // namespace

// Each handshake row runs two processes, the host with --plc and the script plc.py as its client,
// and judges them by exit status, output and records. The refusing tests start zthost alone and
// expect it to end by itself. Every test makes its own work folder, so no row depends on an
// earlier one.
class tst_plc : public QObject
{
    Q_OBJECT

private slots:
    void handshake_data();
    void handshake();
    void refusesTheAddress_data();
    void refusesTheAddress();
    void refusesAnAddressInUse();
};

// The values of a row follow the order of the columns, and three of them are bools, so a swapped
// pair still compiles and quietly sets up another station. Keep a new column and its value at the
// same place in every row.
void tst_plc::handshake_data()
{
    // Handed to plc.py as its last argument, so the script has to know the same word.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("parts"); // two cameras in one part definition, else one camera
    // Appended after the fixed arguments that handshake() builds itself.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("slow");  // an algorithm slower than the deadline
    // The limit on the PLC's own run. The start and the stop of the host have limits of their own
    // in handshake().
    QTest::addColumn<int>("seconds"); // what the scenario may take
    QTest::addColumn<bool>("recipes"); // two recipes in ./config/recipes: A, and B that cannot be read
    QTest::addColumn<QString>("program");
    const QString zthost = QStringLiteral(ZTHOST_PROGRAM);

    QTest::newRow("toggle") << QStringLiteral("toggle") << false << QStringList() << false << 60 << false << zthost;
    QTest::newRow("toggle, a part of two cameras") << QStringLiteral("toggle") << true << QStringList() << false << 60 << false << zthost;
    QTest::newRow("strobe with acknowledge")
        << QStringLiteral("strobe") << true << QStringList{QStringLiteral("--plc-handshake"), QStringLiteral("strobe")}
        << false << 60 << false << zthost;
    // the long one: 1,000 parts at 50 a second, about 20 s
    QTest::newRow("1000 parts at 50/s") << QStringLiteral("stream") << true
                                        << QStringList{QStringLiteral("--plc-deadline-ms"), QStringLiteral("10000")}
                                        << false << 120 << false << zthost;
    // The deadline of 100 ms and the slow algorithm belong together: without the slow plug-in an
    // answer could come in time and no deadline would be missed.
    QTest::newRow("deadline") << QStringLiteral("deadline") << false
                              << QStringList{QStringLiteral("--plc-deadline-ms"), QStringLiteral("100")} << true << 60 << false << zthost;
    QTest::newRow("reconnect") << QStringLiteral("reconnect") << false << QStringList() << false << 60 << false << zthost;
    QTest::newRow("garbage beside a working client") << QStringLiteral("garbage") << false << QStringList() << false
                                                     << 60 << false << zthost;
    QTest::newRow("allow list") << QStringLiteral("allow") << false
                                << QStringList{QStringLiteral("--plc-allow"), QStringLiteral("127.0.0.1")} << false
                                << 60 << false << zthost;
    QTest::newRow("read-only") << QStringLiteral("readonly") << false << QStringList{QStringLiteral("--plc-read-only")}
                               << false << 60 << false << zthost;
    // /dev/null is a device and no folder, so no file can be created beneath it, not even by root.
    // That makes the failure certain whatever the rights of the user running the test.
    QTest::newRow("history that cannot be written")
        << QStringLiteral("history") << false
        << QStringList{QStringLiteral("--history"), QStringLiteral("/dev/null/history.sqlite")} << false << 60 << false
        << zthost;
    QTest::newRow("recipe and station commands") << QStringLiteral("recipe") << false << QStringList() << false << 60
                                                 << true << zthost;
#ifdef ZTVIEWER_PROGRAM
    // The row exists only in a build that defines ZTVIEWER_PROGRAM. It has to keep parts false,
    // because the viewer is given no --results file to hold the answers against.
    QTest::newRow("ztviewer") << QStringLiteral("toggle") << false
                              << QStringList{QStringLiteral("--seconds"), QStringLiteral("60")} << false << 60 << false
                              << QStringLiteral(ZTVIEWER_PROGRAM);
#endif
}

void tst_plc::handshake()
{
    QFETCH(QString, scenario);
    QFETCH(bool, parts);
    QFETCH(QStringList, options);
    QFETCH(bool, slow);
    QFETCH(int, seconds);
    QFETCH(bool, recipes);
    QFETCH(QString, program);

    // Declared before the host and so destroyed after it: the folder object outlives the process
    // that works in it, also when a failed check returns early.
    TempWorkDir dir;
    // These keys are repeated in the files below: top and side in parts.json, cam in the recipes
    // and in algorithms.json. A key renamed here has to be renamed there too.
    const QStringList cameras = parts ? QStringList{QStringLiteral("top"), QStringLiteral("side")}
                                      : QStringList{QStringLiteral("cam")};
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), cameraJson(cameras)));
    for (const QString& key : cameras)
        QVERIFY(dir.writeFile(QStringLiteral("config/vcam-%1.json").arg(key),
                              R"({"fps": 1000, "trigger": "software", "defect_rate": 0.5, "seed": 1})"));
    QVERIFY(dir.writeFile(QStringLiteral("config/algorithm.json"), AlgorithmJson));
    QVERIFY(dir.writeFile(QStringLiteral("config/corectrl.json"), R"({"core_setting": {"image_threads": 2}})"));
    if (parts)
        QVERIFY(dir.writeFile(QStringLiteral("config/parts.json"),
                              R"({"parts": {"name": "tray", "cameras": ["top", "side"], "match": "trigger"}})"));
    // Recipe B is made unreadable by naming a settings file, missing.json, that is not written
    // here.
    if (recipes) {
        QVERIFY(dir.writeFile(QStringLiteral("config/recipes/A/recipe.json"), R"({"cameras": {"cam": {"exposure": 100}}})"));
        QVERIFY(dir.writeFile(QStringLiteral("config/recipes/B/recipe.json"),
                              R"({"cameras": {"cam": {"settings": "missing.json"}}})"));
    }
    // The slow plug-in is set for the key cam, so a slow row has to leave parts false; with parts
    // the cameras are top and side and the entry would name neither.
    if (slow)
        QVERIFY(dir.writeFile(QStringLiteral("config/algorithms.json"),
                              R"({"cameras": {"cam": {"plugin": "vxAlgorithm_slow"}}})"));

    // One number for both sides: the host gets it in its --plc address and the script as its first
    // argument.
    const int port = LoopbackPort::free();
    QVERIFY(port > 0);
    const QString results = dir.path() + QStringLiteral("/results.jsonl");
    // Told by the program path alone. A viewer is waited for by its open port instead of its
    // output, gets no --results, and is left without the checks on stopping and on the records.
    const bool viewer = program != QLatin1String(ZTHOST_PROGRAM);
    QStringList arguments{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--plc"),
                          QStringLiteral("modbus://127.0.0.1:%1").arg(port)};
    if (!viewer)
        arguments << QStringLiteral("--results") << results;
    HostProcess host(program, arguments + options);
    // zthost says so once the cameras run; ztviewer has its window instead
    if (viewer)
        QTRY_VERIFY2_WITH_TIMEOUT(LoopbackPort::accepts(port), host.what().constData(), 20000);
    else
        QTRY_VERIFY2_WITH_TIMEOUT(host.out().contains(QStringLiteral("plc: modbus://127.0.0.1:%1").arg(port)),
                                  host.what().constData(), 20000);

    // Declared after the host, so it goes first when a check returns early; the QProcess
    // destructor kills a script that is still running.
    QProcess plc;
    // With both channels merged, a Python traceback lands in the text shown when the script fails.
    // The ANSWER lines are picked out by their prefix, so other output among the lines does no
    // harm.
    plc.setProcessChannelMode(QProcess::MergedChannels);
    plc.start(QStringLiteral(ZT_PYTHON), {QStringLiteral(ZT_PLC_SCRIPT), QString::number(port), scenario});
    // Seconds to milliseconds: 60 becomes 60000, and the long row's 120 becomes 120000. The host
    // has to be up before this point, as the script's start counts against the limit too.
    QVERIFY2(plc.waitForFinished(seconds * 1000), "the PLC did not finish");
    const QByteArray said = plc.readAll();
    // Both are needed, since the exit code of a crashed process means nothing. Scenarios without
    // parts rest on this status for what the PLC saw.
    QVERIFY2(plc.exitStatus() == QProcess::NormalExit && plc.exitCode() == 0, said.constData());

    // ztviewer's own end (and its leak check in a sanitizer build) is its
    // tests' business: here it is killed with the object
    if (viewer)
        return;
    // The host is stopped before its results are read, so that the file is complete when the
    // answers are looked up in it.
    QVERIFY(host.signal(SIGTERM));
    QVERIFY2(host.finished(30000), host.what().constData());
    QVERIFY2(host.out().contains(QStringLiteral("plc modbus://127.0.0.1:%1:").arg(port)), host.what().constData());

    if (!parts)
        return;
    // each answer the PLC read is the station's verdict of the part of that id
    QHash<QString, QString> recorded;
    const QList<QByteArray> records = StationRecords::read(results);
    QVERIFY2(StationRecords::envelopeProblem(records).isEmpty(), qPrintable(StationRecords::envelopeProblem(records)));
    for (const QByteArray& record : StationRecords::ofKind(records, QStringLiteral("part"))) {
        const QJsonObject part = StationRecords::objectOf(record);
        // The record holds the id as text, hence the string key. Should an id come twice, the
        // later record replaces the earlier one.
        recorded.insert(part.value(QStringLiteral("part")).toString(), part.value(QStringLiteral("verdict")).toString());
    }
    // The numbers the PLC reads, in the words of the part record. A code outside 1 to 3 yields an
    // empty string, which matches none of these verdicts.
    const QHash<int, QString> codes{{1, QStringLiteral("OK")}, {2, QStringLiteral("NG")}, {3, QStringLiteral("incomplete")}};
    int answers = 0;
    for (const QByteArray& line : said.split('\n')) {
        if (!line.startsWith("ANSWER "))
            continue;
        // Seven characters are the length of "ANSWER " with its blank. A line such as ANSWER
        // {"id": 12, "verdict": 2} asks for a record of id "12" with the verdict NG. Text that is
        // no JSON object gives id 0 and verdict 0 rather than an error here.
        const QJsonObject answer = QJsonDocument::fromJson(line.mid(7)).object();
        const QString id = QString::number(answer.value(QStringLiteral("id")).toInt());
        QVERIFY2(recorded.contains(id), qPrintable(QStringLiteral("no part record of id %1").arg(id)));
        QCOMPARE(codes.value(answer.value(QStringLiteral("verdict")).toInt()), recorded.value(id));
        ++answers;
    }
    // Without this a script that printed no ANSWER line would pass, as the loop would have
    // compared nothing.
    QVERIFY(answers > 0);
}

// The error is looked for as a part of the error output. Texts that end in a colon and a blank pin
// the option and the quoted value but leave the reason after them open.
void tst_plc::refusesTheAddress_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");
    QTest::newRow("no scheme") << QStringList{QStringLiteral("--plc"), QStringLiteral("127.0.0.1:5020")}
                               << QStringLiteral("--plc \"127.0.0.1:5020\": must be modbus://ADDRESS:PORT");
    QTest::newRow("no address") << QStringList{QStringLiteral("--plc"), QStringLiteral("modbus://:5020")}
                                << QStringLiteral("--plc \"modbus://:5020\": ");
    QTest::newRow("a name") << QStringList{QStringLiteral("--plc"), QStringLiteral("modbus://localhost:5020")}
                            << QStringLiteral("--plc \"modbus://localhost:5020\": ");
    QTest::newRow("deadline without --plc") << QStringList{QStringLiteral("--plc-deadline-ms"), QStringLiteral("100")}
                                            << QStringLiteral("--plc-deadline-ms needs --plc");
    QTest::newRow("a deadline of 0")
        << QStringList{QStringLiteral("--plc"), QStringLiteral("modbus://127.0.0.1:5020"),
                       QStringLiteral("--plc-deadline-ms"), QStringLiteral("0")}
        << QStringLiteral("--plc-deadline-ms \"0\": must be a whole number of 1 to 60000");
    QTest::newRow("an unknown handshake")
        << QStringList{QStringLiteral("--plc"), QStringLiteral("modbus://127.0.0.1:5020"),
                       QStringLiteral("--plc-handshake"), QStringLiteral("pulse")}
        << QStringLiteral("--plc-handshake \"pulse\": must be \"toggle\" or \"strobe\"");
    // The list mixes a good address with a bad one: the message has to quote the whole list and
    // then name the entry at fault.
    QTest::newRow("a client that is no address")
        << QStringList{QStringLiteral("--plc"), QStringLiteral("modbus://127.0.0.1:5020"), QStringLiteral("--plc-allow"),
                       QStringLiteral("10.0.0.5,plc.local")}
        << QStringLiteral("--plc-allow \"10.0.0.5,plc.local\": \"plc.local\" is no IP address");
}

// A --plc it cannot use stops zthost before any camera runs (status 1).
void tst_plc::refusesTheAddress()
{
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    TempWorkDir dir;
    // The virtual camera file that camera.json names is left out on purpose of brevity: the run is
    // to end at its options, before a camera needs it.
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), cameraJson({QStringLiteral("cam")})));
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM), QStringList{QStringLiteral("--workdir"), dir.path()} + options);
    QVERIFY2(host.finished(30000, 1), host.what().constData());
    QVERIFY2(host.err().contains(error), host.what().constData());
}

// A port another program has: zthost says so and stops before any camera
// runs (status 1).
void tst_plc::refusesAnAddressInUse()
{
    // Listening without a port number lets the system pick a free one. The socket stays open until
    // the function returns, so the port is taken for the whole run of zthost.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost));
    TempWorkDir dir;
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), cameraJson({QStringLiteral("cam")})));
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM),
                     {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--plc"),
                      QStringLiteral("modbus://127.0.0.1:%1").arg(other.serverPort())});
    QVERIFY2(host.finished(30000, 1), host.what().constData());
    QVERIFY2(host.err().contains(QStringLiteral("--plc: cannot listen on modbus://127.0.0.1:%1: ").arg(other.serverPort())),
             host.what().constData());
    // The exit status alone would not show whether the cameras had run before the stop; the
    // missing state line does.
    QVERIFY2(!host.out().contains(QStringLiteral("state Running")), host.what().constData());
}

// A core application is enough, as the test has no window of its own. The .moc include below is
// needed because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_plc)
#include "tst_plc.moc"
