#ifndef CIMGPROC_H
#define CIMGPROC_H

#include "IAlgorithmPlugin.h"
#include "processing/IImgProc.h"
#include "util/PluginLibrary.h"
#include "ztMutex.h"

#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

typedef PluginLibrary<AlgorithmCreateFunc, AlgorithmDeleteFunc> AlgorithmPlugin;

// One algorithm object and the library whose Algorithm_Delete destroys it.
// One thread at a time: the worker that made it, then the host's thread,
// which destroys it at unload once every worker has stopped.
struct AlgorithmInstance
{
    IAlgorithm* algorithm = nullptr;
    AlgorithmPlugin* lib = nullptr; // not owned
};

// An image that a worker thread has had with the algorithm plug-in for a
// while. A value: one thread at a time.
struct AlgorithmCall
{
    QString cameraKey;
    qint64 elapsedMs = 0;
};

// The algorithm host: one algorithm object per image worker thread, made in
// that thread at its first image and destroyed at unload.
//
// An Algorithm_Create that returns null is tried again at each image of the
// worker; each worker says so once, and the images left uninspected since are
// counted and told at most once per countEvery (and at unload), so that a
// plug-in that never makes its object does not flood the log at the image
// rate.
//
// Host's thread only, but for IProcessImage (every image worker, at once)
// and callsInProgress (any thread).
class CImgProc
 : public IImgProc
{
public:
    explicit CImgProc(std::chrono::milliseconds countEvery = std::chrono::minutes(1));
    ~CImgProc() override;
    CImgProc(const CImgProc&) = delete;
    CImgProc& operator=(const CImgProc&) = delete;

    // Before any worker exists; a failed load is logged and leaves the host
    // running without an algorithm.
    void loadAlgorithm();
    // After every worker has stopped: destroys the algorithm objects in this
    // thread and releases the library. A second call does nothing.
    void unloadAlgorithm();

    int IProcessImage(IImageObject* image) override;

    // Why no algorithm will run, empty when one can: the loader's reason.
    // Host's thread, after loadAlgorithm().
    QString loadFailure() const { return m_loadFailure; }
    // The IProcessImage calls that have been with the plug-in (creating the
    // thread's object or processing) for at least minMs, one per worker
    // thread. Any thread. The camera key is asked of the image object in the
    // caller's thread while the worker waits to let go of the image; our
    // image objects allow it, their key being fixed while an image is lent.
    QList<AlgorithmCall> callsInProgress(qint64 minMs);

private:
    typedef QMap<QString, AlgorithmInstance*> NamedInstances;

    // What one worker thread's IProcessImage is doing, for callsInProgress().
    struct CallInProgress
    {
        // the mutex protects the two fields below; the worker holds it only
        // to set or clear them, so it is uncontended but for the rare reader
        ztMutex mutex;
        IImageObject* image ZT_GUARDED_BY(mutex) = nullptr; // set while the plug-in has it
        std::chrono::steady_clock::time_point since ZT_GUARDED_BY(mutex);
        // the worker's own: it said that Algorithm_Create returned null
        bool nullCreateSaid = false;
    };
    class CallScope;

    // The calling thread's entries, inserted when missing. The references
    // stay valid while other threads insert theirs: map nodes do not move.
    struct ThreadEntry
    {
        NamedInstances& instances;
        CallInProgress& call;
    };
    ThreadEntry threadEntry(Qt::HANDLE thread) ZT_EXCLUDES(m_instancesMutex);
    // Algorithm_Create returned null for image in the calling worker.
    void reportNullCreate(CallInProgress& call, IImageObject* image);
    // Logs the null creations not yet told, if any: when the period is over
    // at now, or at once for a null now.
    void tellNullCreates(const std::chrono::steady_clock::time_point* now);

    // Processing is allowed; read by every worker.
    std::atomic<bool> m_loaded{false};
    std::unique_ptr<AlgorithmPlugin> m_library; // changes only while no worker runs
    // the mutex protects the outer level of the two maps below; each inner
    // map belongs to its thread, which uses it without the lock
    ztMutex m_instancesMutex;
    // Outer key: the creating thread's id; inner key: algorithm name. Owned.
    QMap<Qt::HANDLE, NamedInstances> m_instances ZT_GUARDED_BY(m_instancesMutex);
    // One entry per worker thread, beside its instances.
    std::map<Qt::HANDLE, std::unique_ptr<CallInProgress>> m_calls ZT_GUARDED_BY(m_instancesMutex);
    QString m_loadFailure; // host's thread

    const std::chrono::milliseconds m_countEvery;
    // Null creations after each worker's first, not yet told; any worker.
    std::atomic<int> m_untoldNullCreates{0};
    // When the count may next be told, as steady_clock ticks; the worker
    // that moves it tells the count.
    std::atomic<std::chrono::steady_clock::rep> m_nextNullCount{0};
};

#endif // CIMGPROC_H
