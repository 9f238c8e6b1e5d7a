#ifndef ZTTRIGGERLEDGER_H
#define ZTTRIGGERLEDGER_H

#include "ICameraPlugin.h"
#include "ztMutex.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

// The station's account of its triggers: every trigger it knows of ends as
// an image or as a lost record, delivered to the host as a result map of its
// own, {"lost": {...}} (hosts.md), logged, and counted per camera, so that
// for every camera images + lost triggers = triggers.
//
// It knows of three things:
// - the library's own software triggers (triggerSent): each waits for the
//   first frame of an image of its camera, in order; one that has none
//   after the timeout is lost ("no image after 200 ms");
// - the hardware triggers a device counts (the trigger count of a frame's
//   CameraFrameInfo for a line or encoder trigger): a jump in the count
//   means triggers without an image, known at once;
// - frame ids: a jump means images the device took that never came, lost
//   images with their count.
// A camera's counts and ids start again when it starts capture (restart).
//
// Memory stays bounded whatever a camera does: at most MaxWaiting software
// triggers wait per camera, and a gap gives at most MaxRecordsPerGap
// records (the rest in one record with its count). The log is bounded too:
// at most LinesPerSecond lines a camera a second, the rest counted in one
// line. The deliveries are all made.
//
// Thread-safe: the intake calls it from the cameras' threads, the pool's
// triggers and tick() from the command thread, counts() from any. Its
// mutex is a leaf, never held while it logs or posts.
class ztTriggerLedger
{
public:
    using Clock = std::chrono::steady_clock;

    // How long a software trigger waits for its image, unless
    // corectrl.json's "trigger_timeout_ms" says otherwise.
    static constexpr int DefaultTimeoutMs = 200;
    // Software triggers of one camera waiting for their images, at most.
    // The command thread sends one every 50 ms, so a camera that answers
    // none has 4 waiting at the default timeout; beyond this many the
    // oldest is lost at once.
    static constexpr size_t MaxWaiting = 256;
    static constexpr uint64_t MaxRecordsPerGap = 16;
    static constexpr int LinesPerSecond = 10;
    // The key of the map delivered for a lost trigger or lost images.
    static const QString Key;

    // A camera's account since the ledger first heard of it.
    struct Counts
    {
        uint64_t triggers = 0;     // software triggers sent and hardware triggers counted
        uint64_t images = 0;       // of them, those that ended as an image
        uint64_t lostTriggers = 0; // of them, those that did not
        uint64_t lostImages = 0;   // frame ids the device used that never came
    };

    // Any thread; from the next tick on. Below 1: the default.
    void setTimeoutMs(int ms);
    int timeoutMs() const { return m_timeoutMs.load(std::memory_order_relaxed); }

    // The library is about to send camera key a software trigger.
    void triggerSent(const QByteArray& key, Clock::time_point when = Clock::now());
    // The trigger triggerSent announced last could not be sent: lost now, for why.
    void triggerNotSent(const QByteArray& key, const QString& why);
    // A frame of camera key the intake took; firstOfImage when it begins
    // an image. info: the frame's CameraFrameInfo, null when it has none.
    // when: its arrival; the clock's zero stands for now, read only when a
    // loss is found.
    void frameArrived(const QByteArray& key, const CameraFrameInfo* info, bool firstOfImage,
                      Clock::time_point when = Clock::time_point());
    // The camera starts capture: its next trigger count and frame id begin
    // anew, since the device counted nothing while it was stopped.
    void restart(const QByteArray& key);
    // Software triggers past their timeout are lost; the log lines held
    // back in a second past are counted. The command thread, every 50 ms.
    void tick(Clock::time_point now = Clock::now());

    Counts counts(const QByteArray& key) const;

private:
    struct Waiting
    {
        uint64_t number;
        Clock::time_point sent;
    };

    // One lost record, made under the lock, told and delivered after it.
    struct Lost
    {
        QByteArray key;
        bool images = false;      // frame ids that never came, of no known trigger
        int32_t source = CameraFrameInfo::TriggerUnknown; // of a trigger
        uint64_t first = 0;       // the first trigger number, or frame id
        uint64_t count = 1;       // triggers, or images
        uint64_t firstId = 0;     // of a trigger: the first frame id that never came, 0: none
        uint64_t ids = 0;         // of a trigger: frame ids that never came
        bool hasSent = false;
        Clock::time_point sent;   // a software trigger's
        QString reason;
        Clock::time_point detected;
        Counts totals;            // the camera's, with this record
        bool logged = true;       // within the camera's lines of this second
    };

    struct Camera
    {
        std::deque<Waiting> waiting;
        uint64_t softwareSent = 0;
        bool hasCount = false;
        uint64_t lastCount = 0;
        bool hasId = false;
        uint64_t lastId = 0;
        Counts counts;
        Clock::time_point logSecond; // the start of the second lines are counted in
        int linesThisSecond = 0;
        uint64_t heldBack = 0;       // records not logged one by one in it
    };

    // A held-back count to log: "<n> more ... of camera <key> ...".
    struct HeldBack
    {
        QByteArray key;
        uint64_t count;
    };

    static Lost softwareLost(const QByteArray& key, const Waiting& trigger, const QString& reason);
    // Takes lost for out, with the camera's totals; decides whether it is logged.
    void addLocked(Camera& camera, Lost lost, Clock::time_point now, std::vector<Lost>& out,
                   std::vector<HeldBack>& heldBack) ZT_REQUIRES(m_mutex);
    // The triggers between the camera's last count and info's, lost.
    void hardwareGapLocked(Camera& camera, const QByteArray& key, const CameraFrameInfo& info,
                           uint64_t idGapFirst, uint64_t idGap, Clock::time_point now, std::vector<Lost>& out,
                           std::vector<HeldBack>& heldBack) ZT_REQUIRES(m_mutex);
    static void rollSecond(Camera& camera, const QByteArray& key, Clock::time_point now,
                           std::vector<HeldBack>& heldBack);
    // Outside the lock: logs and delivers.
    static void report(const std::vector<Lost>& lost, const std::vector<HeldBack>& heldBack);
    static QVariantMap toMap(const Lost& lost);
    static QString logLine(const Lost& lost);

    mutable ztMutex m_mutex;
    QHash<QByteArray, Camera> m_cameras ZT_GUARDED_BY(m_mutex);
    // software triggers waiting over every camera: a frame without
    // information takes no lock while none waits
    std::atomic<int> m_waiting{0};
    std::atomic<int> m_timeoutMs{DefaultTimeoutMs};
};

#endif // ZTTRIGGERLEDGER_H
