/*
 * Fills one PoolAdditions on the first call, with static functions of ztImageLender and
 * CCameraPool, and returns the address of that same table from then on.
 */
#include "camera/ztPoolAdditions.h"

#include "camera/CCameraPool.h"
#include "camera/ztImageLender.h"

const PoolAdditions* ztPoolAdditions::table()
{
    static const PoolAdditions additions = [] {
        PoolAdditions t;
        t.openImageMemory = &ztImageLender::open;
        t.takeImageMemory = &ztImageLender::take;
        t.pushImageMemory = &ztImageLender::push;
        t.giveBackImageMemory = &ztImageLender::giveBack;
        t.closeImageMemory = &ztImageLender::close;
        t.cameraLost = &CCameraPool::cameraLost;
        return t;
    }();
    return &additions;
}
