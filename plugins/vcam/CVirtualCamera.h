#ifndef CVIRTUALCAMERA_H
#define CVIRTUALCAMERA_H

#include "FolderPlayback.h"
#include "RecordingReplay.h"
#include "VirtualCameraQuery.h"
#include "VirtualSettings.h"
#include "VirtualTrigger.h"
#include "WebPattern.h"

#include "ICameraPlugin.h"
#include "ztMutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// A camera without hardware. Between IStartCapture and IStopCapture it pushes
// the synthetic web, or a folder's images, from a thread of its own at its
// frame rate, or plays a recording (RecordingReplay) in its timing; a
// recording that cannot be played fails the start, with the reason. It reads its settings from the record at IOpen and at
// ISetParam(nullptr); size, format, folder and camera_file take effect at the
// next start, gain and exposure with the next image.
//
// A frame the library refuses (its queue is full) is sent again at the next
// frame time with the same frameNo, so every image reaches the library whole
// and image numbers (VirtualDefects.h) stay in step with the library's images.
// IStopCapture pauses: the next start goes on with the image and the band it
// stopped at.
//
// Whole images (one band) are drawn straight into the library's image memory
// where the library offers it (PoolAdditions), and pushed back without a
// copy; bands, and every frame in a library without it, are drawn into the
// camera's own buffer and copied by the library.
//
// One thread at a time: the library calls it from the host's thread and from
// its command thread, one call at a time. Open, close, start and stop also
// take turns by themselves, and none of them waits for anything but the
// camera's own thread. No exception leaves a call.
class CVirtualCamera : public ICamera
{
public:
    // record and pool stay the library's and outlive the camera.
    CVirtualCamera(CameraRecord* record, IPoolCallback* pool);
    // Stops capture first.
    ~CVirtualCamera() override;
    CVirtualCamera(const CVirtualCamera&) = delete;
    CVirtualCamera& operator=(const CVirtualCamera&) = delete;

    // "virtual-0" to "virtual-3".
    QStringList IListDevices() override;
    int IOpen() override;
    // Stops capture first.
    void IClose() override;
    // 0 while the camera is not open.
    int IStartCapture() override;
    // Returns once the camera's thread has ended.
    void IStopCapture() override;
    void IPrepare() override {}
    // Software trigger mode: one more image to deliver. Ignored otherwise.
    void ITrigger() override;
    // Width, height (above 0), gain and exposure (0 or more) of an open camera.
    bool ISetParam(CameraParam* p) override;
    // Width and height report what the next start uses.
    bool IGetParam(CameraParam* p) override;

    // From any thread.
    VirtualCameraCounters counters() const;

private:
    using Clock = std::chrono::steady_clock;

    // Runs f, and logs what it throws with the camera's key; false then.
    template <typename F>
    bool guarded(const char* call, F&& f) noexcept;
    QString key() const;
    void readRecord();
    void stopLocked() ZT_REQUIRES(m_controlMutex);
    void prepareRunLocked() ZT_REQUIRES(m_controlMutex);
    // Joins the camera's thread, if it ran, and ends the run's image memory.
    void joinLocked() ZT_REQUIRES(m_controlMutex);

    // The camera's thread.
    void run() noexcept;
    void deliver();
    // The recording's play, in place of deliver().
    void deliverRecording();
    // False once the camera is told to stop.
    bool sleepUntil(Clock::time_point when);
    bool waitForTrigger();
    // Waits for the next trigger of m_trigger that the device takes; those
    // it misses or drops (each of its frames using up a frame id) go by,
    // counted. False once the camera is told to stop.
    bool awaitHardwareTrigger(int frames);
    // The simulated loss, in the camera's thread: the device stops answering
    // for the settings' down time, and the library is told.
    void loseDevice();
    // Whether the simulated device answers now; warns of what when not.
    bool answers(const char* what) const;
    // Paints the next image into m_image; false when a folder without loop
    // has been played to its end.
    bool renderImage();
    // Pushes band m_band; false when the library refused it.
    bool pushBand();
    // The library let go of a block of image memory: from any thread.
    static void onReturned(void* camera, uint8_t* data);
    // A block the library gave back, null when none waits.
    uint8_t* returnedBlock();

    IPoolCallback* const m_pool;
    const PoolAdditions* const m_additions; // the library's; null from a library without them
    const Clock::time_point m_deviceEpoch = Clock::now();

    std::atomic<bool> m_open{false};
    std::atomic<bool> m_capturing{false};
    // the mutex serialises open, close, start and stop; it protects m_thread,
    // and the run state below while no capture runs
    ztMutex m_controlMutex;
    std::thread m_thread ZT_GUARDED_BY(m_controlMutex);

    // the mutex protects m_settings
    mutable ztMutex m_settingsMutex;
    // as last read or set: what the next start uses
    VirtualSettings m_settings ZT_GUARDED_BY(m_settingsMutex);
    std::atomic<int> m_exposure{0};
    std::atomic<int> m_gain{0};

    // The run state: the camera thread's alone while it runs.
    VirtualSettings m_run;
    WebPattern m_pattern;
    FolderPlayback m_folder;
    RecordingReplay m_replay;
    QString m_playedFolder;     // the folder m_folderPosition counts in
    int64_t m_folderPosition = 0;
    bool m_folderEndTold = false; // the end of m_playedFolder has been warned about
    std::vector<uint8_t> m_pixels; // one image; allocated when the geometry changes
    // The library's image memory for a run of whole images; null otherwise.
    ImageLender* m_lender = nullptr;
    uint8_t* m_image = nullptr; // the image being delivered: m_pixels, or a block of m_lender
    // the mutex protects the blocks the library gave back, the camera's to
    // draw into again (a refused one at once, within its push)
    ztMutex m_returnedMutex;
    std::vector<uint8_t*> m_returned ZT_GUARDED_BY(m_returnedMutex);
    CameraFrame m_frame;
    // What the simulated device tells of each frame, attached to m_frame: its
    // clock counts from the camera's creation, as a device's from power-up;
    // frame ids count the bands the library took, from 1, so a refused band
    // sent again keeps its id.
    CameraFrameInfo m_info;
    uint64_t m_deviceFrameId = 0;
    uint64_t m_triggersServed = 0; // the hardware trigger's number, for a photo-eye or an encoder
    VirtualTrigger m_trigger;      // a photo-eye's or an encoder's schedule
    uint64_t m_nextTrigger = 0;
    // When the last hardware trigger the device took fired: its frame's
    // stamp, latched then as a device's clock is at the exposure, however
    // late the frame thread gets to send it.
    Clock::time_point m_triggeredAt;
    int m_band = 0;             // next band of the image in m_pixels; 0: a new image is due

    // the mutex protects the three fields below; m_wake is signalled when they change
    ztMutex m_wakeMutex;
    ztConditionVariable m_wake;
    bool m_stop ZT_GUARDED_BY(m_wakeMutex) = true;
    bool m_softwareTrigger ZT_GUARDED_BY(m_wakeMutex) = false;
    int m_triggers ZT_GUARDED_BY(m_wakeMutex) = 0; // triggers not served yet

    std::atomic<int64_t> m_framesAccepted{0};
    std::atomic<int64_t> m_framesLent{0};
    std::atomic<int64_t> m_framesRefused{0};
    std::atomic<int64_t> m_images{0};
    std::atomic<int64_t> m_triggersMissed{0};
    std::atomic<int64_t> m_framesDropped{0};
    // The simulated loss: losses so far, and until when the device stays
    // away (Clock's ticks since its epoch; 0: it answers). m_lostAt is the
    // camera thread's while it runs, and the next start's once it ended.
    std::atomic<int> m_losses{0};
    std::atomic<int64_t> m_downUntil{0};
    Clock::time_point m_lostAt;
    bool m_lostSinceStart = false;
    std::atomic<int64_t> m_framesWhileLost{0};
    std::atomic<int64_t> m_imageNo{0};
    // Starts at 1: the library lowers frameNo to refuse a frame, but not below 0.
    std::atomic<int32_t> m_frameNo{1};
};

#endif // CVIRTUALCAMERA_H
