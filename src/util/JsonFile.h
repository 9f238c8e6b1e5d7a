#ifndef JSONFILE_H
#define JSONFILE_H

#include <QJsonObject>
#include <QString>

// The top-level object of the JSON text file at path (relative to the current
// directory), or an empty object on any failure: missing or unreadable file,
// text that does not parse, an array at the top level. When the file opens,
// *parseError (if given) receives QJsonParseError::error, 0 when it parsed;
// it is left alone when the file does not open. Writes no message.
QJsonObject readJsonObject(const QString& path, int* parseError);

#endif // JSONFILE_H
