// A camera plug-in whose device another application holds: IOpen fails and
// says so, as a plug-in of a real camera family does, and every later call
// on the camera that is not open fails with a warning of its own. Those
// later warnings are consequences; a host that names the camera by them
// hides the cause.
#include "ICameraPlugin.h"

#include <QByteArray>
#include <QtGlobal>

#include <new>

namespace {

class HeldCamera : public ICamera
{
public:
    // The key as the camera was created on: the host's thread may rewrite
    // the record while the library calls the camera.
    explicit HeldCamera(CameraRecord* rec)
        : m_key(rec->key.toUtf8())
    {
        record = rec;
    }

    QStringList IListDevices() override { return {QStringLiteral("HeldCam-0")}; }
    int IOpen() override
    {
        qWarning("%s: cannot open device HeldCam-0: the device is held by another application - HeldCam", key());
        return 0;
    }
    void IClose() override {}
    int IStartCapture() override
    {
        qWarning("%s: IStartCapture on a camera that is not open - HeldCam", key());
        return 0;
    }
    void IStopCapture() override {}
    void IPrepare() override {}
    void ITrigger() override {}
    bool ISetParam(CameraParam*) override
    {
        qWarning("%s: ISetParam on a camera that is not open - HeldCam", key());
        return false;
    }
    bool IGetParam(CameraParam*) override
    {
        qWarning("%s: IGetParam on a camera that is not open - HeldCam", key());
        return false;
    }

private:
    const char* key() const { return m_key.constData(); }

    const QByteArray m_key;
};

} // namespace

ZT_PLUGIN_EXPORT ICamera* Camera_Create(CameraRecord* record, IPoolCallback*)
{
    return new (std::nothrow) HeldCamera(record);
}

ZT_PLUGIN_EXPORT void Camera_Delete(ICamera* camera)
{
    delete camera;
}
