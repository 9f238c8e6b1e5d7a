/*
 * Works out which file a plug-in name leads to by walking an ordered list of places. The
 * constructor gathers the places once; find() turns them into candidate paths, takes the first
 * that exists and notes the others as shadowed. cameraPlugins() collects names from the same
 * places and sends each through find(), so both give the same answer for a name.
 */
#include "CPluginFinder.h"

#include "HostPlatform.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>

#include <algorithm>

namespace {

QString fileOf(const QString& name)
{
    return QStringLiteral("lib") + name + QStringLiteral(".so");
}

} // namespace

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

QString CPluginFinder::cameraPluginName(int type)
{
    // Integer division drops the last digit towards zero: 123 gives vxCam_120, and -15 gives
    // vxCam_-10.
    return QStringLiteral("vxCam_") + QString::number(type / 10 * 10);
}

CPluginFinder::Found CPluginFinder::find(const QString& name) const
{
    const QString file = fileOf(name);
    QStringList candidates;
    for (const QString& folder : m_searchPath)
        candidates.append(QDir(folder).filePath(file));
    if (m_cache.contains(file))
        candidates.append(m_cache.value(file));
    for (const QString& folder : m_lastFolders)
        candidates.append(QDir(folder).filePath(file));

    Found found{name, QString(), {}};
    QStringList seen;
    for (const QString& candidate : qAsConst(candidates)) {
        // Empty for a file that does not exist or a dangling link. Comparing resolved paths keeps
        // one file, reached through two folders linked to each other, from being listed as
        // shadowing itself.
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
    // Stricter than the wildcard used below: libvxCam_100_old.so passes that but has no plain
    // number, so it is left out.
    static const QRegularExpression pattern(QStringLiteral("^lib(vxCam_-?\\d+)\\.so$"));
    QStringList names;
    auto take = [&names](const QString& file) {
        const QRegularExpressionMatch match = pattern.match(file);
        if (match.hasMatch() && !names.contains(match.captured(1)))
            names.append(match.captured(1));
    };
    for (const QString& folder : m_searchPath + m_lastFolders) {
        for (const QString& file : QDir(folder).entryList({QStringLiteral("libvxCam_*.so")}, QDir::Files))
            take(file);
    }
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        take(it.key());
    // Skips the six characters of "vxCam_" and compares numbers, so 90 comes before 100, which
    // sorting as text would reverse.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.mid(6).toInt() < b.mid(6).toInt();
    });
    QList<Found> found;
    for (const QString& name : qAsConst(names))
        found.append(find(name));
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

// The text returned continues a sentence the caller has begun with the file's path, hence no
// capital and no path in it.
QString CPluginFinder::unusable(const QString& path, const char* create, const char* destroy)
{
    // never unloaded: the library may load the same file, and a plug-in's
    // static state must not go away under it
    QLibrary library(path);
    if (!library.load())
        return QStringLiteral("does not load: %1").arg(library.errorString());
    QStringList missing;
    // Both names are tried even if the first is missing, so one message can name both.
    for (const char* name : {create, destroy}) {
        if (!library.resolve(name))
            missing.append(QLatin1String(name));
    }
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("loads, but does not export %1").arg(missing.join(QStringLiteral(" and ")));
}
