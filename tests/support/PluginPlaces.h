#ifndef PLUGINPLACES_H
#define PLUGINPLACES_H

#include <QString>

// What the loaders are to say of a plug-in that is nowhere: Qt's reason for
// each place they must try, joined by "; ", in this order: the bare name, the
// folder this build installs plug-ins into, then codeFolder, the folder of the
// file the library's code runs from (each folder once).
QString missingPluginReasons(const QString& name, const QString& codeFolder);

// codeFolder for tests linked with the static library: the test program's own.
QString testProgramFolder();
// codeFolder for tests that load the shared library: its output folder.
QString sharedLibraryFolder();

#endif // PLUGINPLACES_H
