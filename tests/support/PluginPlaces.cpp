/*
 * Tries to load a plug-in from each place in turn and joins Qt's own error texts, so the expected
 * message holds what Qt really says on this machine.
 */
#include "PluginPlaces.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>

QString missingPluginReasons(const QString& name, const QString& codeFolder)
{
    QStringList places{name, QStringLiteral(ZT_TEST_PLUGIN_INSTALL_DIR "/") + name};
    if (codeFolder != QLatin1String(ZT_TEST_PLUGIN_INSTALL_DIR))
        places << codeFolder + QLatin1Char('/') + name;
    QStringList reasons;
    for (const QString& place : qAsConst(places)) {
        QLibrary probe(place);
        // A load that succeeds ends the search with a text that names the place instead of a list
        // of reasons.
        if (probe.load())
            return QStringLiteral("%1 is there after all").arg(place);
        reasons << probe.errorString();
    }
    return reasons.join(QStringLiteral("; "));
}

QString testProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString sharedLibraryFolder()
{
    return QStringLiteral(ZT_TEST_LIBRARY_DIR);
}
