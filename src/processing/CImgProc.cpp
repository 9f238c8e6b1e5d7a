#include "processing/CImgProc.h"

#include "util/PluginFile.h"
#include "util/ztGuarded.h"

#include <QLibrary>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QtDebug>

namespace {
// Who a call into the algorithm's library is, for ztGuarded: the library and
// the operation of ours that made the call.
auto inAlgorithm(const char* origin)
{
    return [origin] {
        return QStringLiteral("algorithm's dll: vxAlgorithm - %1").arg(QLatin1String(origin));
    };
}
} // namespace

bool AlgorithmLib::loadLibrary(const QString& fileName)
{
    failure.clear();
    if (!library)
        library = new QLibrary;
    if (!loadPluginFile(*library, fileName, &failure)) {
        qDebug("Failed to Load dll: %s; ERROR: %s", fileName.toLocal8Bit().constData(),
               qPrintable(failure));
        return false;
    }
    createFunc = reinterpret_cast<AlgorithmCreateFunc>(library->resolve("Algorithm_Create"));
    deleteFunc = reinterpret_cast<AlgorithmDeleteFunc>(library->resolve("Algorithm_Delete"));
    if (createFunc && deleteFunc)
        return true;
    qDebug("Failed to get functions from %s", fileName.toLocal8Bit().constData());
    QStringList missing;
    if (!createFunc)
        missing << QStringLiteral("Algorithm_Create");
    if (!deleteFunc)
        missing << QStringLiteral("Algorithm_Delete");
    failure = QStringLiteral("%1 does not export %2").arg(library->fileName(), missing.join(QStringLiteral(" and ")));
    return false;
}

void AlgorithmLib::releaseLibrary()
{
    createFunc = nullptr;
    deleteFunc = nullptr;
    // QLibrary's destructor does not unload the file, and that is wanted:
    // result maps still queued for the host may hold values the plug-in made
    delete library;
    library = nullptr;
}

CImgProc::CImgProc() = default;

CImgProc::~CImgProc()
{
    unloadAlgorithm();
}

void CImgProc::loadAlgorithm()
{
    AlgorithmLib* lib = new AlgorithmLib;
    if (lib->loadLibrary(QStringLiteral("vxAlgorithm"))) {
        m_library = lib;
        m_loadFailure.clear();
    } else {
        m_loadFailure = lib->failure;
        lib->releaseLibrary();
        delete lib;
    }
    m_loaded = true;
}

void CImgProc::unloadAlgorithm()
{
    m_loaded = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_instancesMutex);
        for (NamedInstances& named : m_instances) {
            for (AlgorithmInstance* instance : qAsConst(named)) {
                if (instance && instance->algorithm && instance->lib) {
                    ztGuarded("Algorithm_Delete", inAlgorithm("CImgProc::unloadAlgorithm"),
                              [instance] { instance->lib->deleteFunc(instance->algorithm); });
                }
                delete instance;
            }
            named.clear();
        }
        m_instances.clear();
        m_calls.clear();
    }
    if (m_library) {
        m_library->releaseLibrary();
        delete m_library;
        m_library = nullptr;
    }
}

CImgProc::ThreadEntry CImgProc::threadEntry(Qt::HANDLE thread)
{
    std::lock_guard<std::recursive_mutex> lock(m_instancesMutex);
    std::unique_ptr<CallInProgress>& call = m_calls[thread];
    if (!call)
        call.reset(new CallInProgress);
    return ThreadEntry{m_instances[thread], *call};
}

// Marks the calling thread's image as with the plug-in for its lifetime.
class CImgProc::CallScope
{
public:
    CallScope(CallInProgress& call, IImageObject* image)
        : m_call(call)
    {
        std::lock_guard<std::mutex> lock(m_call.mutex);
        m_call.image = image;
        m_call.since = std::chrono::steady_clock::now();
    }
    ~CallScope()
    {
        std::lock_guard<std::mutex> lock(m_call.mutex);
        m_call.image = nullptr;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CallInProgress& m_call;
};

QList<AlgorithmCall> CImgProc::callsInProgress(qint64 minMs)
{
    QList<AlgorithmCall> calls;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::lock_guard<std::recursive_mutex> lock(m_instancesMutex);
    for (const auto& entry : m_calls) {
        CallInProgress& call = *entry.second;
        std::lock_guard<std::mutex> callLock(call.mutex);
        if (!call.image)
            continue;
        const qint64 elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - call.since).count();
        if (elapsedMs >= minMs)
            calls.append(AlgorithmCall{call.image->IGetCameraKey(), elapsedMs});
    }
    return calls;
}

int CImgProc::IProcessImage(IImageObject* image)
{
    if (!image || !m_loaded)
        return 0;
    const Qt::HANDLE thread = QThread::currentThreadId();
    // one algorithm object per thread, kept under the empty name: the level
    // of names in m_instances serves nothing else yet
    const QString name;

    const ThreadEntry entry = threadEntry(thread);
    AlgorithmInstance* instance = entry.instances.value(name);
    const CallScope scope(entry.call, image);
    if (!instance) {
        if (!m_library)
            return 0;
        // one that throws is treated like a null object: this frame goes
        // unprocessed, the thread's next frame tries again
        bool returned = false;
        IAlgorithm* algorithm = ztGuarded("Algorithm_Create", inAlgorithm("CImgProc::IProcessImage"),
                                          [this, &returned] {
                                              IAlgorithm* made = m_library->createFunc();
                                              returned = true;
                                              return made;
                                          });
        if (!algorithm) {
            // a throw has been logged already
            if (returned)
                qCritical("Algorithm_Create returned null in algorithm's dll: %s, image of camera %s not "
                          "inspected - CImgProc::IProcessImage",
                          qUtf8Printable(m_library->library->fileName()), qUtf8Printable(image->IGetCameraKey()));
            return 0;
        }
        instance = new AlgorithmInstance{algorithm, m_library};
        threadEntry(thread).instances[name] = instance;
    }

    // Not a ztGuarded call: what the algorithm throws while it works on an
    // image is the host's to see, as that image's result.
    int result = 0;
    try {
        result = instance->algorithm->IProcessImage(image);
    } catch (...) {
        const QString report = QStringLiteral("ERROR: Algorithm Crash!!! Image URL:") + image->IGetCameraKey();
        image->IPushResult(QVariantMap{{QStringLiteral("ui_error"), report}});
    }
    return result;
}
