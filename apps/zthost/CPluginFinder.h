#ifndef CPLUGINFINDER_H
#define CPLUGINFINDER_H

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Where the library would find each plug-in file, looked for in the order
// its loaders look: the bare name through the system's loader
// (LD_LIBRARY_PATH, its cache, then its default folders), then the folder
// the plug-ins are installed into, then the library's own folder. The host's
// thread alone.
class CPluginFinder
{
public:
    struct Found
    {
        QString name;         // "vxCam_100", "vxAlgorithm"
        int firstType = 0;    // of a camera plug-in, the first of the ten types it serves; else 0
        QString path;         // the file the library would load; empty when there is none
        QStringList shadowed; // the same file name in later places, never loaded
    };

    // libraryFile: the libztCoreCtrl.so the host loaded, whose folder is the
    // last place looked in (none when it was found by bare name).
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
    QStringList m_searchPath;          // LD_LIBRARY_PATH
    QMap<QString, QString> m_cache;    // the loader's cache
    QStringList m_lastFolders;         // default folders, install folder, library folder
};

#endif // CPLUGINFINDER_H
