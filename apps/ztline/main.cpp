// ztline, the line view: one live table of every station and camera that a
// broker carries under zt/, for whoever watches the line.
#include "CLineTable.h"
#include "CMqttClient.h"
#include "CMqttSettings.h"
#include "CSignalWatcher.h"
#include "HostOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QTimer>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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
    "Exit status: 0 done, 1 bad options, 2 the broker was never reached.";

enum ExitStatus { ExitOk = 0, ExitSetup = 1, ExitNoBroker = 2 };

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

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ztline"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    CMqttSettings::addOptions(parser, false);
    HostOptions::addSeconds(parser);
    parser.process(app);

    CMqttSettings settings;
    QString error;
    if (!CMqttSettings::fromParser(parser, settings, &error) || !settings.isEnabled()) {
        std::fprintf(stderr, "ztline: %s\n", error.isEmpty() ? "--mqtt URL is needed" : qPrintable(error));
        return ExitSetup;
    }
    double seconds = 0;
    if (!HostOptions::seconds(parser, &seconds, &error)) {
        std::fprintf(stderr, "ztline: %s\n", qPrintable(error));
        return ExitSetup;
    }

    CLineTable table;
    CMqttClient client(settings, QStringLiteral("ztline-%1-%2")
                                     .arg(QSysInfo::machineHostName())
                                     .arg(QCoreApplication::applicationPid()));
    for (const char* filter : {"zt/+/status", "zt/+/+/state", "zt/+/+/stats", "zt/+/part"})
        client.addSubscription(filter, 1);
    bool everConnected = false;
    QObject::connect(&client, &CMqttClient::messageReceived, [&table](const QByteArray& t, const QByteArray& p) {
        table.take(t, p);
    });
    QObject::connect(&client, &CMqttClient::connectionChanged, [&everConnected](bool up) { everConnected |= up; });
    const bool live = terminalCanRedraw();
    QObject::connect(&client, &CMqttClient::notice, [live](const QString& text) {
        if (!live)
            print(text + QLatin1Char('\n'));
    });

    QString why = QStringLiteral("Ctrl+C");
    CSignalWatcher stopper;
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
        const QString block = heading + QLatin1Char('\n') + (table.lines() + notes(table, client)).join(QLatin1Char('\n'))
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
    if (seconds > 0)
        end.start(int(seconds * 1000));

    if (!client.start(&error)) {
        std::fprintf(stderr, "ztline: %s\n", qPrintable(error));
        return ExitSetup;
    }
    QCoreApplication::exec();
    refresh.stop();
    client.stop(0);

    QString summary = QStringLiteral("Summary after %1 s (%2): %3\n")
                          .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                          .arg(why, table.census())
                      + (table.lines() + notes(table, client)).join(QLatin1Char('\n')) + QLatin1Char('\n');
    print(summary);
    if (!everConnected) {
        std::fprintf(stderr, "ztline: never reached the broker at %s\n", qPrintable(settings.address()));
        return ExitNoBroker;
    }
    return ExitOk;
}
