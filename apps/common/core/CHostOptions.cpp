/*
 * Declares the shared options on a QCommandLineParser and reads them back once it has parsed,
 * turning paths absolute and checking the run time before a host uses it.
 */
#include "CHostOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

void CHostOptions::addTo(QCommandLineParser& parser)
{
    // Only workdir has a default; library without one reads as empty when not given.
    parser.addOptions({
        {QStringLiteral("workdir"), QStringLiteral("The working directory, holding config/ (default: the current one)."),
         QStringLiteral("DIR"), QStringLiteral(".")},
        {QStringLiteral("library"), QStringLiteral("Load this libztCoreCtrl.so and no other."),
         QStringLiteral("FILE")},
        {QStringLiteral("verbose"), QStringLiteral("Print the library's debug messages too.")},
    });
}

QString CHostOptions::workdir(const QCommandLineParser& parser)
{
    // A relative DIR resolves against the directory current at this call.
    return QDir(parser.value(QStringLiteral("workdir"))).absolutePath();
}

QString CHostOptions::library(const QCommandLineParser& parser)
{
    return absolute(parser.value(QStringLiteral("library")));
}

bool CHostOptions::verbose(const QCommandLineParser& parser)
{
    return parser.isSet(QStringLiteral("verbose"));
}

QString CHostOptions::absolute(const QString& path)
{
    // Empty passes through, so library() can still report that no file was named.
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

void CHostOptions::addSeconds(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Stop after N seconds."), QStringLiteral("N")});
}

bool CHostOptions::seconds(const QCommandLineParser& parser, double* seconds, QString* error)
{
    const QString name = QStringLiteral("seconds");
    if (!parser.isSet(name))
        return true;
    const QString text = parser.value(name);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value > 0)) {
        *error = QStringLiteral("--seconds wants a number above 0, not \"%1\"").arg(text);
        return false;
    }
    // 2147483 s is 2147483000 ms, just under the int limit of 2147483647.
    if (value > MaxSeconds) {
        *error = QStringLiteral("--seconds wants at most %1 (about 24 days), not \"%2\"").arg(MaxSeconds, 0, 'f', 0).arg(text);
        return false;
    }
    *seconds = value;
    return true;
}
