#include "camera/CLibCamera.h"

#include "util/ztGuarded.h"
#include "util/ztLogging.h"
#include "ztPluginNames.h"

#include <QDebug>

#include <memory>
#include <new>

namespace {

const char LoadOrigin[] = "CLibCamera::LoadCameraApi";

// Who a call into the library of type is, for ztGuarded: the file, and the
// operation of ours that made the call.
auto inLibrary(const CLibCamera* registry, int type, const char* origin)
{
    return [registry, type, origin] {
        return ztLogOrigin(origin).after(
            QStringLiteral("camera's dll: %1").arg(registry->libraryFileName(type)));
    };
}

} // namespace

void CLibCamera::LoadReport::log() const
{
    if (!failure.isEmpty())
        qCCritical(lcLoader).noquote().nospace() << failure << ztLogOrigin(LoadOrigin);
    if (!passedOver.isEmpty())
        qCWarning(lcLoader).noquote().nospace() << passedOver << ztLogOrigin(LoadOrigin);
}

CLibCamera::CLibCamera(const char* dir)
    : m_dir(QString::fromLocal8Bit(dir))
{
}

CLibCamera::~CLibCamera()
{
    ReleaseAll();
}

QString CLibCamera::libraryFileName(int type) const
{
    return m_dir + ztPluginNames::camera(type);
}

CameraLib* CLibCamera::loadLocked(int type, LoadReport* report)
{
    if (CameraLib* lib = m_libs.value(type, nullptr))
        return lib;
    try {
        const QString fileName = libraryFileName(type);
        auto lib = std::make_unique<CameraLib>();
        if (lib->plugin.load(fileName, "Camera_Create", "Camera_Delete") != PluginFile::Loaded) {
            report->failure = QStringLiteral("Failed to Load camera's dll: %1; ERROR: %2").arg(fileName, lib->plugin.failure());
            return nullptr;
        }
        if (!lib->plugin.passedOver().isEmpty())
            report->passedOver = QStringLiteral("Loaded camera's dll: %1 from %2, passing over: %3")
                                     .arg(fileName, lib->plugin.fileName(), lib->plugin.passedOver());
        m_libs.insert(type, lib.get());
        return lib.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CLibCamera::LoadCameraApi(int type)
{
    LoadReport report;
    bool loaded = false;
    {
        ztMutexLocker lock(m_libsMutex);
        loaded = loadLocked(type, &report) != nullptr;
    }
    report.log();
    return loaded;
}

CameraLib* CLibCamera::FindLib(int type)
{
    ztMutexLocker lock(m_libsMutex);
    return m_libs.value(type, nullptr);
}

ICamera* CLibCamera::CreateCamera(CameraRecord* record, IPoolCallback* pool)
{
    if (!record || !pool)
        return nullptr;
    const int type = record->type;
    CameraCreateFunc create = nullptr;
    CameraDeleteFunc destroy = nullptr;
    LoadReport report;
    {
        ztMutexLocker lock(m_libsMutex);
        CameraLib* lib = loadLocked(type, &report);
        if (lib && lib->plugin.createFunc()) {
            create = lib->plugin.createFunc();
            destroy = lib->plugin.deleteFunc();
            // counted before the call, so that a ListDevices of the same type
            // meanwhile does not release the entry under this camera
            ++lib->cameraCount;
        }
    }
    report.log();
    if (!create)
        return nullptr;

    const auto who = inLibrary(this, type, "CLibCamera::CreateCamera");
    bool returned = false;
    ICamera* camera = ztGuarded(lcCamera, "Camera_Create", who, [&] {
        ICamera* made = create(record, pool);
        returned = true;
        return made;
    });
    // A throw has been logged already; a camera without a record would have
    // its state written through a null pointer, and nobody could tell which
    // camera it is.
    if (camera && !camera->record) {
        qCCritical(lcCamera).noquote().nospace()
            << "Camera_Create left the record of camera " << record->key << " unset; camera refused"
            << ztLogOrigin(who());
        ztGuarded(lcCamera, "Camera_Delete", who, [&] { destroy(camera); });
        camera = nullptr;
    } else if (!camera && returned) {
        qCCritical(lcCamera).noquote().nospace()
            << "Camera_Create returned no camera for camera " << record->key << ztLogOrigin(who());
    }
    {
        ztMutexLocker lock(m_libsMutex);
        if (camera)
            m_cameraTypes.insert(camera, type);
        else if (CameraLib* lib = m_libs.value(type, nullptr))
            --lib->cameraCount;
    }
    return camera;
}

bool CLibCamera::DeleteCamera(ICamera* camera)
{
    if (!camera)
        return false;
    int type = 0;
    CameraDeleteFunc destroy = nullptr;
    {
        ztMutexLocker lock(m_libsMutex);
        const auto created = m_cameraTypes.find(camera);
        if (created == m_cameraTypes.end())
            return false;
        type = created.value();
        CameraLib* lib = m_libs.value(type, nullptr);
        if (!lib || !lib->plugin.deleteFunc())
            return false;
        destroy = lib->plugin.deleteFunc();
        m_cameraTypes.erase(created);
    }

    const bool deleted = ztGuarded(lcCamera, "Camera_Delete",
                                   inLibrary(this, type, "CLibCamera::DeleteCamera"), [&] {
                                       destroy(camera);
                                       return true;
                                   });
    {
        // the camera is gone whether or not the plug-in threw
        ztMutexLocker lock(m_libsMutex);
        if (CameraLib* lib = m_libs.value(type, nullptr))
            --lib->cameraCount;
    }
    return deleted;
}

QStringList CLibCamera::ListDevices(CameraRecord* record, IPoolCallback* pool)
{
    const int type = record->type;
    CameraCreateFunc create = nullptr;
    CameraDeleteFunc destroy = nullptr;
    LoadReport report;
    {
        ztMutexLocker lock(m_libsMutex);
        if (CameraLib* lib = loadLocked(type, &report)) {
            create = lib->plugin.createFunc();
            destroy = lib->plugin.deleteFunc();
        }
    }
    report.log();
    if (!create)
        return {};

    const auto who = inLibrary(this, type, "CLibCamera::ListDevices");
    ICamera* camera =
        ztGuarded(lcCamera, "Camera_Create", who, [&] { return create(record, pool); });
    if (!camera)
        return {};
    const QStringList devices =
        ztGuarded(lcCamera, "IListDevices", who, [&] { return camera->IListDevices(); });
    ztGuarded(lcCamera, "Camera_Delete", who, [&] { destroy(camera); });

    {
        // entries (and their QLibrary objects) are made and destroyed under
        // the lock only: the objects of one file share Qt's state of that file
        ztMutexLocker lock(m_libsMutex);
        const auto entry = m_libs.find(type);
        if (entry != m_libs.end() && entry.value()->cameraCount == 0) {
            delete entry.value();
            m_libs.erase(entry);
        }
    }
    return devices;
}

void CLibCamera::ReleaseAll()
{
    ztMutexLocker lock(m_libsMutex);
    for (CameraLib* lib : qAsConst(m_libs))
        delete lib;
    m_libs.clear();
    m_cameraTypes.clear();
}
