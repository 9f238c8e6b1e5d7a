#include "CPluginFinder.h"

#include "HostPlatform.h"
#include "ztPluginNames.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <set>
#include <utility>

CPluginFinder::CPluginFinder(const QString& libraryFile)
{
    for (const QString& folder : qEnvironmentVariable("LD_LIBRARY_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        m_searchPath.append(QDir(folder).absolutePath());
    m_cache = loaderCache();
    m_lastFolders = loaderDefaultFolders();
    m_lastFolders.append(QStringLiteral(ZT_PLUGIN_INSTALL_DIR));
    if (libraryFile.contains(QLatin1Char('/')))
        m_lastFolders.append(QFileInfo(libraryFile).absolutePath());
}

CPluginFinder::Found CPluginFinder::find(const QString& name) const
{
    const QString file = ztPluginNames::fileOf(name);
    QStringList candidates;
    for (const QString& folder : m_searchPath)
        candidates.append(QDir(folder).filePath(file));
    if (m_cache.contains(file))
        candidates.append(m_cache.value(file));
    for (const QString& folder : m_lastFolders)
        candidates.append(QDir(folder).filePath(file));

    Found found{name, 0, QString(), {}};
    ztPluginNames::cameraOfFile(file, &found.firstType);
    QStringList seen;
    for (const QString& candidate : qAsConst(candidates)) {
        const QString real = QFileInfo(candidate).canonicalFilePath();
        if (real.isEmpty() || seen.contains(real))
            continue;
        seen.append(real);
        if (found.path.isEmpty())
            found.path = candidate;
        else
            found.shadowed.append(candidate);
    }
    return found;
}

QList<CPluginFinder::Found> CPluginFinder::cameraPlugins() const
{
    // by first type, then name ("vxCam_100" and "vxCam_0100" are two files)
    std::set<std::pair<int, QString>> names;
    auto take = [&names](const QString& file) {
        int type = 0;
        const QString name = ztPluginNames::cameraOfFile(file, &type);
        if (!name.isEmpty())
            names.insert({type, name});
    };
    for (const QString& folder : m_searchPath + m_lastFolders) {
        for (const QString& file : QDir(folder).entryList({ztPluginNames::cameraFilePattern()}, QDir::Files))
            take(file);
    }
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        take(it.key());
    QList<Found> found;
    for (const auto& name : names)
        found.append(find(name.second));
    return found;
}

QString CPluginFinder::places() const
{
    QStringList places;
    places.append(m_searchPath.isEmpty() ? QStringLiteral("LD_LIBRARY_PATH (not set)")
                                         : QStringLiteral("LD_LIBRARY_PATH (%1)").arg(m_searchPath.join(QLatin1Char(':'))));
    places.append(m_cache.isEmpty() ? QStringLiteral("the loader's cache (ldconfig -p: not readable)")
                                    : QStringLiteral("the loader's cache (ldconfig -p)"));
    places.append(m_lastFolders);
    return places.join(QStringLiteral(", "));
}

QString CPluginFinder::unusable(const QString& path, const char* create, const char* destroy)
{
    // never unloaded: the library may load the same file, and a plug-in's
    // static state must not go away under it
    QLibrary library(path);
    if (!library.load())
        return QStringLiteral("does not load: %1").arg(library.errorString());
    QStringList missing;
    for (const char* name : {create, destroy}) {
        if (!library.resolve(name))
            missing.append(QLatin1String(name));
    }
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("loads, but does not export %1").arg(missing.join(QStringLiteral(" and ")));
}
