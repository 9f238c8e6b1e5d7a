#ifndef PARTSFILE_H
#define PARTSFILE_H

#include "CPartAssembler.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

// The parts file of a working directory, config/parts.json unless a host is
// told another: which cameras see one part, and how their images are
// matched into parts (PartDefinition).
//
//   {"parts": {"name": "tray", "cameras": ["top", "side", "bottom"],
//              "match": "trigger", "window_ms": 200, "result_wait_ms": 1000}}
//
// "parts" is one definition or an array of them; every key but "cameras"
// may be left out. Whatever does not read is warned about in the category
// zt.host.parts, one line per problem, naming the file and the key
// ("config/parts.json: parts[1] "match": ..."), and the file counts as
// unusable: a station that declares parts would sort them wrongly on a
// guess.
//
// Functions only; the host's thread (the warnings go through its message
// handler).
namespace PartsFile {

Q_DECLARE_LOGGING_CATEGORY(lcParts)

// Where a working directory keeps its parts file, relative to it.
constexpr char DefaultPath[] = "config/parts.json";

// Reads path (relative to the current directory); false when it cannot be
// read or holds a problem, each one warned about.
bool read(const QString& path, QList<PartDefinition>* definitions);
// Whether every camera of the definitions is among keys (the configured
// cameras); false with each one that is not warned about.
bool checkCameras(const QString& path, const QList<PartDefinition>& definitions, const QStringList& keys);

} // namespace PartsFile

#endif // PARTSFILE_H
