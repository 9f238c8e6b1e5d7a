/*
 * Holds the texts for camera type, camera state and pixel format codes as constant maps from code
 * to text, and turns a pixel format's text back into its code. The maps are filled during static
 * initialization, so initializers of globals in other source files cannot count on them.
 */
#include "camera/CameraNames.h"

#include "ICameraPlugin.h"

// The number in brackets is plain text, not derived from the enum value, so a changed code needs
// its text changed too.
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

// Texts must stay distinct: the reverse search returns the first match in code order.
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

// The match is exact and case-sensitive: "GRAY8" gives PixelFormat::GRAY8, while "gray8" gives
// PixelFormat::None.
int pixelFormatFromName(const QString& text)
{
    // the table that writes the names reads them back, so every name written
    // reads as its code; "None" reads as 0 like any unknown text
    return pixelFormatNames.key(text, PixelFormat::None);
}
