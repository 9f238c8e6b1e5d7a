/*
 * Runs the reconnecting of lost cameras as a state machine with two lists, advanced by each tick.
 * A camera the pool reports lost enters m_down, where attempt retries it with a growing delay. A
 * successful reopen copies its entry to m_back, where tellBack holds it until the closing log line
 * can say how many images were lost. The host hears of each change through the queued posts of
 * ztCallBackFunc, so its callbacks do not run inside a tick. The lists have no lock and rely on
 * tick staying in one thread; only the settings are shared.
 */
#include "core/ztCameraReconnect.h"

#include "camera/CCameraPool.h"
#include "core/ztCallBackFunc.h"
#include "util/ztLogging.h"

#include <algorithm>
#include <chrono>

namespace {

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString seconds(int64_t ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

// What the device's frame ids say of the images lost while it was down.
QString imagesLost(bool hadFrameId, uint64_t last, bool hasFirst, uint64_t first)
{
    // The order of the checks matters: last means something only with hadFrameId, and first only
    // with hasFirst.
    if (!hadFrameId)
        return QStringLiteral("its frames carry no device frame ids, so the images lost are not known");
    if (!hasFirst)
        return QStringLiteral("no image within %1 s of its start to count the images lost by")
            .arg(ztCameraReconnect::ReturnImageWaitMs / 1000);
    if (first <= last)
        return QStringLiteral("its device's frame ids started again (%1 after %2), so the images lost are not known")
            .arg(first)
            .arg(last);
    // first is greater than last here, so the unsigned subtraction cannot wrap. With last 10 and
    // first 14, 3 images are lost, told as ids 11 to 13.
    const uint64_t lost = first - last - 1;
    if (lost == 0)
        return QStringLiteral("no image lost (device frame id %1 after %2)").arg(first).arg(last);
    return QStringLiteral("%1 images lost (device frame ids %2 to %3)").arg(lost).arg(last + 1).arg(first - 1);
}

} // namespace

ztCameraReconnect::ztCameraReconnect(CCameraPool* pool)
    : m_pool(pool)
{
}

void ztCameraReconnect::setSettings(const Settings& settings)
{
    ztMutexLocker lock(m_settingsMutex);
    m_settings = settings;
}

ztCameraReconnect::Settings ztCameraReconnect::settings() const
{
    ztMutexLocker lock(m_settingsMutex);
    return m_settings;
}

void ztCameraReconnect::tick()
{
    // One copy serves the whole tick, so a setSettings call meanwhile takes effect at the next
    // tick and no lock is held during a reopen.
    const Settings s = settings();
    int64_t now = steadyMs();
    takeLost(s, now);
    // Removing an entry moves the next one to index i, so i advances only when the entry stays.
    for (int i = 0; i < m_down.size();) {
        if (attempt(m_down[i], s, now)) {
            m_down.removeAt(i);
            // an attempt may have waited long for its device
            now = steadyMs();
        } else {
            ++i;
        }
    }
    // Runs after the attempts, so a camera that came back in this tick can have its line written
    // in the same tick.
    for (int i = 0; i < m_back.size();) {
        if (tellBack(m_back[i], now))
            m_back.removeAt(i);
        else
            ++i;
    }
}

// A lastFrameMs of 0 means no frame time is known, and the gap then counts from now. The min keeps
// the gap from going negative when a frame is stamped after now was read. With now 50000 and a
// last frame at 47000, the line says 3.0 s and the down time counts from 47000.
void ztCameraReconnect::takeLost(const Settings& s, int64_t now)
{
    for (const CCameraPool::LostCamera& lost : m_pool->takeLostCameras()) {
        // the host sees the camera no longer where it aimed it
        ztCallBackFunc::instance()->postCameraState(lost.key, CameraState::Running, false);
        // A device's loss is often seen seconds after its images stopped
        // (a GigE Vision heartbeat): its gap counts from its last frame.
        const int64_t downSince = lost.lastFrameMs > 0 ? std::min(now, lost.lastFrameMs) : now;
        const QString lastFrame = lost.lastFrameMs > 0
            ? QStringLiteral(" (its last frame came %1 s before)").arg(seconds(now - downSince))
            : QString();
        if (!s.enabled) {
            qCWarning(lcCamera).noquote().nospace()
                << "Camera " << lost.key << " lost while capturing: " << lost.reason << lastFrame
                << "; it stays Closed (reconnecting is off)" << ztLogOrigin("ztCameraReconnect");
            continue;
        }
        qCWarning(lcCamera).noquote().nospace()
            << "Camera " << lost.key << " lost while capturing: " << lost.reason << lastFrame
            << "; reopening it as soon as it answers (first in " << s.delayMs << " ms, then at most every "
            << s.maxDelayMs << " ms)" << ztLogOrigin("ztCameraReconnect");
        // a camera lost again before its line was told: that line is moot
        m_back.erase(std::remove_if(m_back.begin(), m_back.end(), [&](const Down& d) { return d.key == lost.key; }),
                     m_back.end());
        Down d;
        d.key = lost.key;
        d.lostAtMs = downSince;
        // The loss was just logged, so the first "still lost" line waits a full StillLostReportMs
        // from here, not from the last frame.
        d.toldAtMs = now;
        d.delayMs = s.delayMs;
        d.nextAttemptMs = now + s.delayMs;
        d.hasFrameId = lost.hasFrameId;
        d.lastFrameId = lost.lastFrameId;
        m_down.append(d);
    }
}

bool ztCameraReconnect::attempt(Down& d, const Settings& s, int64_t now)
{
    if (now < d.nextAttemptMs)
        return false;
    // Tested only once an attempt is due, so a waiting camera is given up at its next due time,
    // not at the moment the setting changes.
    if (!s.enabled) {
        qCWarning(lcCamera).noquote().nospace()
            << "Camera " << d.key << " stays Closed: reconnecting was turned off" << ztLogOrigin("ztCameraReconnect");
        return true;
    }
    ++d.attempts;
    const CCameraPool::Reopen outcome = m_pool->reopenLostCamera(d.key);
    // Read again because the reopen can block: the next delay counts from the end of the attempt,
    // not from its start.
    const int64_t after = steadyMs();
    switch (outcome) {
    case CCameraPool::Reopen::Running: {
        ztCallBackFunc* callbacks = ztCallBackFunc::instance();
        callbacks->postCameraState(d.key, CameraState::Opened, true);
        callbacks->postCameraState(d.key, CameraState::Running, true);
        d.upAtMs = after;
        // Appends a copy, which must happen before returning true: the caller then removes d from
        // m_down.
        m_back.append(d);
        return true;
    }
    case CCameraPool::Reopen::Over:
        qCInfo(lcCamera).noquote().nospace()
            << "Camera " << d.key << ": no longer reopened by the library, another step of it came first"
            << ztLogOrigin("ztCameraReconnect");
        return true;
    case CCameraPool::Reopen::Failed:
        break;
    }
    // With the default settings the waits run 100, 200, 400, 800, then 1000 ms. The max lets a
    // delay of 0 grow too, since doubling 0 would stay 0.
    d.delayMs = std::min(std::max(1, d.delayMs) * 2, s.maxDelayMs);
    d.nextAttemptMs = after + d.delayMs;
    if (after - d.toldAtMs >= StillLostReportMs) {
        d.toldAtMs = after;
        qCWarning(lcCamera).noquote().nospace()
            << "Camera " << d.key << " still lost after " << seconds(after - d.lostAtMs) << " s: " << d.attempts
            << " attempts to reopen it so far" << ztLogOrigin("ztCameraReconnect");
    }
    return false;
}

bool ztCameraReconnect::tellBack(const Down& d, int64_t now)
{
    uint64_t first = 0;
    const bool hasFirst = d.hasFrameId && m_pool->firstFrameIdSinceLoss(d.key, &first);
    // Only a camera with frame ids waits here; without them no image could tell the loss, so its
    // line is written at once.
    if (d.hasFrameId && !hasFirst && now - d.upAtMs < ReturnImageWaitMs)
        return false;
    qCWarning(lcCamera).noquote().nospace()
        << "Camera " << d.key << " back after " << seconds(d.upAtMs - d.lostAtMs) << " s down (Running again at "
        << (d.attempts == 1 ? QStringLiteral("the first attempt") : QStringLiteral("attempt %1").arg(d.attempts))
        << "): " << imagesLost(d.hasFrameId, d.lastFrameId, hasFirst, first) << ztLogOrigin("ztCameraReconnect");
    return true;
}
