#include "core/ztCallBackFunc.h"

#include "core/QFunctionTransfer.h"
#include "image/ztImageBufferPool.h"

#include <QDebug>

namespace {
// Swapped rather than assigned, so the replaced callback is destroyed with f
// after the lock is released: what it captured is the host's.
template <typename F>
bool replaceCallback(std::mutex& mutex, F& registered, F& f)
{
    if (!f)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    registered.swap(f);
    return true;
}

template <typename F>
F copyCallback(std::mutex& mutex, const F& registered)
{
    std::lock_guard<std::mutex> lock(mutex);
    return registered;
}

// Every delivery to the host's thread is posted here. lookup returns the
// callback registered when the delivery runs; args are the delivery's own
// copies, so it needs nothing of the poster once posted.
template <typename Lookup, typename... Args>
void postToHost(Lookup lookup, Args... args)
{
    QFunctionTransfer::instance()->post([lookup, args...]() {
        const auto callback = lookup(ztCallBackFunc::instance());
        if (callback)
            callback(args...);
    });
}
} // namespace

bool ztCallBackFunc::setImageVariantFunc(ImageVariantFunc f)
{
    return replaceCallback(m_mutex, m_imageVariantFunc, f);
}

bool ztCallBackFunc::setAlgorithmResultFunc(AlgorithmResultFunc f)
{
    return replaceCallback(m_mutex, m_algorithmResultFunc, f);
}

bool ztCallBackFunc::setShowImageFunc(ShowImageFunc f)
{
    if (!replaceCallback(m_mutex, m_showImageFunc, f))
        return false;
    m_showsImages.store(true, std::memory_order_release);
    return true;
}

bool ztCallBackFunc::setCameraStateFunc(CameraStateFunc f)
{
    return replaceCallback(m_mutex, m_cameraStateFunc, f);
}

ImageVariantFunc ztCallBackFunc::imageVariantFunc() const
{
    return copyCallback(m_mutex, m_imageVariantFunc);
}

AlgorithmResultFunc ztCallBackFunc::algorithmResultFunc() const
{
    return copyCallback(m_mutex, m_algorithmResultFunc);
}

ShowImageFunc ztCallBackFunc::showImageFunc() const
{
    return copyCallback(m_mutex, m_showImageFunc);
}

CameraStateFunc ztCallBackFunc::cameraStateFunc() const
{
    return copyCallback(m_mutex, m_cameraStateFunc);
}

void ztCallBackFunc::postShowImage(const QString& cameraKey, const QImage& display)
{
    if (!m_showsImages.load(std::memory_order_acquire))
        return;
    // The display shares the image's pixels: waiting copies none, but each
    // one waiting keeps a whole image alive.
    bool post;
    uint64_t report;
    {
        std::lock_guard<std::mutex> lock(m_displaysMutex);
        PendingDisplays& pending = m_displays[cameraKey];
        // as many deliveries are on their way as images wait: a replaced
        // image's delivery shows the next one instead
        post = pending.images.size() < size_t(DisplayBacklog);
        if (!post) {
            pending.images.pop_front();
            ++pending.notShown;
            m_displaysNotShown.fetch_add(1, std::memory_order_relaxed);
        }
        pending.images.push_back(display);
        report = takeReportLocked(pending);
    }
    reportNotShown(cameraKey, report);
    if (post)
        QFunctionTransfer::instance()->post(
            [cameraKey] { ztCallBackFunc::instance()->showNextDisplay(cameraKey); });
}

void ztCallBackFunc::showNextDisplay(const QString& cameraKey)
{
    QImage display;
    uint64_t report;
    {
        std::lock_guard<std::mutex> lock(m_displaysMutex);
        PendingDisplays& pending = m_displays[cameraKey];
        if (pending.images.empty())
            return;
        display = std::move(pending.images.front());
        pending.images.pop_front();
        // the count of the last burst, once the host has caught up enough to run this
        report = takeReportLocked(pending);
    }
    reportNotShown(cameraKey, report);
    if (const ShowImageFunc show = showImageFunc())
        show(cameraKey, display);
    // the host has read the pixels by now; its own copies are its business
    ztImageBufferPool::doneWith(display);
}

uint64_t ztCallBackFunc::takeReportLocked(PendingDisplays& pending)
{
    if (pending.notShown == 0)
        return 0;
    const Clock::time_point now = Clock::now();
    if (pending.reported && now - pending.lastReport < std::chrono::seconds(1))
        return 0;
    pending.reported = true;
    pending.lastReport = now;
    const uint64_t count = pending.notShown;
    pending.notShown = 0;
    return count;
}

void ztCallBackFunc::reportNotShown(const QString& cameraKey, uint64_t count)
{
    if (count > 0)
        qWarning("Display behind, camera %s: %llu images not shown", qUtf8Printable(cameraKey),
                 static_cast<unsigned long long>(count));
}

uint64_t ztCallBackFunc::displaysNotShown() const
{
    return m_displaysNotShown.load(std::memory_order_relaxed);
}

void ztCallBackFunc::postResult(const QString& cameraKey, const QVariantMap& result)
{
    postToHost([](const ztCallBackFunc* registry) { return registry->algorithmResultFunc(); },
               cameraKey, result);
}

void ztCallBackFunc::postCameraState(const QString& cameraKey, int state, bool ok)
{
    postToHost([](const ztCallBackFunc* registry) { return registry->cameraStateFunc(); },
               cameraKey, state, ok);
}
