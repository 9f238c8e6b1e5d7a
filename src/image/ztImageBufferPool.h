#ifndef ZTIMAGEBUFFERPOOL_H
#define ZTIMAGEBUFFERPOOL_H

#include "core/zt_singleton_base.h"
#include "ztMutex.h"

#include <QImage>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

// Pixel memory of camera images, kept for the next image of the same size
// instead of going back to the system: memory the system hands out fresh is
// faulted in and zeroed page by page, which at camera rates costs more than
// the copy of the pixels itself.
//
// An image made here is an ordinary QImage over a block of the pool; the
// block comes back when the last copy of that image is destroyed (the
// worker's, a display copy the host keeps, an algorithm's), in whichever
// thread that happens, so a block is never handed out while anything still
// refers to it. Blocks come back to be kept only while an intake is attached,
// at most keep() of each size, and only of a size asked for twice: a camera
// whose geometry changes with every image gets nothing kept for sizes that
// never come again. All kept blocks together stay within KeptBytesCap. A
// block that no image took for a whole idle period is released, so a size
// that is no longer used leaves nothing behind, and a stop of the cameras
// releases what is kept at once (releaseAllKept).
//
// Thread-safe: every member, from any thread at once.
class ztImageBufferPool : public zt_singleton_base<ztImageBufferPool>
{
public:
    using Clock = std::chrono::steady_clock;

    // The most bytes kept at once, every size together: 512 MiB. Kept blocks
    // are memory no image uses, there for the next images, and a pipeline
    // that keeps up needs few: 8 of the largest images the benchmarks run
    // (8192x8192 GRAY8, 64 MiB), twice what they have on their way at once,
    // or a full queue, every worker's image and the displays (49 on 15
    // processors) of 10 MiB each. A block that would pass it is freed, so a
    // burst of a larger pipeline costs allocations, never more memory held.
    static constexpr size_t KeptBytesCap = size_t(512) << 20;
    // The sizes asked for once that are remembered, so that the second ask
    // of one of them gets its blocks kept: a few cameras' geometries, each
    // of a size its images are made in.
    static constexpr size_t RememberedSizes = 16;

    // What the pool did since it was made, and what it holds now.
    struct Counters
    {
        uint64_t allocated = 0; // blocks taken from the system
        uint64_t reused = 0;    // images given a block that was kept
        uint64_t released = 0;  // blocks given back to the system
        uint64_t kept = 0;      // blocks kept now, no image on them
        uint64_t inUse = 0;     // blocks under an image now
        uint64_t keptBytes = 0; // bytes of the kept blocks, at most the cap
    };

    // The process's pool is instance(); tests make their own, with an idle
    // period long enough that only their releaseIdle(when) calls release,
    // and a cap of their own size.
    explicit ztImageBufferPool(std::chrono::milliseconds idlePeriod = std::chrono::milliseconds(1000),
                               size_t keptBytesCap = KeptBytesCap);
    // Releases the kept blocks. No image of this pool may be left.
    ~ztImageBufferPool() override;
    ztImageBufferPool(const ztImageBufferPool&) = delete;
    ztImageBufferPool& operator=(const ztImageBufferPool&) = delete;

    // An image of that geometry whose pixels are a block of the pool, laid out
    // as QImage lays out its own (rows 32-bit aligned), not initialised. Null
    // for Format_Invalid, no size, a size QImage cannot hold, or no memory.
    QImage image(int width, int height, QImage::Format format);
    // A copy of source in a block of the pool: pixels and colour table. Null
    // when source is null or no memory.
    QImage copy(const QImage& source);

    // An intake that takes images from the pool starts or stops. While one
    // is attached, blocks that come back are kept, up to keep of each size
    // (the largest any attached intake asked for); once the last detaches,
    // the kept blocks are released and returning ones are not kept.
    void attachIntake(int keep);
    void detachIntake();

    // Releases the blocks that stayed kept, untaken, through the whole idle
    // period that ended at when; does nothing until a period has passed since
    // the last release. Taking and returning blocks call it too, but an idle
    // pipeline takes none: a periodic thread calls it.
    void releaseIdle(Clock::time_point when = Clock::now());
    // The cameras stopped: releases every kept block now, and every block
    // that comes back until an image is asked for again, since nothing will
    // take them soon.
    void releaseAllKept();

    Counters counters() const;

    // For ThreadSanitizer builds (nothing in others): this thread is done
    // with the pixels of its copy of image. The last copy gives the block
    // back inside Qt, whose reference count the sanitizer cannot see, so a
    // thread that read pixels marks that before it drops its copy, and the
    // pool's next taker of the block acquires the mark.
    static void doneWith(const QImage& image);

private:
    struct Block
    {
        ztImageBufferPool* owner;
        size_t bytes;
        uchar* data;
        Block* next; // in a list of kept or released blocks
    };

    // The blocks of one size. The kept ones are a stack, so that the block
    // taken is the one returned last, still in the cache; the bottom ones
    // are those an idle release lets go.
    struct SizeClass
    {
        // asked for more than once, so its blocks are worth keeping
        bool repeated = false;
        Block* kept = nullptr;
        size_t keptCount = 0;
        size_t inUse = 0;
        // the fewest kept since the last idle release: blocks nobody needed
        size_t fewestKept = 0;
    };

    // QImage's cleanup function: the last copy of an image is gone. Runs
    // inside Qt, so nothing in it may throw: lists link through the blocks.
    static void imageGone(void* block);

    Block* take(size_t bytes);
    void giveBack(Block* block);
    // Whether bytes is a remembered size; remembers it if not.
    bool askedBeforeLocked(size_t bytes) ZT_REQUIRES(m_mutex);
    // Moves the blocks to release now (kept ones nobody took through the
    // period) onto released; the lock is held, and the caller frees them
    // after unlocking.
    void collectIdleLocked(Clock::time_point when, Block*& released) ZT_REQUIRES(m_mutex);
    // Moves every kept block onto released.
    void collectAllLocked(Block*& released) ZT_REQUIRES(m_mutex);
    // Keeps the top stay(sizeClass) blocks of each size and moves the others
    // onto released; drops the sizes left with nothing.
    template <typename Stay>
    void releaseKeptLocked(Stay stay, Block*& released) ZT_REQUIRES(m_mutex);
    static void freeBlocks(Block* list);

    const Clock::duration m_idlePeriod;
    const size_t m_keptBytesCap;
    // the mutex protects the members below; never held while memory is
    // allocated, freed or copied
    mutable ztMutex m_mutex;
    std::map<size_t, SizeClass> m_sizes ZT_GUARDED_BY(m_mutex);
    // sizes asked for once, the oldest overwritten first
    std::array<size_t, RememberedSizes> m_askedOnce ZT_GUARDED_BY(m_mutex){};
    size_t m_nextAskedOnce ZT_GUARDED_BY(m_mutex) = 0;
    Clock::time_point m_lastIdleRelease ZT_GUARDED_BY(m_mutex);
    int m_intakes ZT_GUARDED_BY(m_mutex) = 0;
    size_t m_keep ZT_GUARDED_BY(m_mutex) = 0;
    // set by releaseAllKept, cleared by the next image asked for
    bool m_stopped ZT_GUARDED_BY(m_mutex) = false;
    Counters m_counters ZT_GUARDED_BY(m_mutex);
};

#endif // ZTIMAGEBUFFERPOOL_H
