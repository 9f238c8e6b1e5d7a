/*
 * Works out which file a plug-in name leads to, by building the candidate paths in search order
 * and keeping the first one that exists and is not refused. The constructor fixes the folders
 * searched before and after the system loader's own places. cameraPlugins() only gathers names
 * from those places and leaves each choice to find(), so both give the same answer for a name.
 * unusable() is the step that really loads a file.
 */
#include "CPluginFinder.h"

#include "ztDynamicLoader.h"
#include "ztPluginNames.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <set>
#include <utility>

CPluginFinder::CPluginFinder(const QString& libraryFile)
{
    // A bare name has no folder of its own: absolutePath() would turn it into the current
    // directory, so the folder stays empty.
    const QString libraryFolder =
        libraryFile.contains(QLatin1Char('/')) ? QFileInfo(libraryFile).absolutePath() : QString();
    m_firstFolders = ztPluginNames::foldersBeforeLoader(libraryFolder);
    m_lastFolders = ztPluginNames::foldersAfterLoader(libraryFolder);
}

CPluginFinder::Found CPluginFinder::find(const QString& name) const
{
    const QString file = ztPluginNames::fileOf(name);
    QStringList candidates;
    for (const QString& folder : m_firstFolders)
        candidates.append(QDir(folder).filePath(file));
    candidates += loaderSearchFiles(file);
    for (const QString& folder : m_lastFolders)
        candidates.append(QDir(folder).filePath(file));

    // path stays empty when every candidate is missing or refused.
    Found found{name, 0, QString(), {}};
    ztPluginNames::cameraOfFile(file, &found.firstType);
    QStringList seen;
    for (const QString& candidate : qAsConst(candidates)) {
        // An empty canonical path means the file does not exist. Links resolve to their target, so
        // one file reached through two folders counts once, at its earlier place.
        const QString real = QFileInfo(candidate).canonicalFilePath();
        if (real.isEmpty() || seen.contains(real))
            continue;
        seen.append(real);
        // the library passes over what it refuses, and so does this look
        const QString refusal = loaderRefusal(candidate);
        // With A refused and B and C accepted, path becomes B, and shadowed holds A with its
        // reason, then C.
        if (!refusal.isEmpty())
            found.shadowed.append(QStringLiteral("%1 (refused: %2)").arg(candidate, refusal));
        else if (found.path.isEmpty())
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
    // The order of the folders does not matter here: the set sorts the names and drops repeats.
    for (const QString& folder : m_firstFolders + libraryPathFolders() + loaderDefaultFolders() + m_lastFolders) {
        for (const QString& file : QDir(folder).entryList({ztPluginNames::cameraFilePattern()}, QDir::Files))
            take(file);
    }
    for (const QString& file : loaderCacheFileNames())
        take(file);
    QList<Found> found;
    for (const auto& name : names)
        found.append(find(name.second));
    return found;
}

QString CPluginFinder::places() const
{
    QStringList places = m_firstFolders;
    const QStringList searchPath = libraryPathFolders();
    places.append(searchPath.isEmpty() ? QStringLiteral("LD_LIBRARY_PATH (not set)")
                                       : QStringLiteral("LD_LIBRARY_PATH (%1)").arg(searchPath.join(QLatin1Char(':'))));
    places.append(QStringLiteral("the loader's cache (/etc/ld.so.cache)"));
    places.append(loaderDefaultFolders());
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
    // Both names are tried before returning, so one message can name both missing exports.
    for (const char* name : {create, destroy}) {
        if (!library.resolve(name))
            missing.append(QLatin1String(name));
    }
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("loads, but does not export %1").arg(missing.join(QStringLiteral(" and ")));
}
