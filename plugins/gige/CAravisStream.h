#ifndef CARAVISSTREAM_H
#define CARAVISSTREAM_H

#include "AravisCameraQuery.h"

#include <arv.h>

#include "ICameraPlugin.h"
#include "ztMutex.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The stream side of an Aravis camera, kept apart from its control side as
// Aravis keeps ArvStream apart from ArvCamera: the stream's buffers, the push
// of every completed one into the library, the frames' running numbers and
// the count of buffers that came back without a usable image.
//
// Between open and halt every completed buffer is pushed whole, from
// Aravis's stream thread. Where the library lends image memory (PoolAdditions)
// and a buffer holds nothing but the image (no chunks), the stream's buffers
// are the library's blocks: a pushed one is the image, no copy, and goes
// back to the stream when the image's last user lets go. Images hold at
// most all buffers but LentReserve: beyond that (a host or an algorithm
// that keeps images) the library copies, so that images held never make
// the stream run out, nor the stream allocate. Otherwise the library
// copies, and each buffer goes back to the stream at once. Frames the
// device numbered that never came out of the stream (no free buffer, every
// packet lost) are counted from the gaps in its frame ids, as
// framesMissing, and warned about with the bad buffers. Failed buffers are counted and warned about at
// most once a second, and once more at close. The numbers and counts go on
// from one open to the next.
//
// One thread at a time: open, halt and close come from the camera's control
// calls, which take turns; pushingHere and counters from any thread; a
// lent buffer comes back from any thread.
class CAravisStream
{
public:
    using Warn = std::function<void(const QString& text)>;

    // A chunk whose value each frame hands to the library.
    struct Chunk
    {
        const char* name;            // the ChunkSelector entry, "ExposureTime"
        const char* feature;         // the value's feature, "ChunkExposureTime"
        CameraFrameInfo::Field field;
        bool isFloat;
    };
    // The chunk of a ChunkSelector name, null for one the plug-in does not
    // hand over; names lists those it does, for messages.
    static const Chunk* chunkNamed(const std::string& name);
    static QString chunkNames();

    // pool stays the library's and outlives the stream. warn tells a message
    // about the camera; it is called from the control calls and from the
    // stream thread.
    CAravisStream(IPoolCallback* pool, Warn warn);
    // Closes first.
    ~CAravisStream();
    CAravisStream(const CAravisStream&) = delete;
    CAravisStream& operator=(const CAravisStream&) = delete;

    // Creates camera's stream with `buffers` buffers of `payload` bytes each
    // and delivers from now on; the frames carry record, which stays the
    // library's. False, warned, when Aravis makes no stream.
    // Each frame's CameraFrameInfo tells the trigger and trigger line of
    // trigger (what the device is set to), the buffer's timestamps and
    // unwrapped frame id, and the values of chunks, enabled on the device
    // already.
    bool open(ArvCamera* camera, CameraRecord* record, guint payload, int buffers,
              const CameraFrameInfo& trigger, std::vector<const Chunk*> chunks);
    // Once it has returned, no push is under way and none follows. From
    // inside a push of this stream it ends the delivery after that push; the
    // stream itself then goes at the next close.
    void halt();
    // Halts, frees the stream (ending its thread; the buffers still queued
    // go with it) and warns of the buffers lost since the last warning.
    // Nothing when no stream is open.
    void close();
    bool isOpen() const { return m_stream != nullptr; }
    // Whether the calling thread is inside a push of this stream.
    bool pushingHere() const;

    // Fills the frame and buffer counts of out.
    void counters(AravisCameraCounters* out) const;

private:
    using Clock = std::chrono::steady_clock;

    // What a buffer without a usable image is counted as.
    enum class Loss { Incomplete, TimedOut, Failed };

    // Buffers that came back without a usable image.
    struct BadBuffers
    {
        int64_t incomplete = 0;
        int64_t timedOut = 0;
        int64_t failed = 0;
        int64_t missing = 0; // frame ids the device went past that never came as a buffer
        int64_t total() const { return incomplete + timedOut + failed + missing; }
    };

    // A stream buffer over a block of the library's image memory.
    struct LentBuffer
    {
        uint8_t* data;
        ArvBuffer* buffer;
        bool inStream; // else the library's, under an image
    };

    // Aravis's stream thread.
    static void onStreamEvent(void* stream, ArvStreamCallbackType type, ArvBuffer* buffer);
    // The library let go of a lent block: from any thread, under the
    // lender's lock.
    static void onReturned(void* stream, uint8_t* data);
    // Makes the stream's buffers blocks of the library's image memory, for
    // images of camera's region and format of payload bytes; false (nothing
    // made) where the library lends none or the buffers would hold more
    // than the image.
    bool lendBuffers(ArvCamera* camera, ArvStream* stream, guint payload, int buffers, bool chunks);
    // Ends the lending of a stream that is gone.
    void endLending();
    // Tells the analysis that the delivery lock is held: the stream thread
    // inside a push (pushingHere()) took it in onStreamEvent.
    void deliveryLockHeldHere() const ZT_ASSERT_CAPABILITY(m_deliveryMutex) {}
    // Whether the buffer went to the library, to come back through onReturned.
    bool deliver(ArvBuffer* buffer) ZT_REQUIRES(m_deliveryMutex);
    // The device's frame ids went past skipped frames that never came as
    // a buffer: counted, and warned of with the bad buffers.
    void countMissing(int64_t skipped) ZT_REQUIRES(m_deliveryMutex);
    // The stream's count of frames it dropped with no free buffer.
    static guint64 underrunsOf(ArvStream* stream);
    void readChunks(ArvBuffer* buffer) ZT_REQUIRES(m_deliveryMutex);
    void countBadBuffer(Loss loss) ZT_REQUIRES(m_deliveryMutex);
    void reportBadBuffers(bool now) ZT_REQUIRES(m_deliveryMutex);

    // Lent buffers kept in the stream, never under images: one being
    // filled, one ready for the next frame.
    static constexpr int LentReserve = 2;

    IPoolCallback* const m_pool;
    const PoolAdditions* const m_additions; // the library's; null from a library without them
    const Warn m_warn;

    // The lending of the open stream, made in open before any buffer is in
    // the stream and ended in close after the stream is gone; null without.
    ImageLender* m_lender = nullptr;
    std::vector<LentBuffer> m_lent;
    std::atomic<int> m_lentOut{0}; // of them, under images
    int32_t m_lentWidth = 0;
    int32_t m_lentHeight = 0;
    int32_t m_lentBits = 0;
    int32_t m_lentFormat = 0;
    // the mutex protects the lent buffers' inStream and m_openStream: a
    // returned buffer goes back into m_openStream while it is set, and the
    // counters read its count of dropped frames
    mutable ztMutex m_streamMutex;
    ArvStream* m_openStream ZT_GUARDED_BY(m_streamMutex) = nullptr;

    ArvStream* m_stream = nullptr; // owned; the control calls'; null while none is open

    // the mutex protects the delivery state below; the stream thread holds it
    // for each buffer, so a halt that has taken it knows that no push is
    // under way and that none will follow
    ztMutex m_deliveryMutex;
    // The delivery state, the stream thread's for each buffer.
    bool m_delivering ZT_GUARDED_BY(m_deliveryMutex) = false;
    ArvStream* m_deliveryStream ZT_GUARDED_BY(m_deliveryMutex) = nullptr; // the stream buffers go back to
    CameraFrame m_frame ZT_GUARDED_BY(m_deliveryMutex);
    CameraFrameInfo m_info ZT_GUARDED_BY(m_deliveryMutex);      // attached to m_frame
    std::vector<const Chunk*> m_chunks ZT_GUARDED_BY(m_deliveryMutex);
    std::vector<bool> m_chunkMissed ZT_GUARDED_BY(m_deliveryMutex); // warned of: absent from a buffer
    ArvChunkParser* m_chunkParser ZT_GUARDED_BY(m_deliveryMutex) = nullptr; // owned; null without chunks
    bool m_haveFrameId ZT_GUARDED_BY(m_deliveryMutex) = false;
    guint64 m_lastFrameId ZT_GUARDED_BY(m_deliveryMutex) = 0;
    guint64 m_frameIdBase ZT_GUARDED_BY(m_deliveryMutex) = 0;   // what the 16-bit ids' wraps add up to
    BadBuffers m_unreported ZT_GUARDED_BY(m_deliveryMutex); // since the last warning
    Clock::time_point m_lastReport ZT_GUARDED_BY(m_deliveryMutex);
    int64_t m_badSinceFrame ZT_GUARDED_BY(m_deliveryMutex) = 0; // bad buffers since the last frame

    // Starts at 1: the library lowers frameNo to refuse a frame, but not below 0.
    std::atomic<int32_t> m_frameNo{1};
    std::atomic<int64_t> m_framesPushed{0};
    std::atomic<int64_t> m_framesRefused{0};
    std::atomic<int64_t> m_incomplete{0};
    std::atomic<int64_t> m_timedOut{0};
    std::atomic<int64_t> m_failed{0};
    std::atomic<int64_t> m_underrunsClosed{0}; // of the streams closed before
    std::atomic<int64_t> m_framesMissing{0};
    std::atomic<int64_t> m_framesInPlace{0};
};

#endif // CARAVISSTREAM_H
