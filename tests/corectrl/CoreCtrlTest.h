// What the controller's test programs share: two test cameras of vxCam_250
// and the settings and frames they are driven with.
#ifndef CORECTRLTEST_H
#define CORECTRLTEST_H

#include "TestCamControl.h"

#include <QByteArray>
#include <QString>

const QString kCam1 = QStringLiteral("cam1");
const QString kCam2 = QStringLiteral("cam2");

// height 0: every frame is a complete image
const QByteArray kCameraJson = R"({"devices": {
    "cam1": {"id": 1, "type": 250, "showname": "One", "height": 0, "format": "GRAY8"},
    "cam2": {"id": 2, "type": 251, "showname": "Two", "height": 0, "format": "GRAY8"}
}})";

inline QByteArray coreSettings(int imageThreads)
{
    return QByteArray(R"({"core_setting": {"image_threads": )") + QByteArray::number(imageThreads) + "}}";
}

inline TestCamFrame smallFrame(int seed)
{
    TestCamFrame frame;
    frame.width = 32;
    frame.lines = 8;
    frame.seed = seed;
    return frame;
}

#endif // CORECTRLTEST_H
