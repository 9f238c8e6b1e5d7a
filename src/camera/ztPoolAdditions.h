#ifndef ZTPOOLADDITIONS_H
#define ZTPOOLADDITIONS_H

#include "ICameraPlugin.h"

// The library's table of additions to IPoolCallback (PoolAdditions in
// ICameraPlugin.h), the one every camera pool hands out: constant, and valid
// for the life of the process. Each entry is implemented by the component
// whose job it is; this class only assembles the table.
class ztPoolAdditions
{
public:
    static const PoolAdditions* table();
};

#endif // ZTPOOLADDITIONS_H
