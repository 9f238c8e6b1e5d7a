#include "CHostOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

void CHostOptions::addTo(QCommandLineParser& parser)
{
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
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}
