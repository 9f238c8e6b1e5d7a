#ifndef PLUGINFILE_H
#define PLUGINFILE_H

#include <QString>
#include <QStringList>

class QLibrary;

// Where a plug-in of that name (no "lib", no suffix) is looked for, in order:
// the bare name, which the system's loader searches for (LD_LIBRARY_PATH,
// then the system's library folders), then the name in the folder the shipped
// plug-ins are installed into, then in the folder the library itself was
// loaded from. Each folder once. A name with a folder of its own is its only
// place.
QStringList pluginPlaces(const QString& name);

// Loads the first of name's places that loads into library (whose file name
// is then that place) and returns true. False when none does, with the
// reason of every place, in order, in *failure. Not thread-safe for one
// library object; the caller serialises the loads of one file.
bool loadPluginFile(QLibrary& library, const QString& name, QString* failure);

#endif // PLUGINFILE_H
