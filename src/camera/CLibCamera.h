#ifndef CLIBCAMERA_H
#define CLIBCAMERA_H

#include "ICameraPlugin.h"
#include "util/PluginLibrary.h"
#include "ztMutex.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

typedef PluginLibrary<CameraCreateFunc, CameraDeleteFunc> CameraPlugin;

// One loaded camera plug-in library, registered for one camera type. One
// thread at a time: the registry's lock orders its users.
struct CameraLib
{
    CameraPlugin plugin; // loaded, with both exports
    int cameraCount = 0; // cameras created through the entry and not yet deleted
};

// The registry of loaded camera plug-in libraries, by exact camera type. The
// library of type T is the file vxCam_<T rounded down to tens>, found where
// PluginFile looks. Thread-safe; plug-in exports are called without the lock
// held, except while a library is loaded and resolved.
class CLibCamera
{
public:
    // dir is put in front of every library file name; empty: the bare name.
    explicit CLibCamera(const char* dir);
    ~CLibCamera();
    CLibCamera(const CLibCamera&) = delete;
    CLibCamera& operator=(const CLibCamera&) = delete;

    // The file name that serves a camera type.
    QString libraryFileName(int type) const;
    // The library of type is registered, already or now. A failure is logged.
    bool LoadCameraApi(int type);
    // The entry of type, null when not registered. The entry stays the registry's.
    CameraLib* FindLib(int type);
    // A new camera on record (which stays the caller's and must outlive the
    // camera), null on any failure. The camera is the plug-in's: destroy it
    // with DeleteCamera only.
    ICamera* CreateCamera(CameraRecord* record, IPoolCallback* pool);
    // Destroys a camera CreateCamera returned, through the plug-in that made
    // it; false, and nothing called, for any other camera.
    bool DeleteCamera(ICamera* camera);
    // The device list of a temporary camera of record's type.
    QStringList ListDevices(CameraRecord* record, IPoolCallback* pool);
    void ReleaseAll();

private:
    // What a load has to say, logged once the lock is let go.
    struct LoadReport
    {
        QString failure;    // critical: no library for the type
        QString passedOver; // warning: loaded, after refusing earlier places
        void log() const;
    };
    // The entry of type, loaded now if need be; null on failure. The caller
    // holds m_libsMutex and logs the report after letting it go.
    CameraLib* loadLocked(int type, LoadReport* report) ZT_REQUIRES(m_libsMutex);

    // the mutex protects m_libs, the counters of its entries and m_cameraTypes
    ztMutex m_libsMutex;
    QMap<int, CameraLib*> m_libs ZT_GUARDED_BY(m_libsMutex);
    // The type each live camera was created under: the record's type may be
    // changed while the camera lives, and only its own plug-in may delete it.
    QHash<ICamera*, int> m_cameraTypes ZT_GUARDED_BY(m_libsMutex);
    QString m_dir;
};

#endif // CLIBCAMERA_H
