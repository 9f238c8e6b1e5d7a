#include "camera/ztPoolAdditions.h"

const PoolAdditions* ztPoolAdditions::table()
{
    static const PoolAdditions additions;
    return &additions;
}
