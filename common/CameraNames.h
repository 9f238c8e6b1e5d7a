#ifndef CAMERANAMES_H
#define CAMERANAMES_H

#include <QMap>
#include <QString>

// The texts of the camera type and camera state codes. Built during static
// initialisation and never changed: reading needs no lock.
extern const QMap<int, QString> cameraTypeNames;
extern const QMap<int, QString> cameraStateNames;

#endif // CAMERANAMES_H
