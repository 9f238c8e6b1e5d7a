// What the test camera plug-in vxCam_250 (camera types 250 to 259) tells its
// tests, and how a test steers it.
//
// The control lives in the plug-in: testCamControl() resolves it from the
// module the library's loader loads, found by the same bare name through
// LD_LIBRARY_PATH, so both see one plug-in.
//
// Cameras are told apart by the key of the record they were created on. What
// is kept per key adds up over every camera created under that key since the
// last reset(). Every function is safe from any thread.
#ifndef TESTCAMCONTROL_H
#define TESTCAMCONTROL_H

#include "ICameraPlugin.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

// The calls a test can make fail or throw. A call with a result throws
// instead of doing its work; one without (and Camera_Delete) throws after it,
// so that a throwing stop still ends the camera's pushing and a throwing
// delete still destroys the camera.
enum class TestCamOp : int {
    Create,       // Camera_Create; Fail: null
    Delete,       // Camera_Delete; Throw only
    ListDevices,  // Fail: an empty list
    Open,         // Fail: 0
    Close,        // Throw only
    StartCapture, // Fail: 0, nothing streams
    StopCapture,  // Throw only
    Prepare,      // Throw only
    Trigger,      // Throw only
    SetParam,     // Fail: false, nothing kept (ISetParam(nullptr) too)
    GetParam,     // Fail: false, the block untouched
};

enum class TestCamOutcome : int {
    Normal,
    Fail,
    Throw,       // std::runtime_error
    RecordUnset, // Camera_Create only: a camera whose ICamera::record is left null
    Hold,        // an ICamera call waits, counted, until releaseHeld(); then it works as Normal
};

// Calls received under one key. A call is counted (and logged in events())
// before it fails or throws.
struct TestCamCounts
{
    int created = 0;         // cameras Camera_Create made
    int deleted = 0;         // cameras Camera_Delete destroyed
    int listDevices = 0;
    int open = 0;
    int close = 0;
    int startCapture = 0;
    int stopCapture = 0;
    int prepare = 0;
    int trigger = 0;
    int setParam = 0;        // ISetParam with a block
    int reread = 0;          // ISetParam(nullptr)
    int getParam = 0;
    int framesPushed = 0;    // IPushCameraData calls that returned, from any thread
    int framesDiscarded = 0; // IDiscardCameraData calls that returned
    int framesLowered = 0;   // of those, frames whose frameNo the pool lowered
    int infoTaken = 0;       // pushed frames with a CameraFrameInfo the pool acknowledged
    int infoNotTaken = 0;    // pushed frames with a CameraFrameInfo the pool left alone
};

// What a frame carries in its reserved bytes.
enum class TestCamInfo : int {
    None,         // nothing: the reserved bytes are zero
    Attached,     // testCamFrameInfo(frameNo), through CameraFrameInfo::attach
    Garbage,      // every reserved byte 0xA5, as a frame filled by hand may have them
    AddressOnly,  // a sound block's address where attach puts it, but no marker
};

// The device information the test camera attaches to frame frameNo: every
// field, each telling the frame apart, the frame id beyond 32 bits.
inline CameraFrameInfo testCamFrameInfo(int frameNo)
{
    CameraFrameInfo info;
    info.present = CameraFrameInfo::DeviceTimestamp | CameraFrameInfo::SystemTimestamp
        | CameraFrameInfo::FrameId | CameraFrameInfo::Trigger | CameraFrameInfo::TriggerCount
        | CameraFrameInfo::ExposureTime | CameraFrameInfo::Gain | CameraFrameInfo::LineStatus
        | CameraFrameInfo::EncoderValue;
    info.deviceTimestampNs = 5000000000ull + uint64_t(frameNo) * 1000;
    info.systemTimestampNs = 1700000000000000000ull + uint64_t(frameNo) * 1000;
    info.frameId = (1ull << 33) + uint64_t(frameNo);
    info.trigger = CameraFrameInfo::LineTrigger;
    info.triggerLine = 1;
    info.triggerCount = 100 + uint64_t(frameNo);
    info.exposureUs = 250.5;
    info.gain = 3.0;
    info.lineStatus = 0x5;
    info.encoderValue = -frameNo;
    return info;
}

// One frame to push. Its pixels are FrameBuilder's pattern (tests/support):
// line r holds pattern row firstRow + r of seed, in a buffer of exactly
// lines × width × ((bitsPerPixel + 7) / 8) bytes. A geometry with a negative
// field, or over 1 GiB, gets no pixels at all (a buffer of 0 bytes) but the
// frame still claims it, so a reader that trusts it is caught by
// AddressSanitizer.
struct TestCamFrame
{
    int width = 0;
    int lines = 0;
    int bitsPerPixel = 8;
    int format = PixelFormat::GRAY8;
    int seed = 0;
    int firstRow = 0;
    int frameNo = 0;
    int opaqueTag = 0;
    bool nullData = false;   // the frame's data pointer is null
    bool nullRecord = false; // the frame's record pointer is null
    TestCamInfo info = TestCamInfo::None;
};

// Frames a camera pushes from a thread of its own. Every successful
// IStartCapture of a camera of the key starts a run unless one is running;
// frames flow only while the camera captures, and none once IStopCapture,
// IClose or Camera_Delete has returned (a stop called from inside one of the
// run's own pushes ends the run when that push returns). Frame i of a run is frame with
// firstRow + i × lines and frameNo + i: a stream of bands cuts one endless
// pattern image.
struct TestCamStream
{
    TestCamFrame frame;
    int count = 0;      // frames per run; 0: until the capture stops
    int intervalMs = 0; // pause after each frame
};

class TestCamControl
{
public:
    // Forgets counts, events, outcomes (releasing held calls), streams and the
    // call delay, and serves the default device list again. Live cameras
    // stay, and stay counted.
    virtual void reset() = 0;
    // A null or empty key sets the outcome for every key that has none of its own.
    virtual void setOutcome(TestCamOp op, TestCamOutcome outcome, const QString& key = QString()) = 0;
    // What IListDevices returns; at first "TestCam-250-0", "TestCam-250-1".
    virtual void setDevices(const QStringList& devices) = 0;
    // Every ICamera call waits this long, without a lock, before it returns.
    virtual void setCallDelay(int ms) = 0;
    // Ends every Hold outcome: the calls held go on as Normal ones.
    virtual void releaseHeld() = 0;

    virtual TestCamCounts counts(const QString& key) const = 0;
    // Every call in order, as "<call> <key>": create, delete, list, open, close,
    // start, stop, prepare, trigger, setparam, reread, getparam.
    virtual QStringList events() const = 0;
    // Cameras created and not yet deleted, reset() or not.
    virtual int liveCameras() const = 0;
    // Since the last reset(), over every key.
    virtual int totalCreated() const = 0;
    virtual int totalDeleted() const = 0;
    // The youngest live camera of key, null when none.
    virtual ICamera* camera(const QString& key) const = 0;
    // The value the youngest live camera of key keeps for a CameraParam code;
    // 0 when there is no such camera or code.
    virtual int param(const QString& key, int code) const = 0;
    // The record's field for the code of the youngest live camera of key's
    // last ISetParam with a block, as the camera found it in that call; 0
    // before any.
    virtual int recordAtSetParam(const QString& key) const = 0;

    // Push or discard one frame of the youngest live camera of key now, from
    // the caller's thread, whatever the camera's state. The pool's result, or
    // -1 when key has no live camera; *frameNoAfter gets the frame's frameNo
    // as the pool left it.
    virtual int pushFrame(const QString& key, const TestCamFrame& frame,
                          int* frameNoAfter = nullptr) = 0;
    virtual int discardFrame(const QString& key, const TestCamFrame& frame,
                             int* frameNoAfter = nullptr) = 0;

    // The key's stream; a camera of the key that captures now starts a run at once.
    virtual void setStream(const QString& key, const TestCamStream& stream) = 0;
    // Forgets the key's stream and ends its running runs; returns once no
    // camera of the key pushes any more.
    virtual void stopStream(const QString& key) = 0;
    // Whether a camera of the key is in a run.
    virtual bool isStreaming(const QString& key) const = 0;

protected:
    ~TestCamControl() = default;
};

constexpr char TestCamLibraryName[] = "vxCam_250";
constexpr char TestCamControlName[] = "TestCam_Control";
typedef TestCamControl* (*TestCamControlFunc)();

// The control of the plug-in in this process (loading it if need be), null
// when the plug-in cannot be found.
inline TestCamControl* testCamControl()
{
    const auto control = reinterpret_cast<TestCamControlFunc>(
        QLibrary::resolve(QString::fromLatin1(TestCamLibraryName), TestCamControlName));
    return control ? control() : nullptr;
}

#endif // TESTCAMCONTROL_H
