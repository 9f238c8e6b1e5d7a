#include "core/ztCallBackFunc.h"

#include "core/QFunctionTransfer.h"
#include "image/ztImageBufferPool.h"
#include "util/ztLogging.h"

#include <QDebug>

template <typename F>
bool ztCallBackFunc::replaceCallback(F ztCallBackFunc::*slot, F& f)
{
    if (!f)
        return false;
    ztMutexLocker lock(m_mutex);
    (this->*slot).swap(f);
    return true;
}

template <typename F>
F ztCallBackFunc::copyCallback(F ztCallBackFunc::*slot) const
{
    ztMutexLocker lock(m_mutex);
    return this->*slot;
}

bool ztCallBackFunc::setImageVariantFunc(ImageVariantFunc f)
{
    return replaceCallback(&ztCallBackFunc::m_imageVariantFunc, f);
}

bool ztCallBackFunc::setAlgorithmResultFunc(AlgorithmResultFunc f)
{
    return replaceCallback(&ztCallBackFunc::m_algorithmResultFunc, f);
}

bool ztCallBackFunc::setShowImageFunc(ShowImageFunc f)
{
    if (!replaceCallback(&ztCallBackFunc::m_showImageFunc, f))
        return false;
    m_showsImages.store(true, std::memory_order_release);
    return true;
}

bool ztCallBackFunc::setCameraStateFunc(CameraStateFunc f)
{
    return replaceCallback(&ztCallBackFunc::m_cameraStateFunc, f);
}

ImageVariantFunc ztCallBackFunc::imageVariantFunc() const
{
    return copyCallback(&ztCallBackFunc::m_imageVariantFunc);
}

AlgorithmResultFunc ztCallBackFunc::algorithmResultFunc() const
{
    return copyCallback(&ztCallBackFunc::m_algorithmResultFunc);
}

ShowImageFunc ztCallBackFunc::showImageFunc() const
{
    return copyCallback(&ztCallBackFunc::m_showImageFunc);
}

CameraStateFunc ztCallBackFunc::cameraStateFunc() const
{
    return copyCallback(&ztCallBackFunc::m_cameraStateFunc);
}

bool ztCallBackFunc::showsImages() const
{
    return m_showsImages.load(std::memory_order_acquire);
}

void ztCallBackFunc::postShowImage(const QByteArray& cameraKey, QImage display)
{
    if (!showsImages())
        return;
    // The display shares the image's pixels: waiting copies none, but each
    // one waiting keeps a whole image alive. The one it replaces goes after
    // the lock: if it was the last copy, its block goes back to the pool.
    QImage replaced;
    Delivery d;
    bool post;
    uint64_t report = 0;
    {
        ztMutexLocker lock(m_displaysMutex);
        PendingDisplays& pending = m_displays[cameraKey];
        if (pending.key.isNull())
            pending.key = QString::fromUtf8(cameraKey);
        // as many deliveries are on their way as images wait: a replaced
        // image's delivery shows the next one instead
        post = pending.count < DisplayBacklog;
        if (post) {
            pending.images[(pending.first + pending.count) % DisplayBacklog].swap(display);
            ++pending.count;
            d.cameraKey = pending.key;
            d.displayKey = cameraKey;
        } else {
            // the newest takes the oldest's place at the ring's end
            replaced.swap(pending.images[pending.first]);
            pending.images[pending.first].swap(display);
            pending.first = (pending.first + 1) % DisplayBacklog;
            ++pending.notShown;
            m_displaysNotShown.fetch_add(1, std::memory_order_relaxed);
        }
        if (pending.notShown > 0)
            report = takeReportLocked(pending, Clock::now());
    }
    reportNotShown(cameraKey, report);
    if (post)
        enqueue(std::move(d));
}

void ztCallBackFunc::showNextDisplay(const QByteArray& displayKey)
{
    QImage display;
    QString cameraKey;
    uint64_t report;
    {
        ztMutexLocker lock(m_displaysMutex);
        PendingDisplays& pending = m_displays[displayKey];
        if (pending.count == 0)
            return;
        display.swap(pending.images[pending.first]);
        pending.first = (pending.first + 1) % DisplayBacklog;
        --pending.count;
        cameraKey = pending.key;
        // the count of the last burst, once the host has caught up enough to run this
        report = pending.notShown > 0 ? takeReportLocked(pending, Clock::now()) : 0;
    }
    reportNotShown(displayKey, report);
    if (const ShowImageFunc show = showImageFunc())
        show(cameraKey, display);
    // the host has read the pixels by now; its own copies are its business
    ztImageBufferPool::doneWith(display);
}

uint64_t ztCallBackFunc::takeReportLocked(PendingDisplays& pending, Clock::time_point when)
{
    if (pending.notShown == 0)
        return 0;
    if (pending.reported && when - pending.lastReport < std::chrono::seconds(1))
        return 0;
    pending.reported = true;
    pending.lastReport = when;
    const uint64_t count = pending.notShown;
    pending.notShown = 0;
    return count;
}

void ztCallBackFunc::reportNotShown(const QByteArray& cameraKey, uint64_t count)
{
    if (count > 0)
        qCWarning(lcDelivery, "Display behind, camera %s: %llu images not shown", cameraKey.constData(),
                  static_cast<unsigned long long>(count));
}

uint64_t ztCallBackFunc::displaysNotShown() const
{
    return m_displaysNotShown.load(std::memory_order_relaxed);
}

void ztCallBackFunc::reportBacklog(Clock::time_point when)
{
    QString behind;
    {
        ztMutexLocker lock(m_deliveriesMutex);
        behind = takeBehindReportLocked(when);
    }
    if (!behind.isEmpty())
        qCWarning(lcDelivery, "%s", qUtf8Printable(behind));

    QList<QPair<QByteArray, uint64_t>> reports;
    {
        ztMutexLocker lock(m_displaysMutex);
        for (auto pending = m_displays.begin(); pending != m_displays.end(); ++pending) {
            if (const uint64_t count = takeReportLocked(pending.value(), when))
                reports.append(qMakePair(pending.key(), count));
        }
    }
    for (const auto& report : qAsConst(reports))
        reportNotShown(report.first, report.second);
}

QString ztCallBackFunc::takeBehindReportLocked(Clock::time_point when)
{
    if (m_deliveries.size() <= HostBehindLimit)
        return QString();
    if (m_behindReported && when - m_lastBehindReport < std::chrono::seconds(1))
        return QString();
    m_behindReported = true;
    m_lastBehindReport = when;
    const double oldestSeconds =
        std::chrono::duration<double>(when - m_deliveries.front().posted).count();
    return QStringLiteral("Host behind: %1 deliveries waiting, the oldest for %2 s")
        .arg(m_deliveries.size())
        .arg(qMax(0.0, oldestSeconds), 0, 'f', 1);
}

void ztCallBackFunc::postResult(const QString& cameraKey, const QVariantMap& result)
{
    Delivery d;
    d.kind = Delivery::Result;
    d.cameraKey = cameraKey;
    d.result = result;
    enqueue(std::move(d));
}

void ztCallBackFunc::postCameraState(const QString& cameraKey, int state, bool ok)
{
    Delivery d;
    d.kind = Delivery::State;
    d.cameraKey = cameraKey;
    d.state = state;
    d.ok = ok;
    enqueue(std::move(d));
}

void ztCallBackFunc::enqueue(Delivery d)
{
    bool post;
    QString behind;
    d.posted = Clock::now();
    {
        ztMutexLocker lock(m_deliveriesMutex);
        m_deliveries.push_back(std::move(d));
        post = !m_drainPosted;
        m_drainPosted = true;
        // said at once when the queue passes the limit, not only at the
        // next periodic report
        behind = takeBehindReportLocked(m_deliveries.back().posted);
    }
    if (!behind.isEmpty())
        qCWarning(lcDelivery, "%s", qUtf8Printable(behind));
    if (post)
        postDrain();
}

void ztCallBackFunc::postDrain()
{
    QFunctionTransfer::instance()->postCall([] { ztCallBackFunc::instance()->drainDeliveries(); });
}

void ztCallBackFunc::drainDeliveries()
{
    // Ends the drain whichever way it is left, a host callback's throw too:
    // what is still queued gets a drain of its own, or none is on its way.
    struct Finish
    {
        ztCallBackFunc* registry;
        ~Finish()
        {
            bool post;
            {
                ztMutexLocker lock(registry->m_deliveriesMutex);
                post = !registry->m_deliveries.empty();
                registry->m_drainPosted = post;
            }
            if (post)
                postDrain();
        }
    } finish{this};

    size_t waiting;
    {
        ztMutexLocker lock(m_deliveriesMutex);
        waiting = m_deliveries.size();
    }
    // Only what waited at the start, so that a host's other events are not
    // starved by posters that keep up with it. One at a time, so that a
    // callback that runs the event loop itself finds the rest still in order.
    for (; waiting > 0; --waiting) {
        Delivery d;
        {
            ztMutexLocker lock(m_deliveriesMutex);
            if (m_deliveries.empty())
                break;
            d = std::move(m_deliveries.front());
            m_deliveries.pop_front();
        }
        deliver(d);
    }
}

void ztCallBackFunc::deliver(const Delivery& d)
{
    // each looks its callback up now, not when it was posted
    switch (d.kind) {
    case Delivery::Display:
        showNextDisplay(d.displayKey);
        break;
    case Delivery::Result:
        if (const AlgorithmResultFunc f = algorithmResultFunc())
            f(d.cameraKey, d.result);
        break;
    case Delivery::State:
        if (const CameraStateFunc f = cameraStateFunc())
            f(d.cameraKey, d.state, d.ok);
        break;
    }
}
