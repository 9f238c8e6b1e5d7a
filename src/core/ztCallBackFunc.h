#ifndef ZTCALLBACKFUNC_H
#define ZTCALLBACKFUNC_H

#include "ICoreCtrl.h"
#include "core/zt_singleton_base.h"
#include "ztMutex.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>

// The host's four callbacks, process-wide. A callback stays registered, also
// across controllers, until it is replaced; there is no way to remove one.
// Thread-safe: registration runs in the host's thread, the getters and the
// posts in any (camera threads ask for ImageVariantFunc while the host
// registers); the deliveries run in the host's thread.
class ztCallBackFunc : public zt_singleton_base<ztCallBackFunc>
{
public:
    using Clock = std::chrono::steady_clock;

    // Display images of one camera posted and not yet shown, at most. A host
    // whose thread falls behind sees the newest images, not a growing queue.
    static constexpr int DisplayBacklog = 2;
    // Deliveries waiting for the host's thread beyond which it is said to be
    // behind. Results are never dropped, so the queue grows while the host
    // does not run; a host that keeps up runs it empty within a frame or
    // two, a few dozen deliveries at the fastest lines. A thousand is a
    // quarter of a second at 4,000 results a second: well past a hiccup,
    // long before the memory shows.
    static constexpr size_t HostBehindLimit = 1000;

    // Each returns false and keeps the registered callback when f is empty.
    bool setImageVariantFunc(ImageVariantFunc f);
    bool setAlgorithmResultFunc(AlgorithmResultFunc f);
    bool setShowImageFunc(ShowImageFunc f);
    bool setCameraStateFunc(CameraStateFunc f);

    // Copies of the registered callbacks, empty when none is registered. A
    // copy, not a reference, so the caller runs it without the lock while the
    // host may replace it.
    ImageVariantFunc imageVariantFunc() const;
    AlgorithmResultFunc algorithmResultFunc() const;
    ShowImageFunc showImageFunc() const;
    CameraStateFunc cameraStateFunc() const;

    // The three deliveries to the host's thread, callable from any thread;
    // each returns at once (QFunctionTransfer::post). A delivery holds copies
    // of its arguments and looks its callback up only when it runs in the
    // host's thread: a host that registers the callback after the post still
    // gets the call, and nothing happens when none is registered by then.
    // Results and states are all delivered. Display images are not: none is
    // posted while no ShowImageFunc is registered, since each one waiting
    // keeps a whole image alive, and while DisplayBacklog of a camera wait, a
    // newer one takes the place of the oldest, which is counted and never
    // shown. cameraKey is the camera's key in UTF-8, as the image carries it;
    // the host receives it as text. A display that replaces a waiting one
    // allocates nothing and posts nothing: one lock, a look-up and a swap.
    void postShowImage(const QByteArray& cameraKey, QImage display);
    // Whether postShowImage posts at all, that is whether a ShowImageFunc was
    // ever registered: until then a caller need not make a display. Any thread.
    bool showsImages() const;
    void postResult(const QString& cameraKey, const QVariantMap& result);
    void postCameraState(const QString& cameraKey, int state, bool ok);

    // Display images replaced before they were shown, over every camera,
    // since the process began.
    uint64_t displaysNotShown() const;

    // Writes the lines about the host's thread that are due at when, which
    // a post or a display would write only when the next one comes: "Host
    // behind" while more than HostBehindLimit deliveries wait, and the count
    // of each camera's displays not shown that no "Display behind" line has
    // told yet. A periodic thread calls it, so that a camera that stopped
    // and a host that stopped running are told of too. Any thread.
    void reportBacklog(Clock::time_point when = Clock::now());

private:
    // The display images of one camera that wait for the host's thread.
    struct PendingDisplays
    {
        // the key as the host receives it, made once per camera
        QString key;
        // count of them, oldest at first, in a ring; one delivery is posted
        // for each of them
        QImage images[DisplayBacklog];
        int first = 0;
        int count = 0;
        // replaced since the last "Display behind" line
        uint64_t notShown = 0;
        Clock::time_point lastReport;
        bool reported = false;
    };

    // One delivery waiting for the host's thread. A display carries no image:
    // it shows the camera's oldest waiting display when it runs.
    struct Delivery
    {
        enum Kind { Display, Result, State };
        Kind kind = Display;
        QString cameraKey;
        QByteArray displayKey; // Display: its camera's entry in m_displays
        QVariantMap result; // Result
        int state = 0;      // State
        bool ok = false;    // State
        // for the "Host behind" line's age of the oldest: one clock read a
        // delivery, far below what the delivery itself costs
        Clock::time_point posted;
    };

    // Swaps f in as the callback registered at *slot; the replaced one
    // leaves with f, and is destroyed after the lock is released: what it
    // captured is the host's.
    template <typename F>
    bool replaceCallback(F ztCallBackFunc::*slot, F& f) ZT_EXCLUDES(m_mutex);
    template <typename F>
    F copyCallback(F ztCallBackFunc::*slot) const ZT_EXCLUDES(m_mutex);
    // Queues d behind every delivery posted before it; posts one drain of
    // the queue to the host's thread when none is on its way.
    void enqueue(Delivery d) ZT_EXCLUDES(m_deliveriesMutex);
    // The "Host behind" line due at when, or an empty text.
    QString takeBehindReportLocked(Clock::time_point when) ZT_REQUIRES(m_deliveriesMutex);
    // Runs in the host's thread: delivers, in order, what waited when it
    // began, and leaves the rest to a drain posted anew.
    void drainDeliveries();
    // Posts one drainDeliveries to the host's thread.
    static void postDrain();
    void deliver(const Delivery& d);
    // Runs in the host's thread: shows the oldest waiting display of the camera.
    void showNextDisplay(const QByteArray& displayKey);
    // The count for a "Display behind" line if one is due at when, else 0;
    // the line is written by the caller once the lock is released.
    uint64_t takeReportLocked(PendingDisplays& pending, Clock::time_point when)
        ZT_REQUIRES(m_displaysMutex);
    static void reportNotShown(const QByteArray& cameraKey, uint64_t count);

    // the mutex protects the four callbacks below
    mutable ztMutex m_mutex;
    ImageVariantFunc m_imageVariantFunc ZT_GUARDED_BY(m_mutex);
    AlgorithmResultFunc m_algorithmResultFunc ZT_GUARDED_BY(m_mutex);
    ShowImageFunc m_showImageFunc ZT_GUARDED_BY(m_mutex);
    CameraStateFunc m_cameraStateFunc ZT_GUARDED_BY(m_mutex);
    // set with the first ShowImageFunc, which stays registered: the frame
    // path asks it per image without the lock
    std::atomic<bool> m_showsImages{false};

    // the mutex protects m_displays
    ztMutex m_displaysMutex;
    QMap<QByteArray, PendingDisplays> m_displays ZT_GUARDED_BY(m_displaysMutex);
    std::atomic<uint64_t> m_displaysNotShown{0};

    // Every delivery, displays, results and states alike, in posting order:
    // while the host's thread is behind, one posted event carries them all
    // instead of one event each.
    // the mutex protects the four members below; never held while a
    // delivery runs
    ztMutex m_deliveriesMutex;
    std::deque<Delivery> m_deliveries ZT_GUARDED_BY(m_deliveriesMutex);
    bool m_drainPosted ZT_GUARDED_BY(m_deliveriesMutex) = false;
    // when the last "Host behind" line was written, if one was
    Clock::time_point m_lastBehindReport ZT_GUARDED_BY(m_deliveriesMutex);
    bool m_behindReported ZT_GUARDED_BY(m_deliveriesMutex) = false;
};

#endif // ZTCALLBACKFUNC_H
