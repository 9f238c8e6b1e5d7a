#ifndef CPLUGINFINDER_H
#define CPLUGINFINDER_H

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Where the library would find each plug-in file, looked for in the order
// its loaders look: its plug-in folder (ztPluginNames::foldersBeforeLoader),
// where the system's loader would search for the bare name (LD_LIBRARY_PATH,
// its cache, then its default folders: loaderSearchFiles), then the folder
// the plug-ins are installed into and the library's own folder
// (ztPluginNames::foldersAfterLoader); a file the library would refuse unloaded
// (loaderRefusal) is passed over as it does. Host's thread only.
class CPluginFinder
{
public:
    struct Found
    {
        QString name;         // "vxCam_100", "vxAlgorithm"
        int firstType = 0;    // of a camera plug-in, the first of the ten types it serves; else 0
        QString path;         // the file the library would load; empty when there is none
        // the same file name in other places, never loaded: in later ones, and
        // in earlier ones the library refuses ("<file> (refused: <reason>)")
        QStringList shadowed;
    };

    // libraryFile: the libztCoreCtrl.so the host loaded, whose folder holds
    // the first place and is the last (neither when it was found by bare name).
    explicit CPluginFinder(const QString& libraryFile);

    // One plug-in by name.
    Found find(const QString& name) const;
    // Every camera plug-in (ztPluginNames::cameraFilePattern) of every
    // place, in type order.
    QList<Found> cameraPlugins() const;
    // The places looked in, in order, for a person to read.
    QString places() const;

    // Loads path and resolves its two exports; empty when it loads with
    // both, else why not.
    static QString unusable(const QString& path, const char* create, const char* destroy);

private:
    QStringList m_firstFolders; // the library's plug-in folder
    QStringList m_lastFolders;  // install folder, library folder
};

#endif // CPLUGINFINDER_H
