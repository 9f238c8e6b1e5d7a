/*
 * Plain C entry points through which a host creates, uses and frees a controller. Each call that
 * takes a controller checks it for null first, then casts it to CCoreCtrl without a run-time
 * check, so only pointers from Lib_CoreCtrl_Init may be passed.
 */
#include "ICoreCtrl.h"
#include "core/CCoreCtrl.h"

extern "C" {

ZTCORECTRL_EXPORT ICoreCtrl* Lib_CoreCtrl_Init()
{
    return new CCoreCtrl;
}

ZTCORECTRL_EXPORT void Lib_CoreCtrl_Free(ICoreCtrl* core)
{
    if (!core)
        return;
    // every controller is ours; one freed from another thread stays, unharmed
    if (!static_cast<CCoreCtrl*>(core)->inHostThread("Lib_CoreCtrl_Free"))
        return;
    // Stopped while the object is still whole, before its destructor runs.
    core->IStop();
    delete core;
}

ZTCORECTRL_EXPORT const char* Lib_CoreCtrl_Version()
{
    return ZTCORECTRL_VERSION;
}

ZTCORECTRL_EXPORT bool Lib_CoreCtrl_SelectRecipe(ICoreCtrl* core, const QString& name, QString* reason)
{
    if (!core) {
        if (reason)
            *reason = QStringLiteral("no controller");
        return false;
    }
    return static_cast<CCoreCtrl*>(core)->selectRecipe(name, reason);
}

ZTCORECTRL_EXPORT bool Lib_CoreCtrl_Recipe(ICoreCtrl* core, QString* name, QString* hash)
{
    // A null controller gives false and leaves name and hash untouched.
    return core && static_cast<CCoreCtrl*>(core)->recipe(name, hash);
}

ZTCORECTRL_EXPORT bool Lib_CoreCtrl_TriggerNow(ICoreCtrl* core, const QString& key, QString* reason)
{
    if (!core) {
        if (reason)
            *reason = QStringLiteral("no controller");
        return false;
    }
    return static_cast<CCoreCtrl*>(core)->triggerNow(key, reason);
}
}
