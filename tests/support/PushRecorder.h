#ifndef PUSHRECORDER_H
#define PUSHRECORDER_H

// Header-only: a camera plug-in test's stand-in for the library's pool,
// built from the boundary header alone.
#include "ICameraPlugin.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// One push as the camera made it.
struct PushSeen
{
    int width = 0;
    int lines = 0;
    int bitsPerPixel = 0;
    int format = 0;
    int frameNo = 0;
    int tag = 0;
    bool allowed = false;   // between the test's start and the return of its stop
    bool ownThread = false; // pushed from a thread other than the test's
    QByteArray pixels;
    bool hasInfo = false;   // the frame carried a CameraFrameInfo a reader of it took
    CameraFrameInfo info;   // its copy
    // when the push came, on the monotonic clock (std::chrono::steady_clock)
    std::chrono::steady_clock::time_point pushed;

    int rowBytes() const { return width * ((bitsPerPixel + 7) / 8); }
    uchar at(int row, int byte) const { return uchar(pixels.at(row * rowBytes() + byte)); }
    double mean() const
    {
        double sum = 0;
        for (char c : pixels)
            sum += uchar(c);
        return pixels.isEmpty() ? 0 : sum / pixels.size();
    }
};

// The library's side of a camera, recording every push. Pushes whose index
// (from 0) is in refused get their frameNo lowered, as the library does when
// its queue is full (0 stays 0). Made in the test's thread; pushes come from
// the camera's. It reads the reserved bytes of no frame, as a library built
// before frame information, unless readsFrameInfo is set before the camera
// starts: then it takes each frame's CameraFrameInfo as the library does.
class PushRecorder : public IPoolCallback
{
public:
    int IPushCameraData(CameraFrame* frame) override
    {
        PushSeen seen;
        seen.pushed = std::chrono::steady_clock::now();
        seen.width = frame->width;
        seen.lines = frame->lines;
        seen.bitsPerPixel = frame->bitsPerPixel;
        seen.format = frame->format;
        seen.frameNo = frame->frameNo;
        seen.tag = frame->opaqueTag;
        seen.allowed = allowed;
        seen.ownThread = std::this_thread::get_id() != m_testThread;
        // the whole band, so that AddressSanitizer sees a band shorter than it claims
        seen.pixels = QByteArray(reinterpret_cast<const char*>(frame->data), frame->lines * seen.rowBytes());
        if (readsFrameInfo) {
            if (CameraFrameInfo* info = CameraFrameInfo::of(*frame)) {
                seen.hasInfo = true;
                seen.info = *info;
                info->taken = CameraFrameInfo::CurrentVersion;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (refused.contains(m_seen.size()) && frame->frameNo != 0)
            --frame->frameNo;
        m_seen.append(seen);
        return 0;
    }
    int IDiscardCameraData(CameraFrame*) override { return 0; }

    QList<PushSeen> seen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen.size();
    }

    std::atomic<bool> allowed{false};
    QSet<int> refused; // set before the camera starts
    bool readsFrameInfo = false;

private:
    const std::thread::id m_testThread = std::this_thread::get_id();
    // the mutex protects the list below; pushes come from the camera's thread
    mutable std::mutex m_mutex;
    QList<PushSeen> m_seen;
};

#endif // PUSHRECORDER_H
