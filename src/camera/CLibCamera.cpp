#include "camera/CLibCamera.h"

#include <QDebug>
#include <QLibrary>

#include <memory>
#include <new>

namespace {

const char LoadOrigin[] = "CLibCamera::LoadCameraApi";

// "<message> - <origin>", as one plain line.
void logCritical(const QString& message, const char* origin)
{
    qCritical().noquote().nospace() << message << " - " << origin;
}

void logThrow(const char* call, const QString& fileName, const char* origin)
{
    logCritical(QStringLiteral("%1 threw in camera's dll: %2").arg(QLatin1String(call), fileName),
                origin);
}

void destroyEntry(CameraLib* lib)
{
    // never unloads the file: QLibrary's destructor leaves it loaded
    delete lib->library;
    delete lib;
}

} // namespace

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
    return m_dir + QStringLiteral("vxCam_") + QString::number(type / 10 * 10);
}

CameraLib* CLibCamera::loadLocked(int type, QString* failure)
{
    if (CameraLib* lib = m_libs.value(type, nullptr))
        return lib;
    try {
        const QString fileName = libraryFileName(type);
        auto lib = std::make_unique<CameraLib>();
        auto library = std::make_unique<QLibrary>(fileName);
        lib->createFunc = reinterpret_cast<CameraCreateFunc>(library->resolve("Camera_Create"));
        // no second search for a file that did not load or lacks Camera_Create
        if (lib->createFunc)
            lib->deleteFunc = reinterpret_cast<CameraDeleteFunc>(library->resolve("Camera_Delete"));
        if (!lib->createFunc || !lib->deleteFunc) {
            *failure = QStringLiteral("Failed to Load camera's dll: %1; ERROR: %2")
                           .arg(fileName, library->errorString());
            return nullptr;
        }
        lib->library = library.get();
        m_libs.insert(type, lib.get());
        library.release();
        return lib.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CLibCamera::LoadCameraApi(int type)
{
    QString failure;
    bool loaded = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_libsMutex);
        loaded = loadLocked(type, &failure) != nullptr;
    }
    if (!failure.isEmpty())
        logCritical(failure, LoadOrigin);
    return loaded;
}

CameraLib* CLibCamera::FindLib(int type)
{
    std::lock_guard<std::recursive_mutex> lock(m_libsMutex);
    return m_libs.value(type, nullptr);
}

ICamera* CLibCamera::CreateCamera(CameraRecord* record, IPoolCallback* pool)
{
    if (!record || !pool)
        return nullptr;
    const int type = record->type;
    CameraCreateFunc create = nullptr;
    QString failure;
    {
        std::lock_guard<std::recursive_mutex> lock(m_libsMutex);
        CameraLib* lib = loadLocked(type, &failure);
        if (lib && lib->createFunc) {
            create = lib->createFunc;
            // counted before the call, so that a ListDevices of the same type
            // meanwhile does not release the entry under this camera
            ++lib->cameraCount;
        }
    }
    if (!create) {
        if (!failure.isEmpty())
            logCritical(failure, LoadOrigin);
        return nullptr;
    }

    ICamera* camera = nullptr;
    bool threw = false;
    try {
        camera = create(record, pool);
    } catch (...) {
        threw = true;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_libsMutex);
        if (camera)
            m_cameraTypes.insert(camera, type);
        else if (CameraLib* lib = m_libs.value(type, nullptr))
            --lib->cameraCount;
    }
    if (threw)
        logThrow("Camera_Create", libraryFileName(type), "CLibCamera::CreateCamera");
    return camera;
}

bool CLibCamera::DeleteCamera(ICamera* camera)
{
    if (!camera)
        return false;
    int type = 0;
    CameraDeleteFunc destroy = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_libsMutex);
        const auto created = m_cameraTypes.find(camera);
        if (created == m_cameraTypes.end())
            return false;
        type = created.value();
        CameraLib* lib = m_libs.value(type, nullptr);
        if (!lib || !lib->deleteFunc)
            return false;
        destroy = lib->deleteFunc;
        m_cameraTypes.erase(created);
    }

    bool threw = false;
    try {
        destroy(camera);
    } catch (...) {
        threw = true;
    }
    {
        // the camera is gone whether or not the plug-in threw
        std::lock_guard<std::recursive_mutex> lock(m_libsMutex);
        if (CameraLib* lib = m_libs.value(type, nullptr))
            --lib->cameraCount;
    }
    if (threw) {
        logThrow("Camera_Delete", libraryFileName(type), "CLibCamera::DeleteCamera");
        return false;
    }
    return true;
}

QStringList CLibCamera::ListDevices(CameraRecord* record, IPoolCallback* pool)
{
    const int type = record->type;
    CameraCreateFunc create = nullptr;
    CameraDeleteFunc destroy = nullptr;
    QString failure;
    {
        std::lock_guard<std::recursive_mutex> lock(m_libsMutex);
        if (CameraLib* lib = loadLocked(type, &failure)) {
            create = lib->createFunc;
            destroy = lib->deleteFunc;
        }
    }
    if (!create) {
        if (!failure.isEmpty())
            logCritical(failure, LoadOrigin);
        return {};
    }

    const char origin[] = "CLibCamera::ListDevices";
    ICamera* camera = nullptr;
    try {
        camera = create(record, pool);
    } catch (...) {
        logThrow("Camera_Create", libraryFileName(type), origin);
    }
    if (!camera)
        return {};
    QStringList devices;
    try {
        devices = camera->IListDevices();
    } catch (...) {
        logThrow("IListDevices", libraryFileName(type), origin);
    }
    try {
        destroy(camera);
    } catch (...) {
        logThrow("Camera_Delete", libraryFileName(type), origin);
    }

    {
        // QLibrary objects are made and destroyed under the lock only: the
        // objects of one file share Qt's state of that file
        std::lock_guard<std::recursive_mutex> lock(m_libsMutex);
        const auto entry = m_libs.find(type);
        if (entry != m_libs.end() && entry.value()->cameraCount == 0) {
            destroyEntry(entry.value());
            m_libs.erase(entry);
        }
    }
    return devices;
}

void CLibCamera::ReleaseAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_libsMutex);
    for (CameraLib* lib : qAsConst(m_libs))
        destroyEntry(lib);
    m_libs.clear();
    m_cameraTypes.clear();
}
