#ifndef INTAKEQUEUE_H
#define INTAKEQUEUE_H

// Header-only: it drives the library's camera pool, and this folder's
// library does not link the library.
#include "FrameBuilder.h"

#include "camera/CCameraPool.h"

// Queues count whole 8x4 GRAY8 images of a camera of its own ("filler").
inline void fillQueue(CCameraPool& pool, int count)
{
    FrameBuilder filler;
    filler.record().key = QStringLiteral("filler");
    for (int i = 0; i < count; ++i)
        pool.IPushCameraData(filler.build(8, 4, 8, PixelFormat::GRAY8));
}

// Frees every queued image; how many there were.
inline int drain(CCameraPool& pool)
{
    int n = 0;
    while (ztCameraImage* image = pool.IPopCameraImage()) {
        pool.IFreeCameraImage(image);
        ++n;
    }
    return n;
}

#endif // INTAKEQUEUE_H
