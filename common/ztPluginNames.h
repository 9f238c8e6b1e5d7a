#ifndef ZTPLUGINNAMES_H
#define ZTPLUGINNAMES_H

#include <QString>
#include <QStringList>

// The names of plug-in files, as the library loads them and the hosts list
// them. A name has neither the "lib" in front nor the suffix; fileOf() adds
// both. Any thread.
namespace ztPluginNames {

// The algorithm plug-in: "vxAlgorithm".
QString algorithm();

// Whether name may name an algorithm plug-in a station chooses for a camera:
// "vxAlgorithm", or "vxAlgorithm_" followed by letters, digits, '_' and '-'
// (at most 64 of them). No folder: every algorithm is found by the one
// plug-in search, and a settings file cannot make the library load any
// other library.
bool isAlgorithmName(const QString& name);

// The camera plug-in that serves type: "vxCam_" and the type divided by ten
// (rounding toward zero) and multiplied by ten, so each family owns ten
// codes: 141 gives vxCam_140, 7 gives vxCam_0, -15 gives vxCam_-10.
QString camera(int type);

// The files of every camera plug-in name, for a folder listing: "libvxCam_*.so".
QString cameraFilePattern();

// The camera plug-in name of a file name ("libvxCam_100.so" gives
// "vxCam_100"), empty for any other file. The type it begins with is
// written to *firstType.
QString cameraOfFile(const QString& fileName, int* firstType);

// The file a plug-in of name is loaded from: "lib<name>.so".
QString fileOf(const QString& name);

// The folder of the plug-ins shipped with a library that is in
// libraryFolder: "<libraryFolder>/ztCoreCtrl/plugins", where an installed
// tree and the packages put them, out of the system loader's path.
QString pluginFolder(const QString& libraryFolder);

// The folders of our own a plug-in file is looked for in, the library's
// folder being libraryFolder (empty when unknown): those before the system
// loader's search, its plug-in folder, so that a stray file of the same name
// in the system's folders does not win over the shipped one; and those
// after it, the plug-in folder fixed when the library was built (a tree
// installed where it was configured for), then libraryFolder itself (where
// plug-ins were put beside the library).
QStringList foldersBeforeLoader(const QString& libraryFolder);
QStringList foldersAfterLoader(const QString& libraryFolder);

} // namespace ztPluginNames

#endif // ZTPLUGINNAMES_H
