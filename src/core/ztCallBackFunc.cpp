#include "core/ztCallBackFunc.h"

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
    return replaceCallback(m_mutex, m_showImageFunc, f);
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
