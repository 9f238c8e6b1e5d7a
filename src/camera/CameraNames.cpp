#include "camera/CameraNames.h"

#include "ICameraPlugin.h"

#include <utility>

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

const QMap<int, QString> pixelFormatNames = {
    {PixelFormat::None, QStringLiteral("None")},
    {PixelFormat::GRAY8, QStringLiteral("GRAY8")},
    {PixelFormat::RGB24, QStringLiteral("RGB24")},
    {PixelFormat::RGB32, QStringLiteral("RGB32")},
    {PixelFormat::GRAY16, QStringLiteral("GRAY16")},
    {PixelFormat::RGB48, QStringLiteral("RGB48")},
    {PixelFormat::BGR24, QStringLiteral("BGR24")},
    {PixelFormat::BGR32, QStringLiteral("BGR32")},
};

int pixelFormatFromName(const QString& text)
{
    // RGB48 is known too, so that a configuration written with it reads back
    static const std::pair<const char*, int> known[] = {
        {"RGB32", PixelFormat::RGB32}, {"RGB24", PixelFormat::RGB24},
        {"GRAY8", PixelFormat::GRAY8}, {"GRAY16", PixelFormat::GRAY16},
        {"BGR24", PixelFormat::BGR24}, {"BGR32", PixelFormat::BGR32},
        {"RGB48", PixelFormat::RGB48},
    };
    for (const auto& entry : known) {
        if (text == QLatin1String(entry.first))
            return entry.second;
    }
    return PixelFormat::None;
}
