/*
 * Loads the controller library at run time, trying one given file or a list of places in turn, and
 * resolves its entry points into function pointers. load() stops at the first file that tryFile()
 * accepts; each refusal leaves a line that failure() puts into one message. After a successful
 * load the init and free pointers are set, while the others may be null and need a check before
 * use.
 */
#include "CCoreLibrary.h"

#include <QCoreApplication>
#include <QDir>

bool CCoreLibrary::load(const QString& file)
{
    m_errors.clear();
    // A file that was named is the one tried: if it fails, no other build is taken in its place.
    const QStringList files = file.isEmpty() ? candidates() : QStringList{file};
    for (const QString& candidate : files) {
        if (tryFile(candidate))
            return true;
    }
    return false;
}

QString CCoreLibrary::failure() const
{
    // Indents the second and later errors like the first.
    return QStringLiteral("cannot load the ztCoreCtrl library. Tried:\n  ")
           + error().replace(QLatin1Char('\n'), QStringLiteral("\n  "));
}

QStringList CCoreLibrary::candidates()
{
    const QDir here(QCoreApplication::applicationDirPath());
    const QString name = QStringLiteral("libztCoreCtrl.so");
    return {
        // installed, the file of the soname: the library's package has no
        // link of the bare name, which is the development package's
        QDir::cleanPath(here.filePath(QStringLiteral(ZT_COMMON_INSTALL_LIBRARY_DIR "/" ZT_COMMON_LIBRARY_SONAME))),
        QDir::cleanPath(here.filePath(QStringLiteral(ZT_COMMON_INSTALL_LIBRARY_DIR "/") + name)),
        QDir::cleanPath(here.filePath(QStringLiteral(ZT_COMMON_BUILD_LIBRARY_DIR "/") + name)),
        QStringLiteral("ztCoreCtrl"),
    };
}

bool CCoreLibrary::tryFile(const QString& file)
{
    m_library.setFileName(file);
    if (!m_library.load()) {
        m_errors.append(m_library.errorString());
        return false;
    }
    m_init = reinterpret_cast<InitFunc>(m_library.resolve("Lib_CoreCtrl_Init"));
    m_free = reinterpret_cast<FreeFunc>(m_library.resolve("Lib_CoreCtrl_Free"));
    m_version = reinterpret_cast<VersionFunc>(m_library.resolve("Lib_CoreCtrl_Version"));
    m_selectRecipe = reinterpret_cast<SelectRecipeFunc>(m_library.resolve("Lib_CoreCtrl_SelectRecipe"));
    m_recipe = reinterpret_cast<RecipeFunc>(m_library.resolve("Lib_CoreCtrl_Recipe"));
    m_triggerNow = reinterpret_cast<TriggerNowFunc>(m_library.resolve("Lib_CoreCtrl_TriggerNow"));
    // Init and free are enough to accept a file; the other exports are optional.
    if (m_init && m_free)
        return true;
    m_errors.append(QStringLiteral("%1: does not export Lib_CoreCtrl_Init and Lib_CoreCtrl_Free")
                        .arg(m_library.fileName()));
    // Cleared before the unload, after which these addresses would point into code no longer
    // mapped. The next candidate starts from null again.
    m_init = nullptr;
    m_free = nullptr;
    m_version = nullptr;
    m_selectRecipe = nullptr;
    m_recipe = nullptr;
    m_triggerNow = nullptr;
    m_library.unload();
    return false;
}
