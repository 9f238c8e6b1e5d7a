// ztline, the line view: one live table of every station and camera that a
// broker carries under zt/, for whoever watches the line; with --store, the
// line's store too, every station's records kept in PostgreSQL; and
// `ztline history`, the questions to that store.
#include "CLineStore.h"
#include "CLineTable.h"
#include "CMqttClient.h"
#include "CMqttSettings.h"
#include "CSignalWatcher.h"
#include "CStoreSettings.h"
#include "HistoryAnswer.h"
#include "HistoryQuery.h"
#include "HostOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSysInfo>
#include <QTimer>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The 32 characters and 1,000 rows are CLineTable's ValueLimit and RowLimit written out by hand,
// and the exit statuses are those of ExitStatus, so a change to either needs one here as well.
const char* const Description =
    "Shows one live table of every station of the line and its cameras, from\n"
    "what the stations publish on the MQTT broker: zt/+/status (online or\n"
    "offline), zt/+/+/state and zt/+/+/stats, and below it each station's parts\n"
    "from zt/+/part. Yield is the share of results that\n"
    "were neither NG nor an algorithm crash. A plain MQTT client: any broker the\n"
    "plant has will do. It runs until --seconds or Ctrl+C and prints the table\n"
    "once more as its summary.\n"
    "\n"
    "A broker is anyone's to fill: names and states longer than 32 characters are\n"
    "shown cut, ending in \"...\"; messages larger than 16 KiB, names no station\n"
    "could have and stations beyond the first 1,000 rows are left out. Lines\n"
    "below the table say how many of each.\n"
    "\n"
    "With --store, it also keeps every record of every station (zt/# unless\n"
    "--store-topic) in the PostgreSQL database of the URL, each exactly once;\n"
    "what it could not store is counted and said. `ztline history --help`:\n"
    "the questions to that store.\n"
    "\n"
    "Exit status: 0 done, 1 bad options, 2 the broker was never reached,\n"
    "3 the store refused the login or the database.";

const char* const HistoryDescription =
    "Answers a question from the line's store (ztline --store): the records of\n"
    "every station, or of one (--station), by part, period, camera, verdict or\n"
    "defect kind, or a yield per hour, shift or day; as a table, CSV or JSON.\n"
    "The same questions as zthost history asks a station's own history.\n"
    "\n"
    "Exit status: 0 done, 1 bad options, 3 the store could not be opened,\n"
    "4 the query failed.";

// How long a stopping ztline waits for the store to take what it holds.
const int StopFlushMs = 10000;

// Callers see these numbers, and the two help texts list them. The history command returns 0, 1, 3
// or 4; the live table 0, 1, 2 or 3.
enum ExitStatus { ExitOk = 0, ExitSetup = 1, ExitNoBroker = 2, ExitStore = 3, ExitQuery = 4 };

// Redrawing needs escape codes, so standard output must be a terminal and TERM must be set, not
// empty and not "dumb". main() asks once; the answer decides the refresh interval, the screen
// clearing and whether notices are printed.
bool terminalCanRedraw()
{
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

void print(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// What the table does not show of what came, and what it shows cut.
QStringList notes(const CLineTable& table, const CMqttClient& client)
{
    QStringList notes = table.notes();
    const CMqttClient::Counts counts = client.counts();
    if (counts.incomingTooLarge > 0)
        notes.append(QStringLiteral("left out: %1 messages larger than %2 KiB, unread")
                         .arg(counts.incomingTooLarge)
                         .arg(CMqttClient::IncomingPayloadLimit / 1024));
    if (counts.incomingDropped > 0)
        notes.append(QStringLiteral("lost: %1 messages that came faster than ztline took them").arg(counts.incomingDropped));
    return notes;
}

// The store's figures, and what it could not store: the queue's, the
// server's and what its broker connection left out (the store takes its
// messages straight from the network thread, so none for a busy ztline).
QStringList storeNotes(const CLineStore& store, const CStoreSettings& settings, const CMqttClient& client, bool stopped)
{
    const CLineStore::Counts counts = store.counts();
    // This line is there whatever the figures are. After the stop it says "stopped" whether or not
    // the server is still connected, because that flag is asked first.
    QStringList notes{QStringLiteral("store %1 (%2): %3 stored, %4 already there, %5 waiting; lag p50 %6 ms, p99 %7 ms")
                          .arg(settings.address(), stopped               ? QStringLiteral("stopped")
                                                   : store.isConnected() ? QStringLiteral("connected")
                                                                         : QStringLiteral("NOT connected"))
                          .arg(counts.stored)
                          .arg(counts.duplicates)
                          .arg(counts.queued)
                          .arg(counts.lag.p50Ms, 0, 'f', 1)
                          .arg(counts.lag.p99Ms, 0, 'f', 1)};
    const CMqttClient::Counts mqtt = client.counts();
    QStringList lost;
    if (counts.dropped > 0)
        lost.append(QStringLiteral("%1 dropped by the full queue or at the end").arg(counts.dropped));
    if (counts.refused > 0)
        lost.append(QStringLiteral("%1 refused by the server").arg(counts.refused));
    if (mqtt.incomingTooLarge > 0)
        lost.append(QStringLiteral("%1 larger than %2 KiB").arg(mqtt.incomingTooLarge).arg(CMqttClient::IncomingPayloadLimit / 1024));
    if (!lost.isEmpty())
        notes.append(QStringLiteral("not stored: ") + lost.join(QStringLiteral(", ")));
    if (counts.notRecords > 0)
        notes.append(QStringLiteral("store: left out %1 messages that were no record").arg(counts.notRecords));
    return notes;
}

// `ztline history ...`: one question to the store, answered on standard output.
int history(QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(HistoryDescription));
    parser.addHelpOption();
    CStoreSettings::addOptions(parser, CStoreSettings::Query);
    HistoryQuery::addOptions(parser);
    QStringList arguments = app.arguments();
    // Element 0 is the program and element 1 the word history, which main() has checked. Left in,
    // the word would reach the parser as a positional argument.
    arguments.removeAt(1);
    parser.process(arguments);

    CStoreSettings settings;
    HistoryQuery query;
    QString error;
    // The checks stop at the first failure. An empty error is taken to mean that the options
    // parsed but named no store, hence the fallback text about --store.
    if (!CStoreSettings::fromParser(parser, settings, &error) || !settings.isEnabled()
        || !HistoryQuery::fromParser(parser, &query, &error)) {
        std::fprintf(stderr, "ztline history: %s\n", error.isEmpty() ? "--store URL is needed" : qPrintable(error));
        return ExitSetup;
    }
    int status = ExitOk;
    {
        // QSqlDatabase::removeDatabase() needs the handles to the connection gone, so db lives in
        // a block of its own and the removal follows after it. For the same reason the failures
        // below set status instead of returning: each path has to reach close() and then the
        // removal.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("history"));
        settings.configure(db);
        HistoryAnswer answer;
        if (!db.open()) {
            std::fprintf(stderr, "ztline history: cannot open the store %s: %s\n", qPrintable(settings.address()),
                         qPrintable(db.lastError().text().simplified()));
            status = ExitStore;
        } else if (!query.run(db, &answer, &error)) {
            std::fprintf(stderr, "ztline history: %s\n", qPrintable(error));
            status = ExitQuery;
        } else {
            const QByteArray text = answer.format(query.format);
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("history"));
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ztline"));
    // Tested before the other parser exists, as history has options of its own. The word counts
    // only as the first argument.
    if (argc > 1 && std::strcmp(argv[1], "history") == 0)
        return history(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    CMqttSettings::addOptions(parser, false);
    HostOptions::addSeconds(parser);
    CStoreSettings::addOptions(parser, CStoreSettings::Ingest);
    parser.process(app);

    CMqttSettings settings;
    QString error;
    if (!CMqttSettings::fromParser(parser, settings, &error) || !settings.isEnabled()) {
        std::fprintf(stderr, "ztline: %s\n", error.isEmpty() ? "--mqtt URL is needed" : qPrintable(error));
        return ExitSetup;
    }
    double seconds = 0;
    CStoreSettings storeSettings;
    if (!HostOptions::seconds(parser, &seconds, &error) || !CStoreSettings::fromParser(parser, storeSettings, &error)) {
        std::fprintf(stderr, "ztline: %s\n", qPrintable(error));
        return ExitSetup;
    }

    CLineTable table;
    // The process id in the name tells apart two ztlines on the same host. The table is declared
    // before the client that feeds it, so it is destroyed after it.
    CMqttClient client(settings, QStringLiteral("ztline-%1-%2")
                                     .arg(QSysInfo::machineHostName())
                                     .arg(QCoreApplication::applicationPid()));
    // Each + stands for exactly one topic level. These are the four shapes CLineTable::take()
    // understands; a new one needs a branch there, or its messages end in the unparsed count.
    for (const char* filter : {"zt/+/status", "zt/+/+/state", "zt/+/+/stats", "zt/+/part"})
        client.addSubscription(filter, 1);
    bool everConnected = false;
    // The connection has no receiver object, so the lambda runs in the thread that emits the
    // signal. The table has no lock, so that has to be the main thread, which also draws it.
    QObject::connect(&client, &CMqttClient::messageReceived, [&table](const QByteArray& t, const QByteArray& p) {
        table.take(t, p);
    });
    // Once true it stays true: a connection lost later is not a broker never reached, and the exit
    // status tells the two apart.
    QObject::connect(&client, &CMqttClient::connectionChanged, [&everConnected](bool up) { everConnected |= up; });
    const bool live = terminalCanRedraw();
    // On a redrawn screen the next refresh would soon wipe a notice, so it is printed only where
    // the output scrolls.
    QObject::connect(&client, &CMqttClient::notice, [live](const QString& text) {
        if (!live)
            print(text + QLatin1Char('\n'));
    });

    // The store takes the records on a broker connection of its own: a
    // session the broker keeps while ztline is away, on the store's topics,
    // apart from the table's (a message matching both would come twice).
    std::unique_ptr<CLineStore> store;
    // Declared after the store, so destroyed before it: the direct handler set below holds a bare
    // pointer to the store and must not outlive it.
    std::unique_ptr<CMqttClient> storeClient;
    if (storeSettings.isEnabled()) {
        store = std::make_unique<CLineStore>(storeSettings);
        if (!store->start(&error)) {
            std::fprintf(stderr, "ztline: %s\n", qPrintable(error));
            return ExitStore;
        }
        // The session name comes from the settings and not from the process id, since a broker can
        // resume a session only under the name it was kept under.
        storeClient = std::make_unique<CMqttClient>(settings, storeSettings.session);
        storeClient->keepSession();
        for (const QString& topic : storeSettings.topics)
            storeClient->addSubscription(topic.toUtf8(), 1);
        // straight from the network thread into the store's own bounded
        // queue: a busy table never costs the store a record
        CLineStore* taker = store.get();
        // Runs outside the main thread, so it captures the store pointer alone and touches neither
        // the table nor the output.
        storeClient->setDirectHandler([taker](const QByteArray&, const QByteArray& payload) { taker->take(payload); });
        QObject::connect(storeClient.get(), &CMqttClient::notice, [live](const QString& text) {
            if (!live)
                print(QStringLiteral("store ") + text + QLatin1Char('\n'));
        });
    }
    bool stopped = false;
    // Used by the refresh and by the summary. It captures by reference, so it sees stopped as it
    // is at the time of the call. Without a store the empty list adds nothing to the joined text.
    // Notices are printed while that text is still being put together and so appear above it.
    const auto storeLines = [&]() -> QStringList {
        if (!store)
            return {};
        for (const QString& text : store->takeNotices()) {
            if (!live)
                print(text + QLatin1Char('\n'));
        }
        return storeNotes(*store, storeSettings, *storeClient, stopped);
    };

    QString why = QStringLiteral("Ctrl+C");
    CSignalWatcher stopper;
    // quit() only makes exec() return; the stopping, the last flush and the summary come after it
    // in main(), for SIGTERM just as for Ctrl+C.
    QObject::connect(&stopper, &CSignalWatcher::stopRequested, [&why](int signalNumber) {
        why = signalNumber == SIGINT ? QStringLiteral("Ctrl+C") : QStringLiteral("SIGTERM");
        QCoreApplication::quit();
    });
    QElapsedTimer clock;
    clock.start();
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        const QString heading = QStringLiteral("ztline %1 s on %2 (%3): %4")
                                    .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                                    .arg(settings.address(),
                                         client.isConnected() ? QStringLiteral("connected") : QStringLiteral("NOT connected"),
                                         table.census());
        const QString block = heading + QLatin1Char('\n')
                              + (table.lines() + notes(table, client) + storeLines()).join(QLatin1Char('\n'))
                              + QLatin1Char('\n');
        // on a terminal the table is redrawn in place, from the top of the screen
        print(live ? QStringLiteral("\x1b[H\x1b[2J") + block : block + QLatin1Char('\n'));
    });
    refresh.start(live ? 500 : 1000);
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, [&why, seconds] {
        why = QStringLiteral("%1 s passed").arg(seconds);
        QCoreApplication::quit();
    });
    // With 0 the timer is not started and ztline runs until a signal; 2.5 seconds become 2500 ms.
    if (seconds > 0)
        end.start(int(seconds * 1000));

    // Started last, when the handlers are connected, so the first messages, retained ones
    // included, find them in place. If the table's client fails, the store's is not started at
    // all.
    if (!client.start(&error) || (storeClient && !storeClient->start(&error))) {
        std::fprintf(stderr, "ztline: %s\n", qPrintable(error));
        return ExitSetup;
    }
    QCoreApplication::exec();
    refresh.stop();
    client.stop(0);
    if (store) {
        // no more records in, then what came written out while the server
        // takes it; what is left is counted as not stored
        storeClient->stop(0);
        store->stop(StopFlushMs);
        // Set before the summary is built, since storeLines() reads it there and would otherwise
        // report the connection instead.
        stopped = true;
    }

    // Built after the stop, so that it counts what the last flush stored. It clears no screen and
    // so stands below the last table drawn.
    QString summary = QStringLiteral("Summary after %1 s (%2): %3\n")
                          .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                          .arg(why, table.census())
                      + (table.lines() + notes(table, client) + storeLines()).join(QLatin1Char('\n'))
                      + QLatin1Char('\n');
    print(summary);
    // Checked after the summary, which is printed either way. Only the table's own connection
    // counts here, not the store's.
    if (!everConnected) {
        std::fprintf(stderr, "ztline: never reached the broker at %s\n", qPrintable(settings.address()));
        return ExitNoBroker;
    }
    return ExitOk;
}
