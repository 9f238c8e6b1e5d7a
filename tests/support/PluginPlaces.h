#ifndef PLUGINPLACES_H
#define PLUGINPLACES_H

#include <QString>

// What the loaders are to say of a plug-in that is nowhere: the reason for
// each place they must try, joined by "; ", in this order: the plug-in
// folder below codeFolder (ztCoreCtrl/plugins), the loader's search by bare
// name, the folder this build installs plug-ins into, then codeFolder, the
// folder of the file the library's code runs from (each folder once).
QString missingPluginReasons(const QString& name, const QString& codeFolder);

// missingPluginReasons as a regular expression, with one place's reason
// (place 0: the plug-in folder; 1: the loader's search; the last: codeFolder) replaced by the
// refusal of the file at path, refusal being a regular expression itself.
QString refusedPluginReasons(const QString& name, const QString& codeFolder, int place, const QString& path,
                             const QString& refusal);

// codeFolder for tests linked with the static library: the test program's own.
QString testProgramFolder();
// codeFolder for tests that load the shared library: its output folder.
QString sharedLibraryFolder();

#endif // PLUGINPLACES_H
