#include "processing/CImgProc.h"

#include "core/ztCallBackFunc.h"
#include "util/ztGuarded.h"
#include "util/ztLogging.h"
#include "ztPluginNames.h"

#include <QThread>
#include <QVariantMap>
#include <QtDebug>

namespace {
// Who a call into the algorithm's library is, for ztGuarded: the library and
// the operation of ours that made the call.
auto inAlgorithm(const char* origin)
{
    return [origin] {
        return ztLogOrigin(origin).after(QStringLiteral("algorithm's dll: vxAlgorithm"));
    };
}
} // namespace

CImgProc::CImgProc(std::chrono::milliseconds countEvery)
    : m_countEvery(countEvery)
{
}

CImgProc::~CImgProc()
{
    unloadAlgorithm();
}

void CImgProc::loadAlgorithm()
{
    const QString name = ztPluginNames::algorithm();
    auto plugin = std::make_unique<AlgorithmPlugin>();
    switch (plugin->load(name, "Algorithm_Create", "Algorithm_Delete")) {
    case PluginFile::Loaded:
        if (!plugin->passedOver().isEmpty())
            qCWarning(lcLoader).noquote().nospace()
                << "Loaded algorithm's dll: " << name << " from " << plugin->fileName()
                << ", passing over: " << plugin->passedOver()
                << ztLogOrigin("CImgProc::loadAlgorithm");
        m_library = std::move(plugin);
        m_loadFailure.clear();
        break;
    case PluginFile::NotLoaded:
        qCDebug(lcLoader, "Failed to Load dll: %s; ERROR: %s", name.toLocal8Bit().constData(),
                qUtf8Printable(plugin->failure()));
        m_loadFailure = plugin->failure();
        break;
    case PluginFile::ExportMissing:
        qCDebug(lcLoader, "Failed to get functions from %s", name.toLocal8Bit().constData());
        m_loadFailure = plugin->failure();
        break;
    }
    m_loaded = true;
}

void CImgProc::unloadAlgorithm()
{
    m_loaded = false;
    {
        ztMutexLocker lock(m_instancesMutex);
        for (NamedInstances& named : m_instances) {
            for (AlgorithmInstance* instance : qAsConst(named)) {
                if (instance && instance->algorithm && instance->lib) {
                    ztGuarded(lcAlgorithm, "Algorithm_Delete",
                              inAlgorithm("CImgProc::unloadAlgorithm"),
                              [instance] { instance->lib->deleteFunc()(instance->algorithm); });
                }
                delete instance;
            }
            named.clear();
        }
        m_instances.clear();
        m_calls.clear();
    }
    tellNullCreates(nullptr);
    m_nextNullCount = 0;
    m_library.reset();
}

CImgProc::ThreadEntry CImgProc::threadEntry(Qt::HANDLE thread)
{
    ztMutexLocker lock(m_instancesMutex);
    std::unique_ptr<CallInProgress>& call = m_calls[thread];
    if (!call)
        call.reset(new CallInProgress);
    return ThreadEntry{m_instances[thread], *call};
}

void CImgProc::reportNullCreate(CallInProgress& call, IImageObject* image)
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!call.nullCreateSaid) {
        call.nullCreateSaid = true;
        qCCritical(lcAlgorithm).noquote().nospace()
            << "Algorithm_Create returned null in algorithm's dll: " << m_library->fileName()
            << ", image of camera " << image->IGetCameraKey() << " not inspected"
            << ztLogOrigin("CImgProc::IProcessImage");
        // the first count comes a full period after the first worker's line
        std::chrono::steady_clock::rep unset = 0;
        m_nextNullCount.compare_exchange_strong(unset, (now + m_countEvery).time_since_epoch().count());
        return;
    }
    ++m_untoldNullCreates;
    tellNullCreates(&now);
}

void CImgProc::tellNullCreates(const std::chrono::steady_clock::time_point* now)
{
    if (now) {
        std::chrono::steady_clock::rep due = m_nextNullCount.load();
        if (due == 0 || now->time_since_epoch().count() < due)
            return;
        // one worker tells a period's count; the others go on counting
        if (!m_nextNullCount.compare_exchange_strong(due, (*now + m_countEvery).time_since_epoch().count()))
            return;
    }
    const int count = m_untoldNullCreates.exchange(0);
    if (count > 0)
        qCCritical(lcAlgorithm).noquote().nospace()
            << "Algorithm_Create returned null in algorithm's dll: " << m_library->fileName()
            << ", images not inspected since the last report: " << count
            << ztLogOrigin("CImgProc::IProcessImage");
}

// Marks the calling thread's image as with the plug-in for its lifetime.
class CImgProc::CallScope
{
public:
    CallScope(CallInProgress& call, IImageObject* image)
        : m_call(call)
    {
        ztMutexLocker lock(m_call.mutex);
        m_call.image = image;
        m_call.since = std::chrono::steady_clock::now();
    }
    ~CallScope()
    {
        ztMutexLocker lock(m_call.mutex);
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
    ztMutexLocker lock(m_instancesMutex);
    for (const auto& entry : m_calls) {
        CallInProgress& call = *entry.second;
        ztMutexLocker callLock(call.mutex);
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
        IAlgorithm* algorithm =
            ztGuarded(lcAlgorithm, "Algorithm_Create", inAlgorithm("CImgProc::IProcessImage"),
                      [this, &returned] {
                          IAlgorithm* made = m_library->createFunc()();
                          returned = true;
                          return made;
                      });
        if (!algorithm) {
            // a throw has been logged already
            if (returned)
                reportNullCreate(entry.call, image);
            return 0;
        }
        instance = new AlgorithmInstance{algorithm, m_library.get()};
        threadEntry(thread).instances[name] = instance;
    }

    // Not a ztGuarded call: what the algorithm throws while it works on an
    // image is the host's to see, as that image's result.
    int result = 0;
    try {
        result = instance->algorithm->IProcessImage(image);
    } catch (...) {
        const QString report = QStringLiteral("ERROR: Algorithm Crash!!! Image URL:") + image->IGetCameraKey();
        // the crash report is the library's, not a result: it is delivered
        // as it is, without the image's frame entry
        ztCallBackFunc::instance()->postResult(image->IGetCameraKey(),
                                               QVariantMap{{QStringLiteral("ui_error"), report}});
    }
    return result;
}
