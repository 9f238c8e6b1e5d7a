// The least a camera plug-in needs: the two exports and an ICamera. It lists
// one device and delivers no frames. (The headers are also reachable as
// <ztCoreCtrl/ICameraPlugin.h>.)
#include "ICameraPlugin.h"

#include <new>

namespace {

class TinyCamera : public ICamera
{
public:
    explicit TinyCamera(CameraRecord* rec) { record = rec; }

    QStringList IListDevices() override { return {QStringLiteral("tiny-0")}; }
    int IOpen() override { return 1; }
    void IClose() override {}
    int IStartCapture() override { return 0; }
    void IStopCapture() override {}
    void IPrepare() override {}
    void ITrigger() override {}
    bool ISetParam(CameraParam*) override { return false; }
    bool IGetParam(CameraParam*) override { return false; }
};

} // namespace

ZT_PLUGIN_EXPORT ICamera* Camera_Create(CameraRecord* record, IPoolCallback*)
{
    return new (std::nothrow) TinyCamera(record);
}

ZT_PLUGIN_EXPORT void Camera_Delete(ICamera* camera)
{
    delete camera;
}
