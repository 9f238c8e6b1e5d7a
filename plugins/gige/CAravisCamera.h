#ifndef CARAVISCAMERA_H
#define CARAVISCAMERA_H

#include "AravisCameraQuery.h"
#include "AravisSettings.h"
#include "CAravisStream.h"

#include <arv.h>

#include "ICameraPlugin.h"
#include "ztMutex.h"

#include <atomic>
#include <string>
#include <vector>

// A GigE Vision or USB3 Vision camera through Aravis.
//
// IOpen finds and opens the device, then sends it the record's and the
// camera_file's settings (AravisSettings.h). Between IStartCapture and
// IStopCapture its stream (CAravisStream) pushes every completed image. A
// device that stops answering is warned about once and its record's state
// becomes Closed; stop and close then skip what would wait for it, and a
// later IOpen opens it afresh.
//
// One thread at a time: the library calls it from the host's thread and from
// its command thread, one call at a time; the control calls also take turns
// by themselves. No exception leaves a call.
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
    // Runs f, and logs what it throws with the camera's key; false then.
    template <typename F>
    bool guarded(const char* call, F&& f) noexcept;
    QString key() const;
    // Takes the record's key, and its settings when its camera_file is usable;
    // false, with the reason in *problem, and the settings as they were, else.
    bool readRecord(QString* problem);
    void warn(const QString& text) const;
    // False, with a warning naming what was being set, its value, Aravis's
    // reason and what the device offers, when error is set; frees it.
    bool accepted(GError* error, const QString& what, const QString& offers) const;

    bool openLocked() ZT_REQUIRES(m_controlMutex);
    void closeLocked() ZT_REQUIRES(m_controlMutex);
    void stopLocked() ZT_REQUIRES(m_controlMutex);
    bool applyGeometryLocked() ZT_REQUIRES(m_controlMutex);
    // The record's exposure and gain, where they are not 0.
    bool applyRecordLevelsLocked() ZT_REQUIRES(m_controlMutex);
    bool setExposureLocked(int exposure) ZT_REQUIRES(m_controlMutex);
    bool setGainLocked(int gain) ZT_REQUIRES(m_controlMutex);
    bool applyAcquisitionLocked() ZT_REQUIRES(m_controlMutex);
    void applyFeaturesLocked() ZT_REQUIRES(m_controlMutex);
    // Enables the settings' chunks that the device and the plug-in have;
    // warns of each other one by name.
    void applyChunksLocked() ZT_REQUIRES(m_controlMutex);
    // The entries of an enumeration feature that the device offers now.
    QStringList offeredEntriesLocked(const char* enumeration) const ZT_REQUIRES(m_controlMutex);
    bool hasFeatureLocked(const char* feature) const ZT_REQUIRES(m_controlMutex);
    // What a setting of a feature the device lacks comes to: a failed open,
    // or the device's own behaviour.
    enum class Lacking { Fails, Skipped };
    // True, with a warning naming what, when the device lacks feature.
    bool lackedLocked(const char* feature, const QString& what, Lacking lacking) const ZT_REQUIRES(m_controlMutex);
    // Sets an enumeration feature to entry (none when empty), told as
    // `<setting> "<entry>" (<feature>)`; a refusal is warned about with the
    // entries the device offers. False when refused, or lacked and
    // Lacking::Fails.
    bool setEntryLocked(const char* feature, const std::string& entry, const QString& setting, Lacking lacking)
        ZT_REQUIRES(m_controlMutex);
    // Sets a float or integer feature (value is whole for an integer one); a
    // refusal is warned about with the range the device offers.
    bool setNumberLocked(const char* feature, double value, const QString& what) ZT_REQUIRES(m_controlMutex);
    // LineSelector to line, and its LineMode to Input where it is not.
    bool setInputLineLocked(const std::string& line) ZT_REQUIRES(m_controlMutex);
    // The settings' photo-eye or encoder trigger (CAravisCamera_trigger.cpp).
    bool applyHardwareTriggerLocked() ZT_REQUIRES(m_controlMutex);
    // What triggers the device's frames, as it is set now (its TriggerMode
    // and TriggerSource, which "features" may have set too).
    CameraFrameInfo triggerLocked() const ZT_REQUIRES(m_controlMutex);

    // Aravis's heartbeat thread.
    static void onControlLost(ArvDevice* device, void* camera);

    IPoolCallback* const m_pool;
    // the library's additions; null from a library without them
    const PoolAdditions* const m_additions;

    // the mutex serialises the control calls; it protects the fields below
    mutable ztMutex m_controlMutex;
    ArvCamera* m_camera ZT_GUARDED_BY(m_controlMutex) = nullptr; // owned; null while closed
    gulong m_lostHandler ZT_GUARDED_BY(m_controlMutex) = 0;
    bool m_capturing ZT_GUARDED_BY(m_controlMutex) = false;
    // width, height or format changed while capturing
    bool m_geometryPending ZT_GUARDED_BY(m_controlMutex) = false;
    AravisSettings m_settings ZT_GUARDED_BY(m_controlMutex); // as last read or set
    // enabled on the device at open
    std::vector<const CAravisStream::Chunk*> m_chunks ZT_GUARDED_BY(m_controlMutex);

    // the mutex protects m_key, which Aravis's threads read for their warnings
    mutable ztMutex m_keyMutex;
    QString m_key ZT_GUARDED_BY(m_keyMutex);

    std::atomic<bool> m_controlLost{false};

    // The stream side; its open, halt and close run under m_controlMutex.
    // Declared after the key, with which it warns up to its end.
    CAravisStream m_stream;
};

#endif // CARAVISCAMERA_H
