#include "CameraNames.h"

#include "ICameraPlugin.h"

const QMap<int, QString> cameraTypeNames = {
    {CameraType::Unknown, QStringLiteral("Unknown(0)")},
    {CameraType::Virtual, QStringLiteral("Virtual Camera(100)")},
    {CameraType::BitFlow, QStringLiteral("BitFlow(110)")},
    {CameraType::Gige, QStringLiteral("Gige(120)")},
    {CameraType::UsbCamera, QStringLiteral("USB Camera(130)")},
    {CameraType::HIK, QStringLiteral("HIK(140)")},
    {CameraType::Vimba, QStringLiteral("Vimba(150)")},
    {CameraType::Baumer, QStringLiteral("Baumer(160)")},
    {CameraType::AdLink, QStringLiteral("AdLink(170)")},
    {CameraType::DaHua, QStringLiteral("DaHua(180)")},
    {CameraType::Basler, QStringLiteral("Basler(190)")},
    {CameraType::PtGray, QStringLiteral("PtGray(200)")},
    {CameraType::Euresys, QStringLiteral("Euresys(220)")},
    {CameraType::Dalsa, QStringLiteral("Dalsa(230)")},
};

const QMap<int, QString> cameraStateNames = {
    {CameraState::Uninitialized, QStringLiteral("Uninitialized")},
    {CameraState::Initialized, QStringLiteral("Initialized")},
    {CameraState::Opened, QStringLiteral("Opened")},
    {CameraState::Running, QStringLiteral("Running")},
    {CameraState::Paused, QStringLiteral("Paused")},
    {CameraState::Closed, QStringLiteral("Closed")},
};

namespace {

const int32_t TriggerKinds[] = {CameraFrameInfo::FreeRun, CameraFrameInfo::SoftwareTrigger,
                                CameraFrameInfo::LineTrigger, CameraFrameInfo::EncoderTrigger};

} // namespace

const char* frameTriggerName(int32_t kind)
{
    switch (kind) {
    case CameraFrameInfo::FreeRun:
        return "free_run";
    case CameraFrameInfo::SoftwareTrigger:
        return "software";
    case CameraFrameInfo::LineTrigger:
        return "line";
    case CameraFrameInfo::EncoderTrigger:
        return "encoder";
    default:
        return "unknown";
    }
}

int32_t frameTriggerKind(const QString& name)
{
    for (int32_t kind : TriggerKinds) {
        if (name == QLatin1String(frameTriggerName(kind)))
            return kind;
    }
    return CameraFrameInfo::TriggerUnknown;
}
