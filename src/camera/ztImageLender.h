#ifndef ZTIMAGELENDER_H
#define ZTIMAGELENDER_H

#include "ICameraPlugin.h"
#include "ztMutex.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <unordered_map>

class CCameraPool;

// The public header declares the lender a camera holds and nothing of it.
struct ImageLender
{
};

// Image memory lent to one camera (PoolAdditions' version 2 entries, which
// are the static members below): blocks of ztImageBufferPool the camera
// fills itself and pushes back as completed images, so that the intake
// takes them without a copy.
//
// Each lent block is a pool image the lender holds (Lent::block) from the
// camera's take until it goes back to the pool. A pushed block travels as a
// second QImage over the same pixels whose cleanup function is the
// lender's: when its last copy is gone (the worker's, a display, an
// algorithm's), the block is the camera's again, handed back through the
// camera's `returned`, or goes back to the pool for a camera without one or
// a lender that was closed. The lender itself goes when it was closed and
// its last block is back.
//
// Thread-safe: the camera's threads take, push and give back, any thread
// lets an image go. `returned` is called under the lender's mutex, so a
// close knows that none is under way and none follows.
class ztImageLender : public ImageLender
{
public:
    static ImageLender* open(IPoolCallback* pool, PoolAdditions::ImageReturned returned, void* context);
    static uint8_t* take(ImageLender* lender, int32_t width, int32_t lines, int32_t bitsPerPixel,
                         int32_t format);
    static int push(ImageLender* lender, CameraFrame* frame);
    static void giveBack(ImageLender* lender, uint8_t* data);
    static void close(ImageLender* lender);

private:
    struct Lent
    {
        ztImageLender* owner;
        QImage block; // the pool's image whose pixels are lent
        int32_t width;
        int32_t lines;
        int32_t bitsPerPixel;
        int32_t format;
        bool withCamera; // the camera's, else under an image of the library
    };

    ztImageLender(CCameraPool* pool, PoolAdditions::ImageReturned returned, void* context);

    // The pushed image's cleanup: its last copy is gone. Runs inside Qt, in
    // any thread; nothing in it throws.
    static void imageGone(void* lent);
    // The block is the lender's again, after a push: to the camera, or to
    // the pool; the last one of a closed lender destroys it.
    void blockBack(Lent* lent);

    CCameraPool* const m_pool;
    const PoolAdditions::ImageReturned m_returned;
    void* const m_context;
    // the mutex protects the lents and m_open; held across `returned`
    ztMutex m_mutex;
    std::unordered_map<const uint8_t*, std::unique_ptr<Lent>> m_lent ZT_GUARDED_BY(m_mutex);
    bool m_open ZT_GUARDED_BY(m_mutex) = true;
};

#endif // ZTIMAGELENDER_H
