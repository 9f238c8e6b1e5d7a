#include "core/ztCallBackFunc.h"

#include "core/QFunctionTransfer.h"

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
}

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
    // the display shares the image's pixels: posting copies none
    postToHost([](const ztCallBackFunc* registry) { return registry->showImageFunc(); }, cameraKey,
               display);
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
