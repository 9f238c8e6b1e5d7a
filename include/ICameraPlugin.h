// The camera plug-in interface of ztCoreCtrl.
//
// A camera driver is a shared library named vxCam_<type rounded down to tens>
// (libvxCam_140.so serves the types 140 to 149) that exports Camera_Create and
// Camera_Delete with C linkage. It is written against this header alone and
// links nothing of the library: every call into the library goes through the
// IPoolCallback it is handed.
//
// No exception may leave a call from the library into a plug-in or from a
// plug-in into the library.
#ifndef ICAMERAPLUGIN_H
#define ICAMERAPLUGIN_H

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstring>

// X11 defines None as a macro; keep it from turning PixelFormat::None into a
// literal while this header is read.
#pragma push_macro("None")
#undef None

// Camera families. A family owns the ten type codes that start at its entry.
struct CameraType
{
    enum Code : int32_t {
        Unknown = 0,
        Virtual = 100,
        BitFlow = 110,
        Gige = 120,
        UsbCamera = 130,
        HIK = 140,
        Vimba = 150,
        Baumer = 160,
        AdLink = 170,
        DaHua = 180,
        Basler = 190,
        PtGray = 200,
        Euresys = 220,
        Dalsa = 230,
    };
};

// Where a camera stands in its open, start, stop and close cycle. The library
// writes it into CameraRecord::state after every step.
struct CameraState
{
    enum Code : int32_t {
        Uninitialized = 0, // no camera object exists for the record
        Initialized = 1,   // a camera object has been created
        Opened = 2,        // the device was opened
        Running = 3,       // capture was started
        Paused = 4,        // capture was stopped
        Closed = 5,        // the device was closed
    };
};

// Pixel format of a frame. Codes 6 to 10 are not used.
struct PixelFormat
{
    enum Code : int32_t {
        None = 0,
        GRAY8 = 1,
        RGB24 = 2,
        RGB32 = 3,
        GRAY16 = 4,
        RGB48 = 5,
        BGR24 = 11,
        BGR32 = 12,
    };
};

// The configuration of one camera, as ./config/camera.json holds it.
//
// The library owns every record it hands to Camera_Create and keeps its
// address until Camera_Delete of that camera has returned.
//
// Who writes what, and when a camera may read it:
// - Every field but `state` is written by the library in the host's thread
//   only: all of them in IUpdateCameraConfig (then ISetParam(nullptr), the
//   cue to read the record again), width and height before and gain and
//   exposure after the ISetParam of the host's parameter setters, `userFlag`
//   on the host's request. The library never does so while it is inside a
//   call of the camera, from whichever thread it makes it (IOpen,
//   IStartCapture, ... may run in its command thread): the calls of a
//   camera (Camera_Create, in the host's thread, and every ICamera
//   operation) may read any of these fields. The camera's own threads run
//   while the host may be rewriting the record: they must use copies taken
//   in one of those calls, never the record itself.
//   So a long call delays the host's changes of that camera's record: an
//   open that takes 2.5 s keeps an update or a parameter setter of the same
//   camera waiting as long.
// - `state` is written by the library from the host's thread and the command
//   thread with atomic stores (__atomic_store_n); a camera that reads it does
//   so with __atomic_load_n, from any thread. A camera whose device is gone
//   (unplugged, control lost) may store CameraState::Closed there itself, the
//   same way and from any of its threads, so that the library and the host
//   no longer take it for Running; the library's next step of the camera
//   records its own outcome over it. A library that has
//   PoolAdditions::cameraLost takes such a store, while it has the camera
//   capturing, for the report of a lost device.
// - The pool keeps its own copy of the key, height and id for the frames it
//   assembles, so what a camera pushes never depends on the record's text.
struct CameraRecord
{
    int32_t id = 0;           // camera number handed to the host's ImageVariantFunc
    int32_t type = 0;         // CameraType code; selects the plug-in
    uint8_t save = 0;
    uint8_t loop = 0;
    QString showname;         // display name
    QString key;              // the camera's name in the configuration
    int32_t width = 0;
    int32_t height = 0;       // > 0: the height of the images assembled from the frames
    int32_t zoom = 0;
    int32_t format = 0;       // PixelFormat code
    QString folder;
    QString save_img_suffix;
    int32_t algorithm = 0;
    QString rely_on_camera;
    int32_t exposure = 0;
    int32_t board_type = 0;
    int32_t board_num = 0;
    int32_t gain = 0;
    bool auto_open = true;    // opened by the start sequence
    QString camera_file;      // the plug-in's own settings file, if any
    bool userFlag = true;     // set by the host, read by plug-ins only
    int32_t state = 0;        // CameraState code, written by the library
};

// A parameter request. The caller owns the block; the camera reads `code`
// (and `value` when setting) and writes `value` when asked for it, and keeps
// nothing after the call.
struct CameraParam
{
    enum Code : int32_t {
        ParamExposure = 1,
        ParamGain = 0x10000,
        ParamWidth = 0x10003,
        ParamHeight = 0x10004,
    };

    int32_t code = 0;
    int32_t value = 0;
    uint8_t reserved[264] = {};
};

// One frame or band of lines pushed by a camera. The frame and its pixels stay
// the camera's: the library copies what it needs during IPushCameraData and
// keeps no pointer into it after the call. Bytes marked reserved are neither
// read nor written by the library, except those that CameraFrameInfo::attach
// fills: then IPushCameraData reads the frame's CameraFrameInfo (below).
struct CameraFrame
{
    uint8_t reserved0[8] = {};
    CameraRecord* record = nullptr; // the record the camera was created on
    uint8_t reserved16[4] = {};
    int32_t width = 0;              // pixels per line
    int32_t lines = 0;              // lines in this frame
    uint8_t reserved28[4] = {};
    int32_t bitsPerPixel = 0;
    int32_t format = 0;             // PixelFormat code
    uint8_t reserved40[4] = {};
    int32_t frameNo = 0;            // lowered by one when the library refuses the frame
    int32_t opaqueTag = 0;          // the camera's own; the library passes it by
    uint8_t reserved52[12] = {};
    // lines x width x ((bitsPerPixel + 7) / 8) bytes, rows packed back to back
    const uint8_t* data = nullptr;
};

// The reserved bytes of a CameraFrame that the library's additions below
// use: an 8-byte marker in reserved0 and an address in reserved52[4..11]
// (offset 56, aligned). Each addition has a marker of its own.
struct CameraFrameMark
{
    static constexpr size_t PointerOffset = 4;

    // Writes marker and address into frame.
    static void write(CameraFrame& frame, uint64_t marker, const void* address);
    // Whether frame carries marker.
    static bool carries(const CameraFrame& frame, uint64_t marker);
    // The address in frame's reserved bytes, whatever they hold.
    static void* address(const CameraFrame& frame);
};

inline void CameraFrameMark::write(CameraFrame& frame, uint64_t marker, const void* address)
{
    static_assert(sizeof(frame.reserved0) == sizeof(marker), "the marker fills reserved0");
    std::memcpy(frame.reserved0, &marker, sizeof(marker));
    static_assert(sizeof(frame.reserved52) - PointerOffset >= sizeof(address), "the address fits reserved52");
    std::memcpy(frame.reserved52 + PointerOffset, &address, sizeof(address));
}

inline bool CameraFrameMark::carries(const CameraFrame& frame, uint64_t marker)
{
    uint64_t held;
    std::memcpy(&held, frame.reserved0, sizeof(held));
    return held == marker;
}

inline void* CameraFrameMark::address(const CameraFrame& frame)
{
    void* address;
    std::memcpy(&address, frame.reserved52 + PointerOffset, sizeof(address));
    return address;
}

// Optional: what the device knows of a frame, handed to the library beside it.
//
// A camera fills one block and attaches it to its frame with attach(); the
// frame's reserved bytes then carry a marker and the block's address. During
// IPushCameraData a library that reads frame information copies the block
// and writes its own version into `taken`; a library built before frame
// information existed reads neither the reserved bytes nor the block, and
// `taken` stays 0. So after its first push a camera knows which library it
// runs in, and it works the same in both: the information is an addition,
// never a condition. A frame without the marker (every frame of a camera
// that never calls attach, whatever else its reserved bytes hold) is read as
// it always was.
//
// The block stays the camera's: it must be valid during the push only, and
// is read and written only from inside IPushCameraData, in the pushing
// thread. IDiscardCameraData does not read it.
//
// Later versions only add fields at the end and raise `version`; `size` is
// what the camera was built with, and the library reads no further than its
// own version's fields and what `size` covers.
struct CameraFrameInfo
{
    static constexpr uint32_t Magic = 0x4d46545au; // "ZTFM" in memory
    static constexpr uint32_t CurrentVersion = 1;
    // The marker attach() writes into CameraFrame::reserved0; the block's
    // address goes into reserved52[4..11].
    static constexpr uint64_t FrameMarker = 0x31415445'4d46545aull; // "ZTFMETA1" in memory
    static constexpr size_t PointerOffset = CameraFrameMark::PointerOffset;
    // The size of a first version's block, the least the library reads.
    static constexpr uint32_t Version1Size = 96;

    // Bits of `present`: which of the fields below carry a value.
    enum Field : uint32_t {
        DeviceTimestamp = 1u << 0, // deviceTimestampNs
        SystemTimestamp = 1u << 1, // systemTimestampNs
        FrameId = 1u << 2,         // frameId
        Trigger = 1u << 3,         // trigger, and triggerLine for a LineTrigger
        TriggerCount = 1u << 4,    // triggerCount
        ExposureTime = 1u << 5,    // exposureUs
        Gain = 1u << 6,            // gain
        LineStatus = 1u << 7,      // lineStatus
        EncoderValue = 1u << 8,    // encoderValue
    };

    // What made the device take the frame.
    enum TriggerKind : int32_t {
        TriggerUnknown = 0,
        FreeRun = 1,         // no trigger: the device's own frame rate
        SoftwareTrigger = 2, // ICamera::ITrigger, or the device's software command
        LineTrigger = 3,     // an edge on a hardware input line (a photo-eye)
        EncoderTrigger = 4,  // an encoder's pulses (a line-scan camera on a conveyor)
    };

    uint32_t magic = Magic;
    uint32_t size = sizeof(CameraFrameInfo);
    uint32_t version = CurrentVersion;
    uint32_t taken = 0;   // written by the library: the version it read; 0: not read
    uint32_t present = 0; // Field bits
    int32_t trigger = TriggerUnknown; // TriggerKind
    int32_t triggerLine = -1;         // the input line's number (Line1: 1), -1 unknown
    uint32_t reserved = 0;
    uint64_t deviceTimestampNs = 0; // the device's clock when it took the frame
    uint64_t systemTimestampNs = 0; // the host's clock (UTC, ns since 1970) when the driver got it
    uint64_t frameId = 0;           // the device's frame number, unwrapped to 64 bits
    uint64_t triggerCount = 0;      // the device's count of the trigger that took the frame
    double exposureUs = 0;          // the exposure the frame was actually taken with
    double gain = 0;                // the gain the frame was taken with, in the device's unit
    uint64_t lineStatus = 0;        // the input lines' levels, bit n = line n (LineStatusAll)
    int64_t encoderValue = 0;       // the encoder's counter

    // Camera side: makes frame carry info from now on, and clears `taken`.
    // info stays the camera's and must outlive every push of the frame.
    static void attach(CameraFrame& frame, CameraFrameInfo* info);
    // Library side: the block a frame carries, or null when its reserved
    // bytes do not hold attach()'s marker or the block is not a sound one.
    static CameraFrameInfo* of(const CameraFrame& frame);
};

inline void CameraFrameInfo::attach(CameraFrame& frame, CameraFrameInfo* info)
{
    info->taken = 0;
    CameraFrameMark::write(frame, FrameMarker, info);
}

inline CameraFrameInfo* CameraFrameInfo::of(const CameraFrame& frame)
{
    if (!CameraFrameMark::carries(frame, FrameMarker))
        return nullptr;
    auto* info = static_cast<CameraFrameInfo*>(CameraFrameMark::address(frame));
    // Be pessimistic: only a block that is aligned and says what it is and
    // that it holds every field of the first version is read.
    if (!info || reinterpret_cast<uintptr_t>(info) % alignof(CameraFrameInfo) != 0)
        return nullptr;
    if (info->magic != Magic || info->version < 1 || info->size < Version1Size)
        return nullptr;
    return info;
}

// The library's side of a camera. One object serves every camera; it outlives
// each camera created with it.
class IPoolCallback
{
public:
    virtual ~IPoolCallback() {}
    // Called from the camera's own threads, one frame of a camera at a time.
    // The frame stays the camera's; nothing keeps it after the call. Returns 0.
    virtual int IPushCameraData(CameraFrame* frame) = 0;
    // A frame the camera drops itself. Called from the camera's own threads;
    // the library may lower frame->frameNo. Returns 0. Also carries
    // PoolAdditions::of()'s query (below), from any of the camera's threads.
    virtual int IDiscardCameraData(CameraFrame* frame) = 0;
};

class ICamera;

// Optional: the library's additions to IPoolCallback, found at run time.
//
// IPoolCallback's two slots are fixed, and a host loads the library with
// dlopen, so a camera can neither call a slot past them nor find a symbol of
// the library. It asks the pool it was handed for this table instead, with
// of(): a CameraFrame that carries QueryMarker in reserved0 and no record,
// handed to IDiscardCameraData. A library that has additions writes the
// table's address where CameraFrameMark keeps one and does nothing else
// with that frame: no warning, frameNo untouched. A library built before the
// additions existed does with it what it does with any discarded frame
// without a record: nothing (but for its warning while 32 or more images
// wait), and of() returns null. So a camera asks once (in Camera_Create or
// IOpen), keeps the answer and falls back by itself where it is null.
//
// The table is the library's, constant, and valid as long as the pool it
// came from. Each addition is a group of fields appended at the end; a
// camera uses one only where has() finds it: a table of a library built
// before that addition is shorter (`size`) and never holds it. Every entry
// is a function taking the pool the table came from, or an object made by
// an entry, as its first argument.
struct ImageLender; // the library's, made by PoolAdditions::openImageMemory

struct PoolAdditions
{
    static constexpr uint32_t Magic = 0x5850545au; // "ZTPX" in memory
    static constexpr uint32_t CurrentVersion = 3;
    // The marker of()'s query frame carries (CameraFrameMark); the answer
    // comes back as its address.
    static constexpr uint64_t QueryMarker = 0x31584c4f'4f50545aull; // "ZTPOOLX1" in memory
    // The header below, the least a table has.
    static constexpr uint32_t HeaderSize = 16;

    uint32_t magic = Magic;
    uint32_t size = sizeof(PoolAdditions); // bytes of the table, header included
    uint32_t version = CurrentVersion;     // the newest addition the library has
    uint32_t reserved = 0;

    // Version 2: whole images received straight into the library's image
    // memory, taken as the completed image without a copy.
    //
    // A camera opens a lender once per capture and takes from it blocks of
    // the library's image memory, each the exact size of one image of a
    // geometry, rows packed back to back as in a CameraFrame. It fills one
    // (or has its driver fill it), points a frame's data at it, and pushes
    // that frame with pushImageMemory instead of IPushCameraData. From then
    // on the block is the library's, accepted or refused: when the image's
    // last user lets go (or at once, when the frame is refused), the
    // library calls `returned` with the block's address, from whichever
    // thread that is, inside pushImageMemory too; the block is the camera's
    // again, to fill and push once more. Without `returned` (null) a pushed
    // block goes back to the library's memory instead, and the camera takes
    // a new one for each image.
    using ImageReturned = void (*)(void* context, uint8_t* data);
    // A lender for pool; null when the library has no memory for one.
    // returned may be null; context is passed to it as it is.
    ImageLender* (*openImageMemory)(IPoolCallback* pool, ImageReturned returned, void* context) = nullptr;
    // A block for one image of that geometry, the camera's; null for a
    // geometry the library assembles otherwise (a row length that is not a
    // multiple of 4 bytes, a format it does not know, sizes it refuses) or
    // no memory: then the camera pushes its frames as it always did.
    uint8_t* (*takeImageMemory)(ImageLender* lender, int32_t width, int32_t lines, int32_t bitsPerPixel,
                                int32_t format) = nullptr;
    // IPushCameraData of a frame whose data is a block of this lender that
    // the camera holds, with the geometry it was taken for: the frameNo
    // rule, frame information and refusals are the same. A frame of a
    // line-scan camera (a record height other than its lines) or one that
    // continues an image under assembly is copied as a band is, and its
    // block returned at once. Returns 0.
    int (*pushImageMemory)(ImageLender* lender, CameraFrame* frame) = nullptr;
    // A block the camera holds and will not push: back to the library.
    void (*giveBackImageMemory)(ImageLender* lender, uint8_t* data) = nullptr;
    // Gives back every block the camera holds; the blocks the library holds
    // go back to its memory when their images are let go. Once it has
    // returned, `returned` is never called again (it waits for a call under
    // way, so `returned` must not wait for anything the closing thread
    // holds) and the lender is gone: nothing of it, nor any of its blocks,
    // may be used.
    void (*closeImageMemory)(ImageLender* lender) = nullptr;

    // Version 3: a camera tells the library that its device went away
    // (unplugged, control lost, powered off) while it was open. why: what
    // happened, UTF-8, copied during the call; null for nothing to say.
    // From any of the camera's threads, also from inside one of the
    // library's calls of it, while the camera lives; returns at once, and
    // never calls the camera. A camera that was capturing is then recorded
    // Closed and warned about (within a tick of the command thread, 50 ms)
    // and, unless the station turned reconnecting off, reopened by the
    // library's command thread, the way a queued open and start would:
    // IClose, then IOpen (the camera reads its record and camera_file
    // again, as at every open) and IStartCapture, repeated with a growing
    // delay while IOpen or IStartCapture fails. A camera that was not
    // capturing is left to the host. After the call the camera pushes no
    // more frames of the lost device. Where the library lacks the entry, a
    // camera stores CameraState::Closed in its record instead (see
    // CameraRecord::state), which this library takes for the same report.
    void (*cameraLost)(IPoolCallback* pool, ICamera* camera, const char* why) = nullptr;

    // Camera side: the table of pool, or null from a library without one.
    // From any thread; the answer stays the same for the pool's life.
    static const PoolAdditions* of(IPoolCallback* pool);
    // Whether this table holds the field at member, set: a library of the
    // version that added it, or a later one.
    template <typename Field>
    bool has(Field PoolAdditions::*member) const;
    // Library side: whether frame is of()'s query; answers it with table.
    static bool answer(CameraFrame* frame, const PoolAdditions* table);
};

inline const PoolAdditions* PoolAdditions::of(IPoolCallback* pool)
{
    if (!pool)
        return nullptr;
    CameraFrame query;
    CameraFrameMark::write(query, QueryMarker, nullptr);
    pool->IDiscardCameraData(&query);
    const auto* table = static_cast<const PoolAdditions*>(CameraFrameMark::address(query));
    // Be pessimistic: only an aligned table that says what it is is used.
    if (!table || reinterpret_cast<uintptr_t>(table) % alignof(PoolAdditions) != 0)
        return nullptr;
    if (table->magic != Magic || table->version < 1 || table->size < HeaderSize)
        return nullptr;
    return table;
}

template <typename Field>
bool PoolAdditions::has(Field PoolAdditions::*member) const
{
    const PoolAdditions* self = this;
    const size_t end = size_t(reinterpret_cast<const char*>(&(self->*member)) -
                              reinterpret_cast<const char*>(self)) + sizeof(Field);
    return end <= size && self->*member != nullptr;
}

inline bool PoolAdditions::answer(CameraFrame* frame, const PoolAdditions* table)
{
    if (!CameraFrameMark::carries(*frame, QueryMarker) || frame->record)
        return false;
    CameraFrameMark::write(*frame, QueryMarker, table);
    return true;
}

// A camera object, made by Camera_Create and destroyed only by Camera_Delete
// of the same plug-in. The library calls it from the host's thread and from
// its command thread, one call of the camera at a time; a camera must accept
// being called from either.
class ICamera
{
public:
    virtual ~ICamera() {}
    // The identifiers of the devices this plug-in can reach.
    virtual QStringList IListDevices() = 0;
    // 1: opened.
    virtual int IOpen() = 0;
    virtual void IClose() = 0;
    // 1: delivering frames through IPoolCallback from now on.
    virtual int IStartCapture() = 0;
    // No frame may be pushed once this has returned.
    virtual void IStopCapture() = 0;
    virtual void IPrepare() = 0;
    // Reserved; never called by the library.
    virtual int IReserved7() { return 0; }
    virtual int IReserved8() { return 0; }
    // Take one image now (software trigger).
    virtual void ITrigger() = 0;
    // Reserved; never called by the library.
    virtual int IReserved10() { return 0; }
    // p stays the caller's. A null p asks the camera to re-read its record.
    virtual bool ISetParam(CameraParam* p) = 0;
    // p stays the caller's; fill p->value for p->code.
    virtual bool IGetParam(CameraParam* p) = 0;

    // The record given to Camera_Create, set by Camera_Create; owned by the
    // library (see CameraRecord for who writes what). A camera left without
    // one is refused and destroyed at once.
    CameraRecord* record = nullptr;
};

// The two exports of a camera plug-in, C linkage, undecorated names.
// Camera_Create: record and pool stay the library's and outlive the camera;
// the returned camera is the plug-in's, null on failure.
// Camera_Delete: destroys a camera that Camera_Create of this plug-in returned.
// Both are called from the host's thread or from the library's command thread.
extern "C" {
typedef ICamera* (*CameraCreateFunc)(CameraRecord* record, IPoolCallback* pool);
typedef void (*CameraDeleteFunc)(ICamera* camera);
}

#ifndef ZT_PLUGIN_EXPORT
#  define ZT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The layout that plug-ins built apart from the library rely on.
static_assert(sizeof(CameraParam) == 272, "CameraParam is 272 bytes");
static_assert(offsetof(CameraParam, code) == 0 && offsetof(CameraParam, value) == 4,
              "CameraParam layout");
#if defined(__x86_64__) || defined(_M_X64)
static_assert(offsetof(CameraFrame, record) == 8, "CameraFrame::record at 8");
static_assert(offsetof(CameraFrame, width) == 20, "CameraFrame::width at 20");
static_assert(offsetof(CameraFrame, lines) == 24, "CameraFrame::lines at 24");
static_assert(offsetof(CameraFrame, bitsPerPixel) == 32, "CameraFrame::bitsPerPixel at 32");
static_assert(offsetof(CameraFrame, format) == 36, "CameraFrame::format at 36");
static_assert(offsetof(CameraFrame, frameNo) == 44, "CameraFrame::frameNo at 44");
static_assert(offsetof(CameraFrame, opaqueTag) == 48, "CameraFrame::opaqueTag at 48");
static_assert(offsetof(CameraFrame, data) == 64, "CameraFrame::data at 64");
static_assert(sizeof(CameraFrame) == 72, "CameraFrame is 72 bytes");
#endif
static_assert(sizeof(CameraFrameInfo) == CameraFrameInfo::Version1Size, "CameraFrameInfo is 96 bytes");
static_assert(offsetof(CameraFrameInfo, taken) == 12 && offsetof(CameraFrameInfo, present) == 16 &&
                  offsetof(CameraFrameInfo, deviceTimestampNs) == 32 &&
                  offsetof(CameraFrameInfo, encoderValue) == 88,
              "CameraFrameInfo layout");
static_assert(sizeof(PoolAdditions) >= PoolAdditions::HeaderSize && offsetof(PoolAdditions, size) == 4 &&
                  offsetof(PoolAdditions, version) == 8,
              "PoolAdditions header");
static_assert(offsetof(PoolAdditions, cameraLost) == offsetof(PoolAdditions, closeImageMemory) + sizeof(void*),
              "PoolAdditions: version 3 follows version 2");

#pragma pop_macro("None")

#endif // ICAMERAPLUGIN_H
