#ifndef CAMERANAMES_H
#define CAMERANAMES_H

#include <QMap>
#include <QString>

// The texts of the camera type, camera state and pixel format codes. Built
// during static initialisation and never changed: reading needs no lock.
extern const QMap<int, QString> cameraTypeNames;
extern const QMap<int, QString> cameraStateNames;
extern const QMap<int, QString> pixelFormatNames;

// The PixelFormat code of a text, compared exactly and case-sensitively;
// 0 (None) for any text that names no format.
int pixelFormatFromName(const QString& text);

#endif // CAMERANAMES_H
