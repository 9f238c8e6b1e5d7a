#ifndef CAMERANAMES_H
#define CAMERANAMES_H

#include <QMap>
#include <QString>

#include <cstdint>

// The texts of the camera type and camera state codes. Built during static
// initialisation and never changed: reading needs no lock.
extern const QMap<int, QString> cameraTypeNames;
extern const QMap<int, QString> cameraStateNames;

// The name of a CameraFrameInfo::TriggerKind in the frame maps: "free_run",
// "software", "line", "encoder"; "unknown" for any other code.
const char* frameTriggerName(int32_t kind);
// The kind a name of frameTriggerName() stands for; TriggerUnknown for any other text.
int32_t frameTriggerKind(const QString& name);

#endif // CAMERANAMES_H
