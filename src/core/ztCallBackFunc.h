#ifndef ZTCALLBACKFUNC_H
#define ZTCALLBACKFUNC_H

#include "ICoreCtrl.h"
#include "core/zt_singleton_base.h"

#include <atomic>
#include <mutex>

// The host's four callbacks, process-wide. A callback stays registered, also
// across controllers, until it is replaced; there is no way to remove one.
// Registration runs in the host's thread; the getters may be called from any
// thread (camera threads ask for ImageVariantFunc while the host registers).
class ztCallBackFunc : public zt_singleton_base<ztCallBackFunc>
{
public:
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
    // Display images are the exception: none is posted while no ShowImageFunc
    // is registered, since each one waiting keeps a whole image alive.
    void postShowImage(const QString& cameraKey, const QImage& display);
    void postResult(const QString& cameraKey, const QVariantMap& result);
    void postCameraState(const QString& cameraKey, int state, bool ok);

private:
    ImageVariantFunc m_imageVariantFunc;
    AlgorithmResultFunc m_algorithmResultFunc;
    ShowImageFunc m_showImageFunc;
    CameraStateFunc m_cameraStateFunc;
    // the mutex protects the four callbacks above
    mutable std::mutex m_mutex;
    // set with the first ShowImageFunc, which stays registered: the frame
    // path asks it per image without the lock
    std::atomic<bool> m_showsImages{false};
};

#endif // ZTCALLBACKFUNC_H
