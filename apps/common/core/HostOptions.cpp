/*
 * Registers the shared command-line options and reads them back from the parser. addTo() and
 * addSeconds() must run before the arguments are parsed; the other functions that take a parser
 * only look values up and keep no state. Relative paths are resolved against the current directory
 * at the moment of the call, so a later call can give another result.
 */
#include "HostOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

void HostOptions::addTo(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("workdir"), QStringLiteral("The working directory, holding config/ (default: the current one)."),
         QStringLiteral("DIR"), QStringLiteral(".")},
        {QStringLiteral("library"), QStringLiteral("Load this libztCoreCtrl.so and no other."),
         QStringLiteral("FILE")},
        {QStringLiteral("verbose"), QStringLiteral("Print the library's debug messages too.")},
        {QStringLiteral("no-algorithm"),
         QStringLiteral("Run even when no algorithm can be loaded: images are shown and counted, not inspected. "
                        "Without it such a run fails at the start.")},
        {QStringLiteral("parts"),
         QStringLiteral("Assemble the results of several cameras into one record per part as FILE declares "
                        "(default: DIR/config/parts.json when there is one)."),
         QStringLiteral("FILE")},
    });
}

QString HostOptions::workdir(const QCommandLineParser& parser)
{
    return QDir(parser.value(QStringLiteral("workdir"))).absolutePath();
}

QString HostOptions::library(const QCommandLineParser& parser)
{
    return absolute(parser.value(QStringLiteral("library")));
}

bool HostOptions::verbose(const QCommandLineParser& parser)
{
    return parser.isSet(QStringLiteral("verbose"));
}

QString HostOptions::partsFile(const QCommandLineParser& parser)
{
    return absolute(parser.value(QStringLiteral("parts")));
}

bool HostOptions::withoutAlgorithm(const QCommandLineParser& parser)
{
    return parser.isSet(QStringLiteral("no-algorithm"));
}

QString HostOptions::absolute(const QString& path)
{
    // An empty path means the option was not given, and callers must still be able to see that.
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

void HostOptions::addSeconds(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Stop after N seconds."), QStringLiteral("N")});
}

bool HostOptions::seconds(const QCommandLineParser& parser, double* seconds, QString* error)
{
    const QString name = QStringLiteral("seconds");
    // addTo() does not register this option: without addSeconds(), Qt logs a warning here and
    // isSet() answers false.
    if (!parser.isSet(name))
        return true;
    const QString text = parser.value(name);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value > 0)) {
        *error = QStringLiteral("--seconds wants a number above 0, not \"%1\"").arg(text);
        return false;
    }
    // 2147483 s is 2147483000 ms, just under the int limit of 2147483647. "inf" also parses as a
    // number and is stopped here.
    if (value > MaxSeconds) {
        *error = QStringLiteral("--seconds wants at most %1 (about 24 days), not \"%2\"").arg(MaxSeconds, 0, 'f', 0).arg(text);
        return false;
    }
    *seconds = value;
    return true;
}
