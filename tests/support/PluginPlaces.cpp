/*
 * Builds the error text expected when a plug-in cannot be loaded, one reason per place.
 * refusedPluginReasons() takes the list from missingPluginReasons() apart again, so the "; "
 * between reasons must not occur inside one.
 */
#include "PluginPlaces.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

QString missingPluginReasons(const QString& name, const QString& codeFolder)
{
    const QString file = QStringLiteral("lib%1.so").arg(name);
    const QString shipped = codeFolder + QStringLiteral("/ztCoreCtrl/plugins/") + file;
    // A file that does exist would make the expected text wrong, so the result names that file
    // instead of listing reasons.
    if (QFileInfo::exists(shipped))
        return QStringLiteral("%1 is there after all").arg(shipped);
    QStringList reasons{QStringLiteral("Cannot load library %1: (No such file or directory)").arg(shipped),
                        QStringLiteral("Cannot load library %1: (%2 is not on LD_LIBRARY_PATH, in the loader's cache or "
                                       "in its default folders)")
                            .arg(name, file)};
    QStringList folders{QStringLiteral(ZT_TEST_PLUGIN_INSTALL_DIR)};
    // With both folders equal, the list has three reasons instead of four, and the last place is 2
    // instead of 3.
    if (codeFolder != folders.first())
        folders << codeFolder;
    for (const QString& folder : qAsConst(folders)) {
        const QString path = folder + QLatin1Char('/') + file;
        if (QFileInfo::exists(path))
            return QStringLiteral("%1 is there after all").arg(path);
        reasons << QStringLiteral("Cannot load library %1: (No such file or directory)").arg(path);
    }
    return reasons.join(QStringLiteral("; "));
}

QString refusedPluginReasons(const QString& name, const QString& codeFolder, int place, const QString& path,
                             const QString& refusal)
{
    QStringList places = missingPluginReasons(name, codeFolder).split(QStringLiteral("; "));
    // The reasons hold brackets and dots, which must match literally; refusal goes in unescaped
    // below because it is already a pattern.
    for (QString& reason : places)
        reason = QRegularExpression::escape(reason);
    if (place < places.size())
        places[place] = QStringLiteral("Cannot load library %1: \\(%2\\)").arg(QRegularExpression::escape(path), refusal);
    return places.join(QStringLiteral("; "));
}

QString testProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString sharedLibraryFolder()
{
    return QStringLiteral(ZT_TEST_LIBRARY_DIR);
}
