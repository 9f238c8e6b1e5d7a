// zthost and ztviewer as stations of the line and ztline as its view, run as processes
// against a real Mosquitto, and judged by what the line gets: every result
// once and in order, retained states and status, the last will of a killed
// station, a broker restart survived with counts that add up, commands carried
// out or answered, credentials honoured.
#include "HostProcess.h"
#include "LineFixture.h"
#include "StationRecords.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <memory>

#include <signal.h>

namespace {

// A zthost station of the line.
class Station : public HostProcess
{
public:
    // The fixture's arguments come first and the test's own follow, so a test names just what
    // differs from the common station. Tests construct a Station and then wait on it; there is no
    // separate start call.
    Station(const LineFixture& line, const QString& name, const QStringList& extra)
        : HostProcess(QStringLiteral(ZTHOST_PROGRAM), line.stationArguments(name) + extra)
    {
    }
};

// Station s1, taking commands, once its camera top runs; null when that did
// not happen within a minute.
std::unique_ptr<Station> commandedStation(LineFixture& line)
{
    // The run length of 100 s exceeds the 60 s allowed below for the camera to come up, so the
    // station does not end on its own while the wait is still on.
    auto station = std::make_unique<Station>(
        line, QStringLiteral("s1"),
        QStringList{QStringLiteral("--seconds"), QStringLiteral("100"), QStringLiteral("--mqtt-commands")});
    // qWaitFor keeps the event loop turning between tries, which a plain sleep would not. Until a
    // state has come in, the missing value reads as an empty string and simply does not match.
    const bool running = QTest::qWaitFor(
        [&] {
            return line.watcher().lastJson("zt/s1/top/state").value(QStringLiteral("state")).toString()
                   == QLatin1String("Running");
        },
        60000);
    // On failure the local unique_ptr goes out of scope and takes the station with it, so the
    // caller gets null and no half-started process. Callers must check the pointer before using
    // it.
    return running ? std::move(station) : nullptr;
}

// Every station record the watcher got, each payload but the plain status;
// what their schemas find wrong with them, empty when nothing.
QString schemaProblemsOf(MqttSubscriber& watcher)
{
    QList<QByteArray> records;
    for (const MqttSubscriber::Message& message : watcher.messages()) {
        // A status is the bare word online or offline, not JSON, and a cmd payload is what the
        // test itself sent and the watcher's wildcard picked up. Neither is a station record, so
        // both would fail the schemas for no reason.
        if (message.topic.startsWith("zt/") && !message.topic.endsWith("/status") && !message.topic.endsWith("/cmd"))
            records.append(message.payload);
    }
    // Silence counts as a problem. Without this, a watcher that received nothing would pass the
    // schema check with no record looked at.
    if (records.isEmpty())
        return QStringLiteral("no station record came");
    return StationRecords::schemaProblems(records);
}

} // namespace

// Qt Test runs the private slots as test functions, and a slot ending in _data fills the rows for
// the one of the same name. Each test builds its own broker, either directly or inside a
// LineFixture, so no retained message or session carries over from one to the next. A new test
// must keep to that.
class tst_line : public QObject
{
    Q_OBJECT

private slots:
    void publishesEveryResultOnceInOrder();
    void publishesLostTriggersApart();
    void publishesEveryPartOnceInOrder();
    void leavesItsLastWillWhenKilled();
    void survivesABrokerRestart_data();
    void survivesABrokerRestart();
    void takesCommands();
    void switchesRecipes();
    void boundsATriggerBurst();
    void refusesCommandsWhenOff();
    void logsInWithAPasswordFile();
    void ztlineShowsTheLine();
    void viewerIsAStationToo();
    void stationsThatNeverReachTheBroker_data();
    void stationsThatNeverReachTheBroker();
};

// Takes the results file as the truth and holds the line against it: first the result payloads per
// camera, then the station's own summary, then the last stats, and finally what a late subscriber
// is told. The station must have finished before the file is read, or the two sides would be
// compared while still growing.
void tst_line::publishesEveryResultOnceInOrder()
{
    LineFixture line;
    QVERIFY2(line.start(), qPrintable(line.error()));
    const QString results = line.dir().path() + QStringLiteral("/results.jsonl");

    Station station(line, QStringLiteral("s1"),
                    {QStringLiteral("--seconds"), QStringLiteral("3"), QStringLiteral("--results"), results});
    QVERIFY2(station.finished(), station.what().constData());

    // Each camera's results as the file has them, byte for byte, in the same
    // order, each once.
    const QList<QByteArray> all = StationRecords::read(results);
    // The problem functions return text that is empty when all is well, so the same string serves
    // as condition and as failure message.
    QVERIFY2(StationRecords::envelopeProblem(all).isEmpty(), qPrintable(StationRecords::envelopeProblem(all)));
    const QString fileProblems = StationRecords::schemaProblems(all);
    QVERIFY2(fileProblems.isEmpty(), qPrintable(fileProblems));
    const QList<QByteArray> recorded = StationRecords::ofKind(all, QStringLiteral("result"));
    // A floor for a run of 3 s, so that the comparisons below cannot succeed on a nearly empty
    // file.
    QVERIFY(recorded.size() > 20);
    for (const QByteArray& camera : {QByteArray("top"), QByteArray("side")}) {
        // The file mixes both cameras, while the line has a topic per camera. Filtering by camera
        // keeps the file's order within that camera, which is the order its topic has to show.
        const QList<QByteArray> expected = StationRecords::ofKind(recorded, QStringLiteral("result"), camera);
        QVERIFY(!expected.isEmpty());
        const QByteArray topic = "zt/s1/" + camera + "/result";
        // Messages still arrive after the station has exited, so the count is waited for first.
        // The lists are then compared once, as whole byte arrays, which catches a changed, swapped
        // or repeated record that a count alone would miss.
        QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads(topic).size(), expected.size(), 10000);
        QCOMPARE(line.watcher().payloads(topic), expected);
    }
    // The three numbers are the results published, those still waiting at the end and those
    // dropped. With an unbroken connection 200 recorded results must read 200, 0, 0.
    QCOMPARE(station.mqttSummary(), (QList<qint64>{recorded.size(), 0, 0}));

    // counts once a second; the last at the stop, as the summary has them
    QVERIFY(line.watcher().payloads("zt/s1/top/stats").size() >= 2);
    // Sums both cameras' last counts, to be held against the file after the loop.
    qint64 counted = 0;
    for (const QByteArray& camera : {QByteArray("top"), QByteArray("side")}) {
        const QJsonObject stats = line.watcher().lastJson("zt/s1/" + camera + "/stats");
        counted += qint64(stats.value(QStringLiteral("results")).toDouble());
        // every stage of every result of the last minute, the run's
        const QJsonObject stages = stats.value(QStringLiteral("latency_ms")).toObject();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical, not in the
        // order a result passes the stages. A new stage has to be added here at its sorted place.
        QCOMPARE(stages.keys(), (QStringList{QStringLiteral("algorithm"), QStringLiteral("assembly"),
                                             QStringLiteral("delivery"), QStringLiteral("queue"),
                                             QStringLiteral("total")}));
        for (const QString& stage : stages.keys()) {
            const QJsonObject f = stages.value(stage).toObject();
            // Holds because the 3 s run lies wholly within the one-minute window. With a run
            // longer than a minute the stages would cover fewer results than the total, and this
            // comparison would no longer fit.
            QCOMPARE(f.value(QStringLiteral("count")).toDouble(), stats.value(QStringLiteral("results")).toDouble());
            // Checks the order p50, p99, max and no absolute times, which would depend on the
            // machine running the test.
            QVERIFY2(f.value(QStringLiteral("p50")).toDouble() <= f.value(QStringLiteral("p99")).toDouble()
                         && f.value(QStringLiteral("p99")).toDouble() <= f.value(QStringLiteral("max")).toDouble(),
                     qPrintable(stage));
        }
    }
    // If top counted 120 and side 80, the file must hold 200 results. This ties the stats to the
    // records, not merely to the summary.
    QCOMPARE(counted, qint64(recorded.size()));
    const QString lineProblems = schemaProblemsOf(line.watcher());
    QVERIFY2(lineProblems.isEmpty(), qPrintable(lineProblems));

    // A line client that comes later learns the states and that s1 has gone.
    MqttSubscriber late(line.broker(), {QStringLiteral("zt/#")});
    // This client subscribes after the station has ended, so what it gets under zt/ comes out of
    // the broker's store.
    QVERIFY2(late.start(), qPrintable(late.error()));
    QTRY_COMPARE_WITH_TIMEOUT(late.payloads("zt/s1/status"), QList<QByteArray>{"offline"}, 10000);
    // The broker keeps one retained message per topic, so however many states the run went
    // through, just the last is handed out.
    QTRY_COMPARE_WITH_TIMEOUT(late.payloads("zt/s1/top/state").size(), 1, 10000);
    QVERIFY(late.lastJson("zt/s1/top/state").value(QStringLiteral("state")).isString());
    for (const MqttSubscriber::Message& message : late.messages()) {
        // The broker sets the retained flag on a stored message given to a new subscription and
        // clears it on one passed on live. A message without it here would mean that something was
        // still publishing.
        if (message.topic.startsWith("zt/"))
            QVERIFY2(message.retained, message.topic.constData());
    }
    // and while it ran, the cameras were Running
    bool running = false;
    // The watcher's whole history is searched, since the last state dates from the end of the run
    // and need not be Running.
    for (const QByteArray& payload : line.watcher().payloads("zt/s1/top/state"))
        running |= QJsonDocument::fromJson(payload).object().value(QStringLiteral("state")).toString()
                   == QLatin1String("Running");
    QVERIFY(running);
}

// A camera that drops a fifth of its images: each lost trigger goes out on
// <camera>/lost as the results file has it, never on <camera>/result, and
// the stats count them.
void tst_line::publishesLostTriggersApart()
{
    // The fixture's camera setup is replaced by a single camera, eye. Both files have to be
    // written before the Station is constructed, because the process reads its configuration from
    // that directory.
    LineFixture line;
    QVERIFY2(line.start(), qPrintable(line.error()));
    QVERIFY(line.dir().writeFile(QStringLiteral("config/camera.json"),
                                 R"({"devices": {"eye": {"id": 1, "type": 100, "width": 64, "height": 48,
                                                         "format": "GRAY8", "camera_file": "config/eye.json"}}})"));
    QVERIFY(line.dir().writeFile(QStringLiteral("config/eye.json"),
                                 R"({"trigger": {"photo_eye": {"rate": 100, "seed": 4, "drop": 0.2}}})"));
    const QString results = line.dir().path() + QStringLiteral("/results.jsonl");
    Station station(line, QStringLiteral("s1"),
                    {QStringLiteral("--seconds"), QStringLiteral("2"), QStringLiteral("--results"), results});
    QVERIFY2(station.finished(), station.what().constData());

    const QList<QByteArray> all = StationRecords::read(results);
    const QList<QByteArray> lost = StationRecords::ofKind(all, QStringLiteral("lost"));
    const QList<QByteArray> verdicts = StationRecords::ofKind(all, QStringLiteral("result"));
    // The file may hold exactly one record that is neither a result nor a lost trigger. With 40
    // lost and 150 results it has 191 records; any further kind written to the file would break
    // the sum.
    QCOMPARE(lost.size() + verdicts.size() + 1, all.size());
    // Without at least one lost trigger the comparison below would match two empty lists.
    QVERIFY(!lost.isEmpty());
    // Whole lists are compared, order included. As both topics must equal their own part of the
    // file, a lost trigger that also went out as a result would fail one of the two.
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads("zt/s1/eye/lost"), lost, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads("zt/s1/eye/result"), verdicts, 10000);
    const QJsonObject stats = line.watcher().lastJson("zt/s1/eye/stats");
    // The last stats must agree with the file for both counters. A lost trigger counted as a
    // result as well would make the second comparison fail.
    QCOMPARE(qint64(stats.value(QStringLiteral("lost_triggers")).toDouble()), qint64(lost.size()));
    QCOMPARE(qint64(stats.value(QStringLiteral("results")).toDouble()), qint64(verdicts.size()));
    const QString problems = schemaProblemsOf(line.watcher());
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// A part of one camera, so that every image makes one: the line gets each
// part's record as the results file has it, byte for byte, each once.
void tst_line::publishesEveryPartOnceInOrder()
{
    LineFixture line;
    QVERIFY2(line.start(), qPrintable(line.error()));
    const QString results = line.dir().path() + QStringLiteral("/results.jsonl");
    const QString parts = line.dir().path() + QStringLiteral("/parts.json");
    // Written before the station starts, which gets the path through --parts. The name lid comes
    // back in the part records and is checked at the end.
    QVERIFY(line.dir().writeFile(QStringLiteral("parts.json"),
                                 R"({"parts": {"name": "lid", "cameras": ["top"], "match": "frame_id"}})"));

    Station station(line, QStringLiteral("s1"),
                    {QStringLiteral("--seconds"), QStringLiteral("2"), QStringLiteral("--results"), results,
                     QStringLiteral("--parts"), parts});
    QVERIFY2(station.finished(), station.what().constData());
    const QList<QByteArray> expected = StationRecords::ofKind(StationRecords::read(results), QStringLiteral("part"));
    // Guards the list comparison and the call to first() below, which needs a list that is not
    // empty.
    QVERIFY2(expected.size() >= 5, station.what().constData());
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads("zt/s1/part").size(), expected.size(), 10000);
    QCOMPARE(line.watcher().payloads("zt/s1/part"), expected);
    // The name in the record must be the one from the parts file, which shows that this definition
    // was the one in use.
    QCOMPARE(StationRecords::objectOf(expected.first()).value("name").toString(), QStringLiteral("lid"));
    const QString problems = schemaProblemsOf(line.watcher());
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// SIGKILL cannot be caught, so the station has no chance to say goodbye; the offline on its status
// topic can only come from the broker, which publishes the will left with it at connecting. The
// test then looks at the same end through a late subscriber and through ztline.
void tst_line::leavesItsLastWillWhenKilled()
{
    // The watcher is limited to the status topics, and a second subscriber follows the states. The
    // status list can so be compared as a whole.
    LineFixture line({QStringLiteral("zt/+/status")});
    QVERIFY2(line.start(), qPrintable(line.error()));

    Station station(line, QStringLiteral("doomed"), {QStringLiteral("--seconds"), QStringLiteral("100")});
    // Exactly one online is expected. An offline or a second online in the list would mean that
    // the connection had already broken once.
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads("zt/doomed/status"), QList<QByteArray>{"online"}, 60000);
    // its cameras running, as the line was told
    MqttSubscriber states(line.broker(), {QStringLiteral("zt/doomed/#")});
    QVERIFY2(states.start(), qPrintable(states.error()));
    // Last known state of a camera, empty while none has come.
    const auto stateOf = [&](const char* camera) {
        return states.lastJson(QByteArray("zt/doomed/") + camera + "/state").value(QStringLiteral("state")).toString();
    };
    // Both cameras must have reported Running before the kill. The retained states are frozen at
    // that moment, and the ztline check at the end expects Running as the last thing seen.
    QTRY_VERIFY_WITH_TIMEOUT(stateOf("top") == QLatin1String("Running") && stateOf("side") == QLatin1String("Running"),
                             60000);
    // A gentler signal could let the station shut down in order and publish offline itself, and
    // the will would go untested.
    QVERIFY(station.signal(SIGKILL));
    // Compares the full sequence, so a second online or a repeated offline fails too.
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads("zt/doomed/status"), (QList<QByteArray>{"online", "offline"}), 10000);

    // What a line client coming later learns: the station's retained record
    // of the run its retained states belong to, and that it is gone, so the
    // states are the last it was seen in, never that its cameras run.
    MqttSubscriber late(line.broker(), {QStringLiteral("zt/doomed/#")});
    QVERIFY2(late.start(), qPrintable(late.error()));
    // The wait covers both messages, since they arrive one after the other and the checks below
    // read both.
    QTRY_VERIFY_WITH_TIMEOUT(late.lastJson("zt/doomed/station").contains(QStringLiteral("run"))
                                 && !late.lastJson("zt/doomed/top/state").isEmpty(),
                             10000);
    // The online from before was replaced in the broker's store, so a late client sees offline
    // alone.
    QCOMPARE(late.payloads("zt/doomed/status"), QList<QByteArray>{"offline"});
    const QJsonObject record = late.lastJson("zt/doomed/station");
    QCOMPARE(record.value(QStringLiteral("kind")).toString(), QStringLiteral("station"));
    // The station record opens the run: its number is 1, and it stays retained while later records
    // count on from there.
    QCOMPARE(record.value(QStringLiteral("seq")).toInt(), 1);
    // The cameras are listed by name in sorted order, so side stands before top.
    QCOMPARE(record.value(QStringLiteral("cameras")).toArray(), (QJsonArray{"side", "top"}));
    // The shared run value is how a reader can tell that a retained state belongs to this run and
    // was not left over from an earlier one.
    QCOMPARE(late.lastJson("zt/doomed/top/state").value(QStringLiteral("run")), record.value(QStringLiteral("run")));
    const QString problems = schemaProblemsOf(late);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));

    QProcess ztline;
    ztline.start(QStringLiteral(ZTLINE_PROGRAM), {QStringLiteral("--mqtt"), line.broker().url(), QStringLiteral("--seconds"),
                                                  QStringLiteral("1")});
    QVERIFY(ztline.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(ztline.readAllStandardOutput());
    // Limits the match to the closing summary. Anything ztline printed before its heading is left
    // out, but the full output goes into the failure message.
    const QString summary = out.mid(out.indexOf(QStringLiteral("Summary after")));
    for (const char* camera : {"top", "side"}) {
        // The multiline option lets ^ match at the start of each row instead of just at the start
        // of the text. The time is checked for its form alone, as the test does not know the
        // second in which the state was made.
        QVERIFY2(QRegularExpression(QStringLiteral("^doomed\\s+%1\\s+offline\\s+offline \\(last seen: Running, "
                                                   "\\d\\d:\\d\\d:\\d\\d\\)")
                                        .arg(QLatin1String(camera)),
                                    QRegularExpression::MultilineOption)
                     .match(summary)
                     .hasMatch(),
                 qPrintable(out));
    }
}

void tst_line::survivesABrokerRestart_data()
{
    QTest::addColumn<int>("queue");
    // Both rows run the same outage; the value goes to --mqtt-queue. The test tells the rows apart
    // by whether the queue is above 1000, so a new row has to fall clearly on one side of that.
    QTest::newRow("queue holds the outage") << 10000;
    QTest::newRow("queue smaller than the outage") << 5;
}

// Stops the broker in the middle of a run and brings it back before the run ends. What the station
// says it published, what it recorded in its file and what the watcher received must then agree,
// with losses allowed just when the queue is too small, and then counted.
void tst_line::survivesABrokerRestart()
{
    QFETCH(int, queue);
    MosquittoBroker::Options options;
    options.persistent = true; // the watcher's session outlives the restart
    // The fixed client name belongs to the persistent session: a broker finds a stored session by
    // client id, so a watcher reconnecting under another name would miss what was kept for it.
    LineFixture line({QStringLiteral("zt/+/+/result")}, options, QStringLiteral("tst-line-watcher"));
    QVERIFY2(line.start(), qPrintable(line.error()));
    const QString results = line.dir().path() + QStringLiteral("/results.jsonl");

    // The 7 s have to hold the first results, the outage of more than 2 s and the reconnect. A
    // shorter run could end with the broker still away, and the counts below would not fit.
    Station station(line, QStringLiteral("s1"),
                    {QStringLiteral("--seconds"), QStringLiteral("7"), QStringLiteral("--results"), results,
                     QStringLiteral("--mqtt-queue"), QString::number(queue)});
    // The connection must be working and carrying results before it is cut; otherwise this would
    // test a late first connection and not a restart.
    QTRY_VERIFY_WITH_TIMEOUT(line.watcher().payloads("zt/s1/top/result").size() > 5, 60000);
    line.broker().stop();
    // The station has to have noticed the loss before the 2 s begin, so that the whole pause falls
    // into its outage.
    QTRY_VERIFY_WITH_TIMEOUT(station.out().contains(QStringLiteral("mqtt DOWN")), 10000);
    // the outage: results pile up meanwhile
    QTest::qWait(2000);
    // The running station knows just the address it was given, so the broker has to come back
    // there.
    QVERIFY2(line.broker().start(), qPrintable(line.broker().error()));
    QVERIFY2(station.finished(), station.what().constData());

    // inspection went on: results all along, and the counts add up
    const QList<QByteArray> recorded = StationRecords::ofKind(StationRecords::read(results), QStringLiteral("result"));
    const QList<qint64> counts = station.mqttSummary();
    QVERIFY2(counts.size() == 3, station.what().constData());
    // Published and dropped together make up the recorded results. For instance 400 recorded with
    // 90 dropped leaves 310 published; a result missing from both counts would show here.
    QCOMPARE(counts.at(0) + counts.at(2), qint64(recorded.size()));
    // Nothing may still be waiting at the exit: what the queue held was delivered before the
    // station ended.
    QCOMPARE(counts.at(1), qint64(0));
    // Two connections, the first and the one after the restart. More would mean that the
    // connection had flapped.
    QVERIFY2(station.out().count(QStringLiteral("mqtt: connected to")) == 2, station.what().constData());
    QVERIFY(station.out().contains(QStringLiteral("mqtt: lost the connection")));

    // The watcher gets what was published: every result when the queue held
    // the outage, each at least once (QoS 1 may repeat one the broker took
    // just before it went), and the newest when it did not.
    QSet<QByteArray> expected;
    // Whole payloads serve as the identity of a result. A set folds repeats together, which is
    // what delivery at least once calls for; the order is not judged in this test.
    for (const QByteArray& record : recorded)
        expected.insert(record);
    QSet<QByteArray> received;
    // The macro evaluates its expression again on each try, and the lambda is called on the spot,
    // so the set is rebuilt from the messages present at that moment.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            received.clear();
            for (const MqttSubscriber::Message& message : line.watcher().messages()) {
                if (message.topic.endsWith("/result"))
                    received.insert(message.payload);
            }
            // At least as many is enough to end the wait. The exact comparison follows, so a
            // surplus fails at once with both numbers shown and does not run into the timeout.
            return qint64(received.size()) >= counts.at(0);
        }(),
        15000);
    QCOMPARE(qint64(received.size()), counts.at(0));
    // Nothing may arrive that the file does not have. The set is copied because subtract changes
    // the object it is called on.
    QVERIFY(QSet<QByteArray>(received).subtract(expected).isEmpty());
    if (queue > 1000) {
        QCOMPARE(counts.at(2), qint64(0));
    } else {
        // With room for 5 results the outage must have cost some. If nothing was dropped, the
        // outage was too short to test the limit.
        QVERIFY2(counts.at(2) > 0, station.what().constData());
    }
    // the newest always get through
    QVERIFY(received.contains(recorded.last()));
    // The records are checked from the file here, as the watcher is subscribed to results alone.
    const QString problems = StationRecords::schemaProblems(StationRecords::read(results));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// Goes through three stages on one running station: commands without an id, judged by the camera's
// state; commands with an id, judged by the replies; and commands that must be refused, judged by
// the error topic. Each stage relies on the one before having left the camera Running.
void tst_line::takesCommands()
{
    LineFixture line;
    QVERIFY2(line.start(), qPrintable(line.error()));
    const std::unique_ptr<Station> station = commandedStation(line);
    QVERIFY2(station, "camera top of station s1 did not reach Running");
    const QByteArray state = "zt/s1/top/state";
    auto lastState = [&] { return line.watcher().lastJson(state); };
    QString error;

    // The false means that the message is not retained. A retained command would stay in the
    // broker and be handed to a station again whenever it subscribed.
    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", R"({"cmd": "stop"})", false, &error), qPrintable(error));
    // The state names the command it answers. Waiting for that name, and not for a state, makes
    // sure that the checks below look at the answer.
    QTRY_COMPARE_WITH_TIMEOUT(lastState().value(QStringLiteral("command")).toString(), QStringLiteral("stop"), 20000);
    QVERIFY(lastState().value(QStringLiteral("ok")).toBool());
    // Which state a stopped camera rests in is left open; it just must not be Running.
    QVERIFY(lastState().value(QStringLiteral("state")).toString() != QLatin1String("Running"));
    // the other camera is not touched
    QCOMPARE(line.watcher().lastJson("zt/s1/side/state").value(QStringLiteral("state")).toString(), QStringLiteral("Running"));

    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", R"({"cmd": "start"})", false, &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(lastState().value(QStringLiteral("command")).toString(), QStringLiteral("start"), 20000);
    QCOMPARE(lastState().value(QStringLiteral("state")).toString(), QStringLiteral("Running"));

    // Sets two values at once. The gain of 2 is read back further down, after another command has
    // changed the exposure alone.
    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", R"({"set": {"exposure": 2000, "gain": 2}})", false, &error),
             qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(lastState().value(QStringLiteral("command")).toString(), QStringLiteral("set"), 20000);

    // Each command answered on <camera>/reply with the id it came with, in
    // the order they were given, and what the camera took or has.
    const QByteArray replies = "zt/s1/top/reply";
    // Replies that came before this point are skipped by count, so the stage does not depend on
    // whether commands without an id are answered here.
    const int before = line.watcher().payloads(replies).size();
    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", R"({"cmd": "stop", "id": "c-1"})", false, &error),
             qPrintable(error));
    // The id is a number on purpose, where the others are strings; both forms have to come back as
    // they were sent.
    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", R"({"set": {"exposure": 1500}, "id": 2})", false, &error),
             qPrintable(error));
    // Sent after the set without waiting for its reply, so it reads the new exposure only if the
    // commands are carried out in turn.
    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", R"({"get": ["exposure", "gain"], "id": "c-3"})",
                                     false, &error),
             qPrintable(error));
    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", R"({"cmd": "start", "id": "c-4"})", false, &error),
             qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads(replies).size(), before + 4, 20000);
    // Replies are looked up by id, with a number turned into text, so the id 2 is found under "2".
    QHash<QString, QJsonObject> byId;
    for (const QByteArray& payload : line.watcher().payloads(replies).mid(before)) {
        const QJsonObject reply = QJsonDocument::fromJson(payload).object();
        QCOMPARE(reply.value(QStringLiteral("kind")).toString(), QStringLiteral("reply"));
        QCOMPARE(reply.value(QStringLiteral("camera")).toString(), QStringLiteral("top"));
        QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), payload.constData());
        byId.insert(reply.value(QStringLiteral("id")).isString() ? reply.value(QStringLiteral("id")).toString()
                                                                 : QString::number(reply.value(QStringLiteral("id")).toInt()),
                    reply);
    }
    // A repeated id would overwrite its predecessor in the hash and leave fewer than four entries.
    QCOMPARE(byId.size(), 4);
    QCOMPARE(byId.value("c-1").value("command").toString(), QStringLiteral("stop"));
    QVERIFY(byId.value("c-1").value("state").toString() != QLatin1String("Running"));
    QCOMPARE(byId.value("2").value("command").toString(), QStringLiteral("set"));
    // Compares the JSON value and not its text, so an id that came back as the string "2" would
    // fail.
    QCOMPARE(byId.value("2").value("id"), QJsonValue(2));
    const QJsonObject taken = byId.value("2").value("values").toObject();
    // The reply to a set lists the one value it changed and leaves out the gain.
    QCOMPARE(taken.keys(), QStringList{QStringLiteral("exposure")});
    // what get reads back is what set said the camera took, and the gain set before
    const QJsonObject read = byId.value("c-3").value("values").toObject();
    // Compared with what the set reported as taken and not with the 1500 asked for, so a camera
    // that rounds the value would still pass.
    QCOMPARE(read.value("exposure"), taken.value("exposure"));
    // The default of -1 keeps a missing gain apart from any value that was set.
    QCOMPARE(read.value("gain").toInt(-1), 2);
    QCOMPARE(byId.value("c-4").value("command").toString(), QStringLiteral("start"));
    QCOMPARE(byId.value("c-4").value("state").toString(), QStringLiteral("Running"));

    // refused, answered on the station's error topic, nothing changed
    const int states = line.watcher().payloads(state).size();
    // One is good JSON with an unknown command, the other no JSON at all, though its text is the
    // name of a real command.
    for (const QByteArray& bad : {QByteArray(R"({"cmd": "explode", "id": "e-1"})"), QByteArray("stop")}) {
        QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", bad, false, &error), qPrintable(error));
    }
    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/nosuch/cmd", R"({"cmd": "stop"})", false, &error), qPrintable(error));
    // Waiting for all three refusals first also gives the camera time to react wrongly, before the
    // states are counted again below.
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads("zt/s1/error").size(), 3, 20000);
    const QList<QByteArray> errors = line.watcher().payloads("zt/s1/error");
    QCOMPARE(QJsonDocument::fromJson(errors.at(0)).object().value(QStringLiteral("error")).toString(),
             QStringLiteral("unknown cmd \"explode\""));
    QCOMPARE(QJsonDocument::fromJson(errors.at(0)).object().value(QStringLiteral("topic")).toString(),
             QStringLiteral("zt/s1/top/cmd"));
    QCOMPARE(QJsonDocument::fromJson(errors.at(0)).object().value(QStringLiteral("id")).toString(), QStringLiteral("e-1"));
    // The second payload was no JSON, so there was no id to give back, and the field is absent,
    // not empty.
    QVERIFY(!QJsonDocument::fromJson(errors.at(1)).object().contains(QStringLiteral("id")));
    QVERIFY2(StationRecords::envelopeProblem(errors).isEmpty(), qPrintable(StationRecords::envelopeProblem(errors)));
    for (const QByteArray& refusal : errors)
        QCOMPARE(StationRecords::kindOf(refusal), QStringLiteral("error"));
    QVERIFY(QJsonDocument::fromJson(errors.at(1)).object().value(QStringLiteral("error")).toString().startsWith(
        QStringLiteral("not JSON")));
    // The third went to a camera that does not exist and was still answered: the station listens
    // beyond the topics of its own cameras.
    QCOMPARE(QJsonDocument::fromJson(errors.at(2)).object().value(QStringLiteral("error")).toString(),
             QStringLiteral("station s1 has no camera \"nosuch\""));
    // Refusals go to the error topic alone. The camera's retained state must not be published
    // again because of them.
    QCOMPARE(line.watcher().payloads(state).size(), states);
    QCOMPARE(lastState().value(QStringLiteral("state")).toString(), QStringLiteral("Running"));
    const QString problems = schemaProblemsOf(line.watcher());
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// A recipe switch on the station's own command topic: answered on its
// retained recipe topic, the results after it name the recipe, and one that
// cannot be read is refused with the reason, the one in force staying.
void tst_line::switchesRecipes()
{
    LineFixture line;
    QVERIFY2(line.start(), qPrintable(line.error()));
    // The recipe is a directory named after it, with a recipe.json that points to a settings file
    // beside it. It is written before the station starts.
    QVERIFY(line.dir().writeFile(QStringLiteral("config/recipes/B/recipe.json"),
                                 R"({"cameras": {"top": {"settings": "top.json"}}})"));
    QVERIFY(line.dir().writeFile(QStringLiteral("config/recipes/B/top.json"), R"({"max_defects": 0})"));
    const std::unique_ptr<Station> station = commandedStation(line);
    QVERIFY2(station, "camera top of station s1 did not reach Running");
    const QByteArray recipeTopic = "zt/s1/recipe";
    auto recipe = [&] { return line.watcher().lastJson(recipeTopic); };
    // none in force at the start
    QTRY_VERIFY_WITH_TIMEOUT(recipe().contains(QStringLiteral("recipe")), 20000);
    QCOMPARE(recipe().value(QStringLiteral("recipe")).toString(), QString());
    QString error;

    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/cmd", R"({"recipe": "B"})", false, &error), qPrintable(error));
    // The field asked holds the request and recipe holds what is in force. They are equal after a
    // successful switch and differ after a refusal, so asked is the one to wait for.
    QTRY_COMPARE_WITH_TIMEOUT(recipe().value(QStringLiteral("asked")).toString(), QStringLiteral("B"), 20000);
    QVERIFY(recipe().value(QStringLiteral("ok")).toBool());
    QCOMPARE(recipe().value(QStringLiteral("recipe")).toString(), QStringLiteral("B"));
    const QString hash = recipe().value(QStringLiteral("hash")).toString();
    QCOMPARE(hash.size(), 64);
    // Digs the recipe out of the latest result of top, where it lies nested inside the result
    // object.
    const auto resultRecipe = [&] {
        return line.watcher().lastJson("zt/s1/top/result").value(QStringLiteral("result")).toObject().value(
            QStringLiteral("recipe")).toObject();
    };
    // Results already under way may still carry the earlier recipe, so the change is waited for
    // and not expected of the next one.
    QTRY_COMPARE_WITH_TIMEOUT(resultRecipe().value(QStringLiteral("name")).toString(), QStringLiteral("B"), 20000);
    // The same hash on the recipe topic and in the results ties each result to the exact content
    // that was switched to.
    QCOMPARE(resultRecipe().value(QStringLiteral("hash")).toString(), hash);

    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/cmd", R"({"recipe": "nosuch"})", false, &error),
             qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(recipe().value(QStringLiteral("asked")).toString(), QStringLiteral("nosuch"), 20000);
    QVERIFY(!recipe().value(QStringLiteral("ok")).toBool());
    // The name asked for becomes part of the path, and the message gives the file that was looked
    // for.
    QCOMPARE(recipe().value(QStringLiteral("error")).toString(),
             QStringLiteral("./config/recipes/nosuch/recipe.json: does not exist"));
    // After the refusal asked reads nosuch while recipe still reads B.
    QCOMPARE(recipe().value(QStringLiteral("recipe")).toString(), QStringLiteral("B"));

    // a camera's topic takes no recipe
    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", R"({"recipe": "B"})", false, &error),
             qPrintable(error));
    // The refusal lands on the error topic. It is the first one there, as the unknown recipe above
    // was answered on the recipe topic.
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads("zt/s1/error").size(), 1, 20000);
    const QString problems = schemaProblemsOf(line.watcher());
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// A burst of triggers, then a stop: the triggers beyond the station's 64
// waiting commands are refused and answered, the stop drops the ones still
// waiting, and the stop is carried out.
void tst_line::boundsATriggerBurst()
{
    LineFixture line;
    QVERIFY2(line.start(), qPrintable(line.error()));
    const std::unique_ptr<Station> station = commandedStation(line);
    QVERIFY2(station, "camera top of station s1 did not reach Running");

    // far more than are handed on while they arrive, one every 50 ms
    const int triggers = 300;
    QList<QByteArray> burst;
    for (int i = 0; i < triggers; ++i)
        burst.append(R"({"cmd": "trigger"})");
    // The stop goes last in the same burst, so it arrives while triggers are still waiting.
    burst.append(R"({"cmd": "stop"})");
    QString error;
    // The whole burst is handed over in one call, so that the triggers come in faster than they
    // can be passed on.
    QVERIFY2(MqttSubscriber::publishAll(line.broker(), "zt/s1/top/cmd", burst, &error), qPrintable(error));
    // answered after the triggers handed on before it, not behind the others
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().lastJson("zt/s1/top/state").value(QStringLiteral("command")).toString(),
                              QStringLiteral("stop"), 30000);
    QVERIFY(line.watcher().lastJson("zt/s1/top/state").value(QStringLiteral("ok")).toBool());

    const QString out = station->out();
    // Each trigger is logged on arrival, including those refused afterwards, so the count shows
    // that the whole burst reached the station.
    QCOMPARE(out.count(QStringLiteral("mqtt: command trigger for top")), triggers);
    // Counts one line per refused trigger. The dropped ones are reported together in a single
    // line, whose number is read from the text below.
    const int refused = out.count(QStringLiteral("mqtt: top has 64 commands waiting; trigger refused"));
    const QRegularExpressionMatch dropped =
        QRegularExpression(QStringLiteral("mqtt: (\\d+) waiting triggers of top dropped: a stop came")).match(out);
    QVERIFY2(refused > 0, station->what().constData());
    QVERIFY2(dropped.hasMatch(), station->what().constData());
    // What is left over was handed on to the camera. With 220 refused and 60 dropped, 20 were; a
    // sum above 300 would mean that a trigger was counted twice.
    QVERIFY2(refused + dropped.captured(1).toInt() <= triggers, station->what().constData());
}

// The station is started without --mqtt-commands. It has to answer a command with a refusal and
// leave the camera as it was, which is shown by a state count that stays the same and an image
// count that goes on rising.
void tst_line::refusesCommandsWhenOff()
{
    LineFixture line;
    QVERIFY2(line.start(), qPrintable(line.error()));
    Station station(line, QStringLiteral("s1"), {QStringLiteral("--seconds"), QStringLiteral("100")});
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().lastJson("zt/s1/top/state").value(QStringLiteral("state")).toString(),
                              QStringLiteral("Running"), 60000);
    // Noted before the command is sent, so that any state it might cause is counted as new.
    const int states = line.watcher().payloads("zt/s1/top/state").size();
    QString error;
    QVERIFY2(MqttSubscriber::publish(line.broker(), "zt/s1/top/cmd", R"({"cmd": "stop"})", false, &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(line.watcher().payloads("zt/s1/error").size(), 1, 20000);
    QVERIFY(QJsonDocument::fromJson(line.watcher().payloads("zt/s1/error").first())
                .object()
                .value(QStringLiteral("error"))
                .toString()
                .startsWith(QStringLiteral("commands are off on station s1")));
    // still running: a stop would have shown in a later state and in the counts
    const qint64 before = qint64(line.watcher().lastJson("zt/s1/top/stats").value(QStringLiteral("images")).toDouble());
    // Waiting for more than 30 further images takes the test well past the moment of the refusal.
    // A camera stopped late would fall short of that and run into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(
        qint64(line.watcher().lastJson("zt/s1/top/stats").value(QStringLiteral("images")).toDouble()) > before + 30, 20000);
    QCOMPARE(line.watcher().payloads("zt/s1/top/state").size(), states);
    const QString problems = schemaProblemsOf(line.watcher());
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

// Runs two stations against a broker with accounts, the first with the right password and the
// second with a wrong one. In both cases the password must not appear in what the program prints.
void tst_line::logsInWithAPasswordFile()
{
    const QString password = QStringLiteral("pa55 word of the line");
    MosquittoBroker::Options options;
    // With accounts set, the fixture's own watcher needs one as well as the station.
    options.users = {{QStringLiteral("watcher"), QStringLiteral("watching")}, {QStringLiteral("s1"), password}};
    LineFixture line({QStringLiteral("zt/#")}, options);
    QVERIFY2(line.start(), qPrintable(line.error()));
    // The file ends with a newline as an editor would leave it, and the login must still succeed,
    // so the newline may not count as part of the password.
    QVERIFY(line.dir().writeFile(QStringLiteral("secret"), (password + QLatin1Char('\n')).toUtf8()));

    {
        Station station(line, QStringLiteral("s1"),
                        {QStringLiteral("--seconds"), QStringLiteral("2"), QStringLiteral("--mqtt-user"),
                         QStringLiteral("s1"), QStringLiteral("--mqtt-password-file"),
                         line.dir().path() + QStringLiteral("/secret")});
        QVERIFY2(station.finished(), station.what().constData());
        QVERIFY(!station.what().contains(password.toUtf8()));
        QTRY_VERIFY_WITH_TIMEOUT(line.watcher().payloads("zt/s1/status").contains("online"), 10000);
        // value() gives 0 for a missing entry, so a summary that could not be read fails the check
        // and does not reach past the end of the list.
        QVERIFY(station.mqttSummary().value(0) > 0);
    }
    {
        // a wrong password: turned away, said so, and the station inspects
        // on; a run that never reached the broker fails in the end
        QVERIFY(line.dir().writeFile(QStringLiteral("secret"), "not it\n"));
        // Named s2 so that its topics are its own, but logging in as s1, so the user is known to
        // the broker and just the password is wrong.
        Station station(line, QStringLiteral("s2"),
                        {QStringLiteral("--seconds"), QStringLiteral("2"), QStringLiteral("--mqtt-user"),
                         QStringLiteral("s1"), QStringLiteral("--mqtt-password-file"),
                         line.dir().path() + QStringLiteral("/secret")});
        // A run that never got through is expected to end with 7, not with success, though its
        // inspection went well.
        QVERIFY2(station.finished(120000, 7), station.what().constData());
        // Cutting off the scheme leaves host and port, which is how the message names the broker.
        QVERIFY2(station.err().contains(QStringLiteral("zthost: never reached the broker at %1: station s2 published "
                                                       "nothing")
                                            .arg(line.broker().url().mid(QStringLiteral("mqtt://").size()))),
                 station.what().constData());
        QVERIFY2(station.out().contains(QStringLiteral("refused the connection: Connection Refused: not authorised")),
                 station.what().constData());
        QVERIFY(!station.what().contains("not it"));
        // A refused login also means no will and no status: the line never hears of s2.
        QVERIFY(line.watcher().payloads("zt/s2/status").isEmpty());
        const QList<qint64> counts = station.mqttSummary();
        QVERIFY(counts.value(1) + counts.value(2) > 0); // queued or dropped, not lost
    }
}

// Feeds ztline messages written by the test instead of running stations, so the figures in its
// table are known beforehand. It works on a bare broker, as nothing here needs the fixture's
// configuration or watcher.
void tst_line::ztlineShowsTheLine()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.error()));
    // two stations as they would have left their retained messages, one
    // camera with counts, and a message that is no station's
    const QList<QPair<QByteArray, QByteArray>> retained = {
        {"zt/s1/status", "online"},
        {"zt/s1/top/state", R"({"state":"Running","ok":true})"},
        {"zt/s1/side/state", R"({"state":"Opened","ok":false,"command":"start"})"},
        {"zt/s2/status", "offline"},
        {"zt/s2/area/state", R"({"schema":1,"kind":"state","station":"s2","run":"r","seq":7,)"
                             R"("time":"2027-01-01T12:03:44.120Z","camera":"area","state":"Running","ok":true})"},
        {"zt/s2/area/stray", "x"},
    };
    QString error;
    for (const auto& message : retained)
        QVERIFY2(MqttSubscriber::publish(broker, message.first, message.second, true, &error), qPrintable(error));

    QProcess line;
    line.start(QStringLiteral(ZTLINE_PROGRAM), {QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--seconds"),
                                                QStringLiteral("3")});
    QVERIFY(line.waitForStarted(10000));
    // counts arrive live, as a station sends them once a second
    QTest::qWait(500);
    // Sent without the retained flag, so it reaches ztline only if that has already subscribed;
    // the half second before it allows for that.
    QVERIFY2(MqttSubscriber::publish(broker, "zt/s1/top/stats",
                                     R"({"images_per_s":59.5,"images":400,"results":400,"ng":100,"refused":2,"crashes":0,"p99_latency_ms":3})",
                                     false, &error),
             qPrintable(error));
    QVERIFY(line.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(line.readAllStandardOutput());
    QCOMPARE(line.exitCode(), 0);
    const QString summary = out.mid(out.indexOf(QStringLiteral("Summary after")));
    // The stations are s1 and s2, of which just s1 is online, and the cameras are top, side and
    // area. The stray topic must not add a fourth camera.
    QVERIFY2(summary.contains(QStringLiteral("2 stations (1 online), 3 cameras")), qPrintable(out));
    // The row follows from the counts sent above: 59.5 images per second, a yield of (400 - 100) /
    // 400 = 75.0 %, then the 100 ng and the 2 refused.
    const QRegularExpression top(QStringLiteral("^s1\\s+top\\s+online\\s+Running\\s+59\\.5\\s+75\\.0%\\s+100\\s+2$"),
                                 QRegularExpression::MultilineOption);
    QVERIFY2(top.match(summary).hasMatch(), qPrintable(summary));
    // A state with ok false is marked as failed. No stats were sent for side, so the row must end
    // there, without figures.
    QVERIFY2(QRegularExpression(QStringLiteral("^s1\\s+side\\s+online\\s+Opened \\(failed\\)$"),
                                QRegularExpression::MultilineOption)
                 .match(summary)
                 .hasMatch(),
             qPrintable(summary));
    // a station gone: what its camera was last seen in, and when, on this clock
    const QString seen = QDateTime::fromString(QStringLiteral("2027-01-01T12:03:44.120Z"), Qt::ISODateWithMs)
                             .toLocalTime()
                             .toString(QStringLiteral("HH:mm:ss"));
    // The time in the state is UTC and is shown in local time, so the expected text is converted
    // the same way and the test does not depend on the time zone it runs in.
    QVERIFY2(QRegularExpression(QStringLiteral("^s2\\s+area\\s+offline\\s+offline \\(last seen: Running, %1\\)$").arg(seen),
                                QRegularExpression::MultilineOption)
                 .match(summary)
                 .hasMatch(),
             qPrintable(summary));

    // no broker: it says so and fails
    QProcess lonely;
    // The broker is stopped before the second ztline starts, so its address is well formed but
    // nobody answers there.
    broker.stop();
    lonely.start(QStringLiteral(ZTLINE_PROGRAM), {QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--seconds"),
                                                  QStringLiteral("1")});
    QVERIFY(lonely.waitForFinished(60000));
    QCOMPARE(lonely.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(lonely.readAllStandardError()).contains(QStringLiteral("never reached the broker")));
}

// The viewer publishes through the same station as zthost: its results as
// records, each camera's numbers in order, retained states and status, and
// "offline" when it quits; its summary counts them all.
void tst_line::viewerIsAStationToo()
{
    LineFixture line;
    QVERIFY2(line.start(), qPrintable(line.error()));

    // Built from HostProcess directly, since Station is tied to the zthost program. The arguments
    // are the same, which is part of what is tested.
    HostProcess viewer(QStringLiteral(ZTVIEWER_PROGRAM),
                       line.stationArguments(QStringLiteral("v1")) + QStringList{QStringLiteral("--seconds"), QStringLiteral("3")});
    QVERIFY2(viewer.finished(60000), viewer.what().constData());

    const QList<qint64> summary = viewer.mqttSummary();
    QVERIFY2(summary.size() == 3, viewer.what().constData());
    // Nothing left waiting and nothing dropped; the first number is checked against the received
    // results below.
    QCOMPARE(summary.mid(1), (QList<qint64>{0, 0}));
    for (const QByteArray& camera : {QByteArray("top"), QByteArray("side")}) {
        const QByteArray topic = "zt/v1/" + camera + "/result";
        QTRY_VERIFY_WITH_TIMEOUT(!line.watcher().payloads(topic).isEmpty(), 10000);
        // Starts below zero, so that a first number of 0 is accepted.
        qint64 last = -1;
        for (const QByteArray& payload : line.watcher().payloads(topic)) {
            const QJsonObject record = QJsonDocument::fromJson(payload).object();
            QCOMPARE(record.value(QStringLiteral("camera")).toString().toUtf8(), camera);
            QVERIFY(record.value(QStringLiteral("result")).toObject().contains(QStringLiteral("verdict")));
            const qint64 number = qint64(record.value(QStringLiteral("number")).toDouble());
            // The numbers must rise but may skip. There is no results file to compare with here,
            // so order and the absence of repeats are judged from the numbers alone.
            QVERIFY2(number > last, payload.constData());
            last = number;
        }
    }
    // The summary has one figure for both cameras, so their topics are added up before comparing.
    QTRY_COMPARE_WITH_TIMEOUT(qint64(line.watcher().payloads("zt/v1/top/result").size()
                                     + line.watcher().payloads("zt/v1/side/result").size()),
                              summary.first(), 10000);
    QVERIFY(line.watcher().payloads("zt/v1/status").contains("online"));
    QVERIFY(line.watcher().payloads("zt/v1/top/stats").size() >= 2);
    // the viewer's records are a station's: its station record first
    QCOMPARE(line.watcher().lastJson("zt/v1/station").value(QStringLiteral("program")).toString(), QStringLiteral("ztviewer"));
    const QString problems = schemaProblemsOf(line.watcher());
    QVERIFY2(problems.isEmpty(), qPrintable(problems));

    MqttSubscriber late(line.broker(), {QStringLiteral("zt/#")});
    QVERIFY2(late.start(), qPrintable(late.error()));
    QTRY_COMPARE_WITH_TIMEOUT(late.payloads("zt/v1/status"), QList<QByteArray>{"offline"}, 10000);
    for (const QByteArray& camera : {QByteArray("top"), QByteArray("side")}) {
        QTRY_COMPARE_WITH_TIMEOUT(late.payloads("zt/v1/" + camera + "/state").size(), 1, 10000);
        QVERIFY(late.lastJson("zt/v1/" + camera + "/state").value(QStringLiteral("state")).isString());
    }
}

void tst_line::stationsThatNeverReachTheBroker_data()
{
    QTest::addColumn<QString>("program");
    // The program is a column, so both hosts are held to the same messages and the same exit.
    QTest::newRow("zthost") << QStringLiteral(ZTHOST_PROGRAM);
    QTest::newRow("ztviewer") << QStringLiteral(ZTVIEWER_PROGRAM);
}

// No broker on the port all along: each attempt is told, the inspection
// runs, and the run fails with the broker named.
void tst_line::stationsThatNeverReachTheBroker()
{
    QFETCH(QString, program);
    // No topics are given, since the broker is stopped at once and there will be nothing to watch.
    LineFixture line(QStringList{});
    QVERIFY2(line.start(), qPrintable(line.error()));
    // Starting the broker first settles a port, and stopping it leaves that port with no listener.
    // The attempt is then refused at once instead of timing out.
    line.broker().stop();
    HostProcess station(program, line.stationArguments(QStringLiteral("s1")) + QStringList{QStringLiteral("--seconds"),
                                                                                           QStringLiteral("2")});
    QVERIFY2(station.finished(60000, 7), station.what().constData());
    const QString address = line.broker().url().mid(QStringLiteral("mqtt://").size());
    // Both outputs are joined, so it does not matter which of them a program uses for this line.
    QVERIFY2((station.out() + station.err())
                 .contains(QStringLiteral("mqtt: attempt 1 failed: cannot reach %1 (Connection refused)").arg(address)),
             station.what().constData());
    // The text starts at the colon because the program's name before it differs between the two
    // rows.
    QVERIFY2(station.err().contains(QStringLiteral(": never reached the broker at %1: station s1 published nothing").arg(address)),
             station.what().constData());
}

// Provides a main with a core application and no window system, so the test also runs where there
// is no display. The event loop it brings is what the waits above depend on.
QTEST_GUILESS_MAIN(tst_line)
#include "tst_line.moc"
