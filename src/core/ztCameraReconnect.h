#ifndef ZTCAMERARECONNECT_H
#define ZTCAMERARECONNECT_H

#include "ztMutex.h"

#include <QList>
#include <QString>

#include <cstdint>

class CCameraPool;

// Brings back, by itself, a camera whose device went away while it was
// capturing: a station runs unattended, and a camera that drops off the
// network for a second must not stay Closed until someone reopens it.
//
// Each tick of the command thread takes the cameras the pool has seen lost
// (CCameraPool::takeLostCameras: the camera told it, or recorded itself
// Closed), warns, and tells the host (CameraStateFunc with Running and
// false). It then reopens each with the steps of a queued open and start
// (CCameraPool::reopenLostCamera), so the camera reads its record and
// camera_file again: at once after the first delay, then with the delay
// doubled after each failure up to the longest. Back: CameraStateFunc with
// Opened and with Running, both true, and a line with the time down and the
// images lost, from the device's frame ids where its frames carry them (the
// first image after the return is awaited for at most ReturnImageWaitMs).
// Any other step of the camera (the host's stop, close, open, the camera
// destroyed) ends its reconnect.
//
// A reopen attempt runs in the command thread, so queued commands wait
// behind it as long as it lasts (a GigE Vision open that nothing answers
// takes about 2.5 s).
//
// tick() in the command thread only; setSettings() from any thread.
class ztCameraReconnect
{
public:
    struct Settings
    {
        bool enabled = true;
        int delayMs = 100;     // before the first reopen
        int maxDelayMs = 1000; // the longest between two reopens
    };
    // A camera still lost is told about again this often.
    static constexpr int StillLostReportMs = 60000;
    // How long the line that a camera is back waits for its first image.
    static constexpr int ReturnImageWaitMs = 2000;

    // pool stays the caller's and outlives the object.
    explicit ztCameraReconnect(CCameraPool* pool);
    ztCameraReconnect(const ztCameraReconnect&) = delete;
    ztCameraReconnect& operator=(const ztCameraReconnect&) = delete;

    void setSettings(const Settings& settings);
    void tick();

private:
    // A camera lost, not yet back.
    struct Down
    {
        QString key;
        int64_t lostAtMs = 0; // its last frame, or when it was seen lost
        int64_t nextAttemptMs = 0;
        int64_t toldAtMs = 0; // when it was last said to be still lost
        int delayMs = 0;
        int attempts = 0;
        bool hasFrameId = false;
        uint64_t lastFrameId = 0;
        int64_t upAtMs = 0; // Running again; its line waits for its first image
    };

    Settings settings() const;
    void takeLost(const Settings& settings, int64_t now);
    // Reopens d when it is due; true when d is done with (back, or over).
    bool attempt(Down& d, const Settings& settings, int64_t now);
    // Tells that d is back once its first image came or the wait is over;
    // true when told.
    bool tellBack(const Down& d, int64_t now);

    CCameraPool* const m_pool;
    // the mutex protects m_settings, which the host's thread sets
    mutable ztMutex m_settingsMutex;
    Settings m_settings ZT_GUARDED_BY(m_settingsMutex);
    // command thread only
    QList<Down> m_down;
    QList<Down> m_back;
};

#endif // ZTCAMERARECONNECT_H
