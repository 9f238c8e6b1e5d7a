#ifndef CCHANGEEXPORT_H
#define CCHANGEEXPORT_H

#include "ResultComparison.h"

#include <QString>

// --export DIR: each changed image of a comparison as one PNG, the
// reference's defects boxed on the left, the tested build's on the right
// (DefectPainter's boxes: dark red, bright blue), named
// <camera>-<number>-<reference verdict>-<tested verdict>.png. The pixels
// are read from the recording, in one pass over its index.
//
// One thread at a time.
class CChangeExport
{
public:
    // false, with the reason, when the folder cannot be made, the recording
    // does not read or an image cannot be written; *written: the files written.
    static bool write(const QString& recording, const ResultComparison& comparison, const QString& folder,
                      int* written, QString* error);
    // The two images side by side, a gap between them.
    static QImage sideBySide(const QImage& left, const QImage& right);
};

#endif // CCHANGEEXPORT_H
