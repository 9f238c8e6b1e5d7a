#ifndef CARAVISCAMERA_H
#define CARAVISCAMERA_H

#include "AravisCameraQuery.h"
#include "AravisSettings.h"

#include <arv.h>

#include "ICameraPlugin.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

// A GigE Vision or USB3 Vision camera through Aravis.
//
// IOpen finds and opens the device, then sends it the record's and the
// camera_file's settings (AravisSettings.h). Between IStartCapture and
// IStopCapture every completed stream buffer is pushed whole, from Aravis's
// stream thread, and goes back to the stream at once: the library copies.
// Failed buffers are counted and warned about at most once a second. A device
// that stops answering is warned about once; stop and close then skip what
// would wait for it, and a later IOpen opens it afresh.
//
// The library calls it from the host's thread and from its command thread,
// possibly both at once: the control calls take turns. No exception leaves a
// call.
class CAravisCamera : public ICamera
{
public:
    // record and pool stay the library's and outlive the camera.
    CAravisCamera(CameraRecord* record, IPoolCallback* pool);
    // Stops and closes first.
    ~CAravisCamera() override;
    CAravisCamera(const CAravisCamera&) = delete;
    CAravisCamera& operator=(const CAravisCamera&) = delete;

    // The Aravis device ids of the plug-in's transport found now.
    QStringList IListDevices() override;
    // Within a few seconds when nothing answers.
    int IOpen() override;
    // Stops capture first.
    void IClose() override;
    // 0 while the camera is not open.
    int IStartCapture() override;
    // Returns once no push is under way; none follows.
    void IStopCapture() override;
    void IPrepare() override {}
    // Software trigger mode: one image. Ignored otherwise.
    void ITrigger() override;
    // Width, height (above 0), exposure (above 0) and gain of an open camera,
    // at once; width and height while capturing at the next start. Null:
    // re-read the record.
    bool ISetParam(CameraParam* p) override;
    // What the device reports now.
    bool IGetParam(CameraParam* p) override;

    // From any thread.
    AravisCameraCounters counters() const;

private:
    using Clock = std::chrono::steady_clock;

    // Buffers that came back without a usable image.
    struct BadBuffers
    {
        int64_t incomplete = 0;
        int64_t timedOut = 0;
        int64_t failed = 0;
        int64_t total() const { return incomplete + timedOut + failed; }
    };

    // Runs f, and logs what it throws with the camera's key; false then.
    template <typename F>
    bool guarded(const char* call, F&& f) noexcept;
    QString key() const;
    void readRecord();
    void warn(const QString& text) const;
    // False, with a warning naming what was being set, its value, Aravis's
    // reason and what the device offers, when error is set; frees it.
    bool accepted(GError* error, const QString& what, const QString& offers) const;

    // With m_controlMutex held.
    bool openLocked();
    void closeLocked();
    void stopLocked();
    bool applyGeometryLocked();
    // The record's exposure and gain, where they are not 0.
    bool applyRecordLevelsLocked();
    bool setExposureLocked(int exposure);
    bool setGainLocked(int gain);
    bool applyAcquisitionLocked();
    void applyFeaturesLocked();
    QString offeredFormatsLocked() const;

    // Aravis's threads.
    static void onStreamEvent(void* camera, ArvStreamCallbackType type, ArvBuffer* buffer);
    static void onControlLost(ArvDevice* device, void* camera);
    // With m_deliveryMutex held.
    void deliver(ArvBuffer* buffer);
    void countBadBuffer(ArvBufferStatus status);
    void reportBadBuffers(bool now);

    IPoolCallback* const m_pool;

    ArvCamera* m_camera = nullptr; // owned; null while closed
    ArvStream* m_stream = nullptr; // owned; null while no capture runs
    gulong m_lostHandler = 0;
    bool m_capturing = false;
    bool m_geometryPending = false; // width, height or format changed while capturing
    AravisSettings m_settings;      // as last read or set
    // the mutex serialises the control calls; it protects the fields above
    std::mutex m_controlMutex;

    QString m_key;
    // the mutex protects m_key, which Aravis's threads read for their warnings
    mutable std::mutex m_keyMutex;

    std::atomic<bool> m_controlLost{false};

    // The delivery state, the stream thread's for each buffer.
    bool m_delivering = false;
    ArvStream* m_deliveryStream = nullptr; // the stream buffers go back to
    CameraFrame m_frame;
    bool m_haveFrameId = false;
    guint64 m_lastFrameId = 0;
    BadBuffers m_unreported;        // since the last warning
    Clock::time_point m_lastReport;
    // the mutex protects the delivery state above; the stream thread holds it
    // for each buffer, so a stop that has taken it knows that no push is under
    // way and that none will follow
    std::mutex m_deliveryMutex;

    // Starts at 1: the library lowers frameNo to refuse a frame, but not below 0.
    std::atomic<int32_t> m_frameNo{1};
    std::atomic<int64_t> m_framesPushed{0};
    std::atomic<int64_t> m_framesRefused{0};
    std::atomic<int64_t> m_incomplete{0};
    std::atomic<int64_t> m_timedOut{0};
    std::atomic<int64_t> m_failed{0};
};

#endif // CARAVISCAMERA_H
