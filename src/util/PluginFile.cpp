#include "util/PluginFile.h"

#include "util/ztPlatform.h"

#include <QDir>
#include <QLibrary>

QStringList pluginPlaces(const QString& name)
{
    QStringList places{name};
    if (name.contains(QLatin1Char('/')))
        return places;
    // The install folder serves a tree installed where it was configured for;
    // the library's own folder one installed under another prefix or moved.
    for (const QString& folder : {QStringLiteral(ZT_PLUGIN_INSTALL_DIR), libraryFolder()}) {
        if (folder.isEmpty())
            continue;
        const QString place = QDir(folder).filePath(name);
        if (!places.contains(place))
            places.append(place);
    }
    return places;
}

bool loadPluginFile(QLibrary& library, const QString& name, QString* failure)
{
    QStringList reasons;
    for (const QString& place : pluginPlaces(name)) {
        library.setFileName(place);
        if (library.load())
            return true;
        reasons.append(library.errorString());
    }
    *failure = reasons.join(QStringLiteral("; "));
    return false;
}
