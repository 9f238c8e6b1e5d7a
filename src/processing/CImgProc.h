#ifndef CIMGPROC_H
#define CIMGPROC_H

#include "IAlgorithmPlugin.h"
#include "processing/IImgProc.h"
#include "processing/ztAlgorithmStation.h"
#include "processing/ztRecipe.h"
#include "util/PluginLibrary.h"
#include "ztMutex.h"

#include <QList>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>

typedef PluginLibrary<AlgorithmCreateFunc, AlgorithmDeleteFunc> AlgorithmPlugin;

// One algorithm plug-in loaded (or not) by its name, once per host, with the
// optional export it offers. Made and loaded in the host's thread before any
// worker can see it; the workers read it unchanged and count in its atomics.
struct AlgorithmLibrary
{
    QString name;
    AlgorithmPlugin plugin;
    AlgorithmCreateWithFunc createWith = nullptr; // null: Algorithm_Create only
    bool usable = false;
    QString failure; // the loader's reason when not usable
    // Null creations after each worker's first, not yet told; any worker.
    std::atomic<int> untoldNullCreates{0};
    // When the count may next be told, as steady_clock ticks; the worker
    // that moves it tells the count.
    std::atomic<std::chrono::steady_clock::rep> nextNullCount{0};
};

// One algorithm object, the library whose Algorithm_Delete destroys it, and
// the settings it was made for. One thread at a time: the worker that made
// it, then the host's thread, which destroys it at unload once every worker
// has stopped (or the worker itself, when its library allows, see
// IAlgorithmPlugin.h).
struct AlgorithmInstance
{
    IAlgorithm* algorithm = nullptr;
    AlgorithmLibrary* lib = nullptr; // not owned
    QByteArray stamp; // of the choice it was made for
};

// What the images of one camera run on. A value, made in the host's thread
// and read by the workers in a published AlgorithmSelection.
struct AlgorithmChoice
{
    AlgorithmLibrary* library = nullptr; // null: the camera's images go uninspected
    // The worker's object for it: one per library and settings file.
    QString instanceName;
    QByteArray settingsFile; // UTF-8; empty: Algorithm_Create
    // The settings' content when chosen: an object made for another stamp is
    // replaced before its next image.
    QByteArray stamp;
    // Why the camera's images go uninspected, for the count's line; empty
    // when the library simply failed to load with no station file to say
    // otherwise (the library's own, quiet default).
    QString problem;
};

// Every camera's choice. Published whole and never changed after, so that a
// worker takes one for an image and uses it to the end of that image.
struct AlgorithmSelection
{
    AlgorithmChoice fallback; // the cameras without a choice of their own
    QHash<QString, AlgorithmChoice> cameras;
    // every choice's instanceName: a worker's objects of other names are
    // let go when it takes up this selection
    QSet<QString> instanceNames;
    // The recipe in force, empty for none; its name and hash as handed to
    // Algorithm_CreateWith, and the "recipe" entry of each result.
    QString recipe;
    QByteArray recipeName;
    QByteArray recipeHash;
    QVariantMap stamp;

    const AlgorithmChoice& forCamera(IImageObject* image) const;
};

// An image that a worker thread has had with the algorithm plug-in for a
// while. A value: one thread at a time.
struct AlgorithmCall
{
    QString cameraKey;
    qint64 elapsedMs = 0;
};

// The algorithm host: per image worker thread, one algorithm object per
// algorithm library and settings file it has met, made in that thread at its
// first image of a camera that runs it and destroyed at unload.
//
// Which algorithm each camera runs comes from the station file
// (ztAlgorithmStation): every library is loaded once, by the plug-in
// search of PluginLibrary; a camera whose algorithm cannot be run is warned
// about at load, and its images are counted and told at most once per
// countEvery (and at unload) while the other cameras' images run.
//
// An Algorithm_Create that returns null is tried again at each image of the
// worker; each worker says so once per library, and the images left
// uninspected since are counted and told at most once per countEvery (and at
// unload), so that a plug-in that never makes its object does not flood the
// log at the image rate.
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

    // Before any worker exists: reads the station file and loads the
    // algorithms it names, and vxAlgorithm. A failed load is logged and
    // leaves the cameras concerned uninspected; cameraKeys, the cameras
    // configured, are named in the warnings of those that run vxAlgorithm.
    void loadAlgorithm(const QStringList& cameraKeys = QStringList());
    // Puts the recipe of name in force between two images: each image is
    // inspected wholly under the recipe a worker found in force when it took
    // the image up, and its results name that recipe. An empty name goes
    // back to the station's own choices. False, with the reason, when any
    // part of the recipe cannot be read or run, or it names a camera not
    // among cameraKeys (when given); the recipe in force stays. The
    // recipe's camera settings go to *loaded for the caller to apply.
    bool selectRecipe(const QString& name, const QStringList& cameraKeys, QString* reason, ztRecipe* loaded);
    // The recipe in force, none before a load or a switch put one there.
    const ztRecipe& recipe() const { return m_recipe; }
    // The recipe the station file put in force at load, with the camera
    // settings for the caller to write into the records before the cameras
    // are made; empty when none.
    const ztRecipe& startRecipe() const { return m_startRecipe; }
    // After every worker has stopped: destroys the algorithm objects in this
    // thread and releases the libraries. A second call does nothing.
    void unloadAlgorithm();

    int IProcessImage(IImageObject* image) override;

    // Why no algorithm will run for any camera, empty when one can: the
    // loader's reason. Host's thread, after loadAlgorithm().
    QString loadFailure() const { return m_loadFailure; }
    // The IProcessImage calls that have been with the plug-in (creating the
    // thread's object or processing) for at least minMs, one per worker
    // thread. Any thread. The camera key is asked of the image object in the
    // caller's thread while the worker waits to let go of the image; our
    // image objects allow it, their key being fixed while an image is lent.
    QList<AlgorithmCall> callsInProgress(qint64 minMs);

private:
    typedef QMap<QString, AlgorithmInstance*> NamedInstances;

    // One worker thread's own state, beside its instances.
    struct Worker
    {
        // the mutex protects the two fields below; the worker holds it only
        // to set or clear them, so it is uncontended but for the rare reader
        ztMutex mutex;
        IImageObject* image ZT_GUARDED_BY(mutex) = nullptr; // set while the plug-in has it
        std::chrono::steady_clock::time_point since ZT_GUARDED_BY(mutex);
        // The rest is the worker's own.
        // the selection it runs and the generation it was published in
        std::shared_ptr<const AlgorithmSelection> selection;
        quint64 generation = 0;
        // the libraries it said Algorithm_Create returned null for
        QSet<const AlgorithmLibrary*> nullCreateSaid;
        // objects replaced whose library allows Algorithm_Delete only after
        // every worker has stopped: deleted at unload
        QList<AlgorithmInstance*> retired;
    };
    class CallScope;

    // The calling thread's entries, inserted when missing. The references
    // stay valid while other threads insert theirs: map nodes do not move.
    struct ThreadEntry
    {
        NamedInstances& instances;
        Worker& worker;
    };
    ThreadEntry threadEntry(Qt::HANDLE thread) ZT_EXCLUDES(m_instancesMutex);
    // The selection in force, taken anew by the worker when one was published
    // since its last image.
    // Lets go of the worker's objects it does not run.
    const AlgorithmSelection& currentSelection(const ThreadEntry& entry) ZT_EXCLUDES(m_selectionMutex);
    void publish(std::shared_ptr<const AlgorithmSelection> selection) ZT_EXCLUDES(m_selectionMutex);
    // The library of name, loaded at the first ask. Host's thread.
    AlgorithmLibrary* library(const QString& name);
    // The choice of plugin on settingsFile (empty: its own settings), read
    // from settingsOrigin; the settings' stamp is settingsStamp when known,
    // else read. Host's thread.
    AlgorithmChoice choose(const QString& plugin, const QString& settingsFile, const QString& settingsOrigin,
                           const QByteArray& settingsStamp);
    static void warnUninspected(const QString& key, const QString& problem);
    static QSet<QString> instanceNamesOf(const AlgorithmSelection& selection);
    // The calling worker's object for choice, made when missing or made for
    // other settings; null when it could not be made.
    AlgorithmInstance* instanceFor(const ThreadEntry& entry, const AlgorithmSelection& selection,
                                   const AlgorithmChoice& choice, IImageObject* image);
    // Destroys instance now when its library allows it, else keeps it for unload.
    void retire(Worker& worker, AlgorithmInstance* instance);
    // Algorithm_Create returned null for image in the calling worker.
    void reportNullCreate(Worker& worker, AlgorithmLibrary& library, IImageObject* image);
    // Logs the null creations not yet told, if any: when the period is over
    // at now, or at once for a null now.
    void tellNullCreates(AlgorithmLibrary& library, const std::chrono::steady_clock::time_point* now);
    // An image of a camera whose choice cannot run.
    void countUninspected(IImageObject* image) ZT_EXCLUDES(m_uninspectedMutex);
    // Logs the uninspected images not yet told: when the period is over at
    // now, or at once for a null now.
    void tellUninspected(const std::chrono::steady_clock::time_point* now) ZT_EXCLUDES(m_uninspectedMutex);

    // Processing is allowed; read by every worker.
    std::atomic<bool> m_loaded{false};
    // By name; host's thread. Added to while workers run (a recipe may name
    // a library not loaded yet): a worker reaches an entry only through a
    // published selection, and entries do not move. Emptied at unload.
    std::map<QString, std::unique_ptr<AlgorithmLibrary>> m_libraries;
    // Host's thread: the station file as loaded, the selection it gives
    // without a recipe, the recipe in force and the one the load started.
    ztAlgorithmStation m_station;
    std::shared_ptr<const AlgorithmSelection> m_base;
    ztRecipe m_recipe;
    ztRecipe m_startRecipe;
    // the mutex protects the selection below; taken by a worker only when
    // the generation tells it that a new one was published
    ztMutex m_selectionMutex;
    std::shared_ptr<const AlgorithmSelection> m_selection ZT_GUARDED_BY(m_selectionMutex);
    std::atomic<quint64> m_generation{0};
    // the mutex protects the outer level of the two maps below; each inner
    // map belongs to its thread, which uses it without the lock
    ztMutex m_instancesMutex;
    // Outer key: the creating thread's id; inner key: the choice's
    // instanceName. Owned.
    QMap<Qt::HANDLE, NamedInstances> m_instances ZT_GUARDED_BY(m_instancesMutex);
    // One entry per worker thread, beside its instances.
    std::map<Qt::HANDLE, std::unique_ptr<Worker>> m_workers ZT_GUARDED_BY(m_instancesMutex);
    QString m_loadFailure; // host's thread

    const std::chrono::milliseconds m_countEvery;
    // the mutex protects the two fields below; only images of a camera that
    // cannot be inspected take it, once each
    ztMutex m_uninspectedMutex;
    // by camera key, not yet told
    QMap<QString, int> m_uninspected ZT_GUARDED_BY(m_uninspectedMutex);
    std::chrono::steady_clock::time_point m_nextUninspected ZT_GUARDED_BY(m_uninspectedMutex);
};

#endif // CIMGPROC_H
