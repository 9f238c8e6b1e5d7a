#ifndef CCORELIBRARY_H
#define CCORELIBRARY_H

#include "ICoreCtrl.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

// Finds libztCoreCtrl.so at run time and resolves its exports. A host
// that links nothing of the library runs with whichever build it finds, so it
// says which file it took.
//
// The library is never unloaded: its delivery object lives until then, and
// nothing is gained by unloading it just before the process ends.
//
// Host's thread only; the host owns the loader and the controller it
// creates through init().
class CCoreLibrary
{
public:
    using InitFunc = decltype(&Lib_CoreCtrl_Init);
    using FreeFunc = decltype(&Lib_CoreCtrl_Free);
    using VersionFunc = decltype(&Lib_CoreCtrl_Version);
    using SelectRecipeFunc = decltype(&Lib_CoreCtrl_SelectRecipe);
    using RecipeFunc = decltype(&Lib_CoreCtrl_Recipe);
    using TriggerNowFunc = decltype(&Lib_CoreCtrl_TriggerNow);

    // file: the one file to try; empty: candidates() in turn.
    bool load(const QString& file);
    // Every file tried and why it failed, one per line.
    QString error() const { return m_errors.join(QLatin1Char('\n')); }
    // "cannot load the ztCoreCtrl library. Tried:" and error(), indented.
    QString failure() const;
    QString fileName() const { return m_library.fileName(); }
    InitFunc init() const { return m_init; }
    FreeFunc free() const { return m_free; }
    // Null for a library older than 0.2, which lacks the export.
    VersionFunc version() const { return m_version; }
    // Null for a library without recipes.
    SelectRecipeFunc selectRecipe() const { return m_selectRecipe; }
    RecipeFunc recipe() const { return m_recipe; }
    // Null for a library without the immediate software trigger.
    TriggerNowFunc triggerNow() const { return m_triggerNow; }

    // The installed library folder beside the executable's (../lib, or what
    // GNUInstallDirs chose; the soname's file, then the bare name), the build tree's library folder (a host run
    // where it was built), then the bare name for the system's loader
    // (LD_LIBRARY_PATH, then the system's library folders).
    static QStringList candidates();

private:
    bool tryFile(const QString& file);

    QLibrary m_library;
    InitFunc m_init = nullptr;
    FreeFunc m_free = nullptr;
    VersionFunc m_version = nullptr;
    SelectRecipeFunc m_selectRecipe = nullptr;
    RecipeFunc m_recipe = nullptr;
    TriggerNowFunc m_triggerNow = nullptr;
    QStringList m_errors;
};

#endif // CCORELIBRARY_H
