#include "util/PluginFile.h"

#include "util/ztPlatform.h"
#include "ztDynamicLoader.h"
#include "ztPluginNames.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

// Qt's words for a file it cannot load, for the reasons found before Qt is asked.
QString cannotLoad(const QString& what, const QString& why)
{
    return QStringLiteral("Cannot load library %1: (%2)").arg(what, why);
}

} // namespace

PluginFile::PluginFile() = default;

PluginFile::~PluginFile() = default;

PluginFile::Outcome PluginFile::load(const QString& name, const char* createName, const char* deleteName)
{
    release();
    QStringList reasons;
    QStringList notThere; // places without the file, named first when nothing loads
    const QFileInfo given(name);
    const QString file = ztPluginNames::fileOf(given.fileName());
    bool loaded = false;
    if (name.contains(QLatin1Char('/'))) {
        loaded = loadFile(QDir(given.path()).filePath(file), &reasons);
    } else {
        QStringList tried;     // as written, for the folders of our own below
        QStringList triedReal; // canonical, for the files the loader's search found
        // A folder of our own is tried whether the file is there or not, so
        // that the failure names every place.
        const auto tryFolder = [&](const QString& folder) {
            const QString place = QDir(folder).filePath(file);
            const QString real = QFileInfo(place).canonicalFilePath();
            if (tried.contains(place) || (!real.isEmpty() && triedReal.contains(real)))
                return false;
            tried.append(place);
            triedReal.append(real);
            return loadFile(place, &reasons);
        };
        // The shipped plug-in folder first: a stray file of the same name in
        // the system's folders must not win over it. Where the file is not
        // there, it is named only when no place has one that loads.
        for (const QString& folder : ztPluginNames::foldersBeforeLoader(libraryFolder())) {
            const QString place = QDir(folder).filePath(file);
            if (loaded || tried.contains(place))
                continue;
            if (QFileInfo::exists(place)) {
                loaded = tryFolder(folder);
            } else {
                tried.append(place);
                loadFile(place, &notThere);
            }
        }
        bool onLoaderPath = false;
        for (const QString& candidate : loaderSearchFiles(file)) {
            const QFileInfo info(candidate);
            // the loader passes over what is not there; so does this search
            if (loaded || !info.exists() || triedReal.contains(info.canonicalFilePath()))
                continue;
            onLoaderPath = true;
            tried.append(candidate);
            triedReal.append(info.canonicalFilePath());
            loaded = loadFile(candidate, &reasons);
        }
        if (!loaded && !onLoaderPath)
            reasons.append(cannotLoad(
                name, file + QStringLiteral(" is not on LD_LIBRARY_PATH, in the loader's cache or in its default folders")));
        // The install folder serves a tree installed where it was configured
        // for; the library's own folder plug-ins put beside it.
        for (const QString& folder : ztPluginNames::foldersAfterLoader(libraryFolder())) {
            if (!loaded)
                loaded = tryFolder(folder);
        }
    }
    if (!loaded) {
        m_failure = (notThere + reasons).join(QStringLiteral("; "));
        return NotLoaded;
    }

    m_create = m_library->resolve(createName);
    m_delete = m_library->resolve(deleteName);
    QStringList missing;
    if (!m_create)
        missing.append(QLatin1String(createName));
    if (!m_delete)
        missing.append(QLatin1String(deleteName));
    if (!missing.isEmpty()) {
        m_create = nullptr;
        m_delete = nullptr;
        reasons.append(QStringLiteral("%1 does not export %2").arg(fileName(), missing.join(QStringLiteral(" and "))));
    }
    m_failure = reasons.join(QStringLiteral("; "));
    return missing.isEmpty() ? Loaded : ExportMissing;
}

bool PluginFile::loadFile(const QString& file, QStringList* reasons)
{
    QString reason = loaderRefusal(file);
    if (reason.isEmpty()) {
        auto library = std::make_unique<QLibrary>(file);
        if (library->load()) {
            m_library = std::move(library);
            return true;
        }
        reason = library->errorString();
    } else {
        reason = cannotLoad(file, reason);
    }
    reasons->append(reason);
    if (QFileInfo::exists(file))
        m_passedOver.append(reason);
    return false;
}

QString PluginFile::fileName() const
{
    return m_library ? m_library->fileName() : QString();
}

QFunctionPointer PluginFile::optionalSymbol(const char* name) const
{
    return m_library && m_create ? m_library->resolve(name) : nullptr;
}

void PluginFile::release()
{
    m_create = nullptr;
    m_delete = nullptr;
    m_failure.clear();
    m_passedOver.clear();
    // QLibrary's destructor does not unload the file
    m_library.reset();
}
