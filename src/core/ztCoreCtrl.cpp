/*
 * C-linkage entry points through which a host creates a controller, stops and deletes it, and
 * reads the version.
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
    core->IStop();
    delete core;
}

ZTCORECTRL_EXPORT const char* Lib_CoreCtrl_Version()
{
    return ZTCORECTRL_VERSION;
}
}
