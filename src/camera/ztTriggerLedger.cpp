/*
 * Follows triggers and frame ids per camera and turns what is missing into records that are logged
 * and posted. The calls that announce triggers, take frames or pass time change a Camera entry
 * under m_mutex: they update its counts first, then give the loss to addLocked(), which stamps it
 * and collects it in a local vector. Once the lock is released, report() writes the log lines and
 * posts the maps. Software triggers queue until a frame, a failed send, a full queue or tick()
 * takes them out; hardware triggers never queue, since their losses show as jumps in the device's
 * count.
 */
#include "camera/ztTriggerLedger.h"

#include "core/ztCallBackFunc.h"
#include "image/ztFrameMetadata.h"
#include "util/ztLogging.h"

#include <algorithm>
#include <utility>

const QString ztTriggerLedger::Key = QStringLiteral("lost");

namespace {

int64_t microseconds(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

bool isHardware(int32_t kind)
{
    return kind == CameraFrameInfo::LineTrigger || kind == CameraFrameInfo::EncoderTrigger;
}

// An image a software trigger may have made: one that says so, or one
// whose camera tells nothing of its trigger.
bool maySatisfySoftware(const CameraFrameInfo* info)
{
    if (!info || !(info->present & CameraFrameInfo::Trigger))
        return true;
    return info->trigger == CameraFrameInfo::SoftwareTrigger || info->trigger == CameraFrameInfo::TriggerUnknown;
}

// ids must be at least 1, as the last id is firstId + ids - 1: firstId 10 with ids 3 reads "frame
// ids 10 to 12 never came".
QString framesNeverCame(uint64_t firstId, uint64_t ids)
{
    return ids == 1 ? QStringLiteral("frame id %1 never came").arg(firstId)
                    : QStringLiteral("frame ids %1 to %2 never came").arg(firstId).arg(firstId + ids - 1);
}

} // namespace

void ztTriggerLedger::setTimeoutMs(int ms)
{
    m_timeoutMs.store(ms > 0 ? ms : DefaultTimeoutMs, std::memory_order_relaxed);
}

void ztTriggerLedger::triggerSent(const QByteArray& key, Clock::time_point when)
{
    std::vector<Lost> lost;
    std::vector<HeldBack> heldBack;
    {
        ztMutexLocker lock(m_mutex);
        Camera& camera = m_cameras[key];
        ++camera.counts.triggers;
        if (camera.waiting.size() >= MaxWaiting) {
            const Waiting oldest = camera.waiting.front();
            camera.waiting.pop_front();
            ++camera.counts.lostTriggers;
            addLocked(camera,
                      softwareLost(key, oldest,
                                   QStringLiteral("no image, and %1 later triggers of the camera wait for theirs")
                                       .arg(MaxWaiting)),
                      when, lost, heldBack);
        } else {
            // Counted only here: with a full queue one trigger leaves as another joins, so the sum
            // over the cameras stays the same.
            m_waiting.fetch_add(1, std::memory_order_relaxed);
        }
        // Numbers start at 1 and are not reused, even when the send fails, so a record's trigger
        // number stays unique for its camera.
        camera.waiting.push_back(Waiting{++camera.softwareSent, when});
    }
    report(lost, heldBack);
}

void ztTriggerLedger::triggerNotSent(const QByteArray& key, const QString& why)
{
    std::vector<Lost> lost;
    std::vector<HeldBack> heldBack;
    {
        ztMutexLocker lock(m_mutex);
        Camera& camera = m_cameras[key];
        // Nothing waits when the trigger has already ended, as an image or as lost; counting it
        // again would break the balance of the totals.
        if (camera.waiting.empty())
            return;
        // The newest trigger is at the back, while images, timeouts and a full queue take from the
        // front.
        const Waiting last = camera.waiting.back();
        camera.waiting.pop_back();
        m_waiting.fetch_sub(1, std::memory_order_relaxed);
        ++camera.counts.lostTriggers;
        addLocked(camera, softwareLost(key, last, why), Clock::now(), lost, heldBack);
    }
    report(lost, heldBack);
}

void ztTriggerLedger::frameArrived(const QByteArray& key, const CameraFrameInfo* info, bool firstOfImage,
                                   Clock::time_point when)
{
    // the usual frame of a camera that tells nothing: no lock
    if (!info && (!firstOfImage || m_waiting.load(std::memory_order_relaxed) == 0))
        return;
    std::vector<Lost> lost;
    std::vector<HeldBack> heldBack;
    {
        ztMutexLocker lock(m_mutex);
        Camera& camera = m_cameras[key];
        // One image settles one software trigger, the oldest. Further bands of the same image
        // settle none, and a frame that names a hardware trigger leaves the queue alone.
        if (firstOfImage && !camera.waiting.empty() && maySatisfySoftware(info)) {
            camera.waiting.pop_front();
            m_waiting.fetch_sub(1, std::memory_order_relaxed);
            ++camera.counts.images;
        }
        if (info) {
            uint64_t idGapFirst = 0;
            uint64_t idGap = 0;
            if (info->present & CameraFrameInfo::FrameId) {
                // a lower id than the last: the device began again
                if (camera.hasId && info->frameId > camera.lastId + 1) {
                    // After id 7 a frame with id 10 gives a first missing id of 8 and a gap of 2,
                    // the ids 8 and 9. A repeated id or the next one in order gives no gap.
                    idGapFirst = camera.lastId + 1;
                    idGap = info->frameId - idGapFirst;
                }
                camera.hasId = true;
                camera.lastId = info->frameId;
            }
            // All three must hold before the count is used: a count without a trigger kind, or
            // with a software trigger, would count triggers that triggerSent() has already
            // counted.
            const bool counted = (info->present & CameraFrameInfo::Trigger)
                && (info->present & CameraFrameInfo::TriggerCount) && isHardware(info->trigger);
            if (counted) {
                const uint64_t n = info->triggerCount;
                // Without an earlier count there is nothing to compare with, so a run that begins
                // at count 5 records one trigger and one image, and no loss for 1 to 4.
                if (!camera.hasCount || n < camera.lastCount) {
                    // the first of the run, or the device's counter began again
                    ++camera.counts.triggers;
                    ++camera.counts.images;
                } else if (n > camera.lastCount) {
                    // This frame's own trigger, which did give an image; the ones skipped before
                    // it are added by hardwareGapLocked().
                    ++camera.counts.triggers;
                    ++camera.counts.images;
                    if (n > camera.lastCount + 1) {
                        if (when == Clock::time_point())
                            when = Clock::now();
                        hardwareGapLocked(camera, key, *info, idGapFirst, idGap, when, lost, heldBack);
                        // The trigger records already carry the missing ids and lostImages
                        // includes them, so the block below must not report them a second time.
                        idGap = 0;
                    }
                }
                // the same count: a further band of the trigger's image
                camera.hasCount = true;
                // Set only now, because hardwareGapLocked() still needs the previous count.
                camera.lastCount = n;
            }
            if (idGap > 0) {
                if (when == Clock::time_point())
                    when = Clock::now();
                // Ids are missing but no trigger count jumped, so only lostImages grows and the
                // trigger totals keep their balance. The whole gap goes into one record.
                camera.counts.lostImages += idGap;
                Lost l;
                l.key = key;
                l.images = true;
                l.first = idGapFirst;
                l.count = idGap;
                l.reason = idGap == 1 ? QStringLiteral("an image the device took never came")
                                      : QStringLiteral("%1 images the device took never came").arg(idGap);
                addLocked(camera, std::move(l), when, lost, heldBack);
            }
        }
    }
    report(lost, heldBack);
}

void ztTriggerLedger::hardwareGapLocked(Camera& camera, const QByteArray& key, const CameraFrameInfo& info,
                                        uint64_t idGapFirst, uint64_t idGap, Clock::time_point now,
                                        std::vector<Lost>& out, std::vector<HeldBack>& heldBack)
{
    const uint64_t first = camera.lastCount + 1;
    // The frame's own trigger is not part of the gap: with a last count of 5 and a new count of 9,
    // first is 6 and gap is 3, for triggers 6, 7 and 8.
    const uint64_t gap = info.triggerCount - first;
    // Raising both by the same amount keeps images plus lost triggers equal to the triggers that
    // have ended. It is done before any record is made, so every record of the gap carries the
    // same totals.
    camera.counts.triggers += gap;
    camera.counts.lostTriggers += gap;
    camera.counts.lostImages += idGap;
    Lost l;
    l.key = key;
    l.source = info.trigger;
    l.firstId = idGapFirst;
    l.ids = idGap;
    // Which of the triggers gave the images that never came is not known:
    // every record of the gap says what the gap shows.
    l.reason = idGap > 0 ? QStringLiteral("no image; ") + framesNeverCame(idGapFirst, idGap)
                         : QStringLiteral("the device counted the trigger and took no image");
    // A gap of 16 still gives 16 records; one of 17 gives a single record with a count of 17.
    if (gap > MaxRecordsPerGap) {
        // a counter that jumped: one record, not one each
        l.first = first;
        l.count = gap;
        addLocked(camera, std::move(l), now, out, heldBack);
        return;
    }
    for (uint64_t n = first; n < info.triggerCount; ++n) {
        l.first = n;
        addLocked(camera, l, now, out, heldBack);
    }
}

// Only the comparison values are forgotten. The totals, the numbering and the software triggers
// still waiting carry on across a restart.
void ztTriggerLedger::restart(const QByteArray& key)
{
    ztMutexLocker lock(m_mutex);
    Camera& camera = m_cameras[key];
    camera.hasCount = false;
    camera.hasId = false;
}

void ztTriggerLedger::tick(Clock::time_point now)
{
    const auto timeout = std::chrono::milliseconds(timeoutMs());
    std::vector<Lost> lost;
    std::vector<HeldBack> heldBack;
    {
        ztMutexLocker lock(m_mutex);
        for (auto it = m_cameras.begin(); it != m_cameras.end(); ++it) {
            Camera& camera = it.value();
            // Triggers are queued in the order they were announced, so the loop can stop at the
            // first one that is still within its time.
            while (!camera.waiting.empty() && now - camera.waiting.front().sent >= timeout) {
                const Waiting oldest = camera.waiting.front();
                camera.waiting.pop_front();
                m_waiting.fetch_sub(1, std::memory_order_relaxed);
                ++camera.counts.lostTriggers;
                addLocked(camera,
                          softwareLost(it.key(), oldest, QStringLiteral("no image after %1 ms").arg(timeout.count())),
                          now, lost, heldBack);
            }
            // Done for each camera even without a new loss; otherwise a held-back count would stay
            // untold until the camera lost something again.
            rollSecond(camera, it.key(), now, heldBack);
        }
    }
    report(lost, heldBack);
}

ztTriggerLedger::Lost ztTriggerLedger::softwareLost(const QByteArray& key, const Waiting& trigger,
                                                    const QString& reason)
{
    Lost l;
    l.key = key;
    l.source = CameraFrameInfo::SoftwareTrigger;
    l.first = trigger.number;
    l.hasSent = true;
    l.sent = trigger.sent;
    l.reason = reason;
    return l;
}

ztTriggerLedger::Counts ztTriggerLedger::counts(const QByteArray& key) const
{
    ztMutexLocker lock(m_mutex);
    // value() gives an unknown key zero counts without adding an entry for it, as operator[]
    // would.
    return m_cameras.value(key).counts;
}

// The caller must have updated camera.counts already, since the totals are copied here.
void ztTriggerLedger::addLocked(Camera& camera, Lost lost, Clock::time_point now, std::vector<Lost>& out,
                                std::vector<HeldBack>& heldBack)
{
    // Comes before the line is counted, so that a loss in a new second is measured against a fresh
    // allowance. Within one second the first 10 records are logged and the 11th is only counted in
    // heldBack, but it still goes to out and is delivered.
    rollSecond(camera, lost.key, now, heldBack);
    lost.logged = camera.linesThisSecond < LinesPerSecond;
    if (lost.logged)
        ++camera.linesThisSecond;
    else
        ++camera.heldBack;
    lost.detected = now;
    lost.totals = camera.counts;
    out.push_back(std::move(lost));
}

// A second starts at the first call made a full second or more after the last start, not on a
// clock boundary, so a held-back count can cover a little more than one second.
void ztTriggerLedger::rollSecond(Camera& camera, const QByteArray& key, Clock::time_point now,
                                 std::vector<HeldBack>& heldBack)
{
    if (now - camera.logSecond < std::chrono::seconds(1))
        return;
    if (camera.heldBack > 0)
        heldBack.push_back(HeldBack{key, camera.heldBack});
    camera.heldBack = 0;
    camera.linesThisSecond = 0;
    camera.logSecond = now;
}

// Must be called without m_mutex, as logging and posting run code outside the ledger. Held-back
// counts come first because they belong to a second that ended before these losses.
void ztTriggerLedger::report(const std::vector<Lost>& lost, const std::vector<HeldBack>& heldBack)
{
    for (const HeldBack& h : heldBack)
        qCWarning(lcIntake, "%llu more lost triggers or images of camera %s in a second, not logged one by one",
                  static_cast<unsigned long long>(h.count), h.key.constData());
    if (lost.empty())
        return;
    ztCallBackFunc* callbacks = ztCallBackFunc::instance();
    for (const Lost& l : lost) {
        if (l.logged)
            qCWarning(lcIntake, "%s", qPrintable(logLine(l)));
        callbacks->postResult(QString::fromUtf8(l.key), QVariantMap{{Key, toMap(l)}});
    }
}

// For a trigger, "frame_id" and "frames" are present only when ids went missing in the same gap;
// for images, "frame_id" is the first missing id and "count" tells how many. Both times come from
// the steady clock, so they can be compared with each other but are not times of day.
QVariantMap ztTriggerLedger::toMap(const Lost& l)
{
    QVariantMap map;
    map.insert(QStringLiteral("camera"), QString::fromUtf8(l.key));
    map.insert(QStringLiteral("kind"), l.images ? QStringLiteral("images") : QStringLiteral("trigger"));
    map.insert(QStringLiteral("count"), qint64(l.count));
    map.insert(QStringLiteral("reason"), l.reason);
    if (l.images) {
        map.insert(QStringLiteral("frame_id"), qint64(l.first));
    } else {
        map.insert(QStringLiteral("trigger"), qint64(l.first));
        map.insert(QStringLiteral("source"), QString::fromLatin1(ztFrameMetadata::triggerName(l.source)));
        if (l.ids > 0) {
            map.insert(QStringLiteral("frame_id"), qint64(l.firstId));
            map.insert(QStringLiteral("frames"), qint64(l.ids));
        }
    }
    if (l.hasSent)
        map.insert(QStringLiteral("sent_monotonic_us"), qint64(microseconds(l.sent)));
    map.insert(QStringLiteral("detected_monotonic_us"), qint64(microseconds(l.detected)));
    map.insert(QStringLiteral("totals"),
               QVariantMap{{QStringLiteral("triggers"), qint64(l.totals.triggers)},
                           {QStringLiteral("images"), qint64(l.totals.images)},
                           {QStringLiteral("lost_triggers"), qint64(l.totals.lostTriggers)},
                           {QStringLiteral("lost_images"), qint64(l.totals.lostImages)}});
    return map;
}

QString ztTriggerLedger::logLine(const Lost& l)
{
    const QString camera = QString::fromUtf8(l.key);
    QString subject;
    if (l.images)
        subject = l.count == 1 ? QStringLiteral("frame id %1").arg(l.first)
                               : QStringLiteral("frame ids %1 to %2").arg(l.first).arg(l.first + l.count - 1);
    else
        subject = l.count == 1 ? QStringLiteral("trigger %1").arg(l.first)
                               : QStringLiteral("triggers %1 to %2").arg(l.first).arg(l.first + l.count - 1);
    // The three-argument arg() fills all places in one pass, so a "%1" inside a camera key or a
    // reason is left as it is.
    return QStringLiteral("%1 of camera %2: %3").arg(subject, camera, l.reason);
}
