/*
 * Picks the algorithm library for each camera, makes that library's objects per worker thread, and
 * runs images through them. Loading and recipe selection build an AlgorithmSelection and publish
 * it under a mutex with a new generation number; a worker compares that number at its next image,
 * takes the new selection and retires the objects it no longer names. An image then goes from its
 * camera key to a choice, from the choice to the thread's own object, and into the plug-in.
 * Loading must come before images are processed or a recipe is selected, and unloading deletes
 * objects without waiting for calls in progress, so the workers must have finished first.
 */
#include "processing/CImgProc.h"

#include "JsonFile.h"
#include "core/ztCallBackFunc.h"
#include "processing/ztAlgorithmStation.h"
#include "processing/ztRecipeImage.h"
#include "util/ztGuarded.h"
#include "util/ztLogging.h"
#include "ztPluginNames.h"

#include <QCryptographicHash>
#include <QThread>
#include <QVariantMap>
#include <QtDebug>

namespace {
// Who a call into an algorithm's library is, for ztGuarded: the library and
// the operation of ours that made the call.
auto inAlgorithm(const char* origin, const AlgorithmLibrary& library)
{
    // The library is captured by reference, so the closure must not outlive it; the text is only
    // put together when the closure is called.
    return [origin, &library] {
        return ztLogOrigin(origin).after(QStringLiteral("algorithm's dll: ") + library.name);
    };
}

// Hex text of the content's SHA-256. It serves as a stamp: saving a file again unchanged gives the
// same stamp and keeps the running objects, and even an empty file gives a non-empty stamp, which
// choose() can tell from "none given".
QByteArray contentHash(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}
} // namespace

// The reference points into this selection and lives no longer than it. A camera whose own entry
// has a problem gets that entry back, not the fallback, so another algorithm never quietly
// inspects its images.
const AlgorithmChoice& AlgorithmSelection::forCamera(IImageObject* image) const
{
    // the key costs a conversion: only a station that chooses per camera asks it
    if (cameras.isEmpty())
        return fallback;
    const auto found = cameras.constFind(image->IGetCameraKey());
    return found == cameras.constEnd() ? fallback : *found;
}

// countEvery is the least time between two periodic count lines, both for a library's null objects
// and for uninspected images; unloading tells what is left without waiting for it.
CImgProc::CImgProc(std::chrono::milliseconds countEvery)
    : m_countEvery(countEvery)
{
}

CImgProc::~CImgProc()
{
    unloadAlgorithm();
}

// Loads a library once and returns the same entry afterwards. A failed load is remembered too, so
// it is not tried again until unloadAlgorithm() clears the map. The pointer stays good while other
// libraries are added, because the map holds unique_ptrs. Nothing here locks the map: loading,
// recipe selection and unloading must not overlap.
AlgorithmLibrary* CImgProc::library(const QString& name)
{
    std::unique_ptr<AlgorithmLibrary>& slot = m_libraries[name];
    if (slot)
        return slot.get();
    slot = std::make_unique<AlgorithmLibrary>();
    AlgorithmLibrary& library = *slot;
    library.name = name;
    AlgorithmPlugin& plugin = library.plugin;
    switch (plugin.load(name, "Algorithm_Create", "Algorithm_Delete")) {
    case PluginFile::Loaded:
        if (!plugin.passedOver().isEmpty())
            qCWarning(lcLoader).noquote().nospace()
                << "Loaded algorithm's dll: " << name << " from " << plugin.fileName()
                << ", passing over: " << plugin.passedOver()
                << ztLogOrigin("CImgProc::loadAlgorithm");
        // This export is optional and the library is usable without it. It then cannot be given a
        // settings file (choose() refuses), and its replaced objects are kept until unloading
        // (retire()).
        library.createWith = reinterpret_cast<AlgorithmCreateWithFunc>(plugin.optionalSymbol("Algorithm_CreateWith"));
        library.usable = true;
        break;
    case PluginFile::NotLoaded:
        qCDebug(lcLoader, "Failed to Load dll: %s; ERROR: %s", name.toLocal8Bit().constData(),
                qUtf8Printable(plugin.failure()));
        library.failure = plugin.failure();
        break;
    case PluginFile::ExportMissing:
        qCDebug(lcLoader, "Failed to get functions from %s", name.toLocal8Bit().constData());
        library.failure = plugin.failure();
        break;
    }
    return &library;
}

// Turns a plug-in name and settings file into a choice. Failure is told by a null library with the
// reason in problem, which is what the callers test. An empty settingsStamp means the caller has
// no hash of the file, so it is read and hashed here; with a stamp given the file is not opened.
AlgorithmChoice CImgProc::choose(const QString& plugin, const QString& settingsFile, const QString& settingsOrigin,
                                 const QByteArray& settingsStamp)
{
    AlgorithmChoice choice;
    AlgorithmLibrary* lib = library(plugin);
    // vxAlgorithm on its own settings is the object the cameras without a
    // choice run too
    if (plugin != ztPluginNames::algorithm() || !settingsFile.isEmpty())
        choice.instanceName = plugin + QLatin1Char('|') + settingsFile;
    choice.settingsFile = settingsFile.toUtf8();
    choice.stamp = settingsStamp;
    if (!lib->usable) {
        choice.problem = QStringLiteral("algorithm %1 (from %2) is not usable: %3").arg(plugin, settingsOrigin, lib->failure);
    } else if (!settingsFile.isEmpty() && !lib->createWith) {
        choice.problem = QStringLiteral("algorithm %1 (%2) takes no settings file, it has no Algorithm_CreateWith; "
                                        "%3 (from %4) would not be used")
                             .arg(plugin, lib->plugin.fileName(), settingsFile, settingsOrigin);
    } else if (!settingsFile.isEmpty() && settingsStamp.isEmpty()) {
        const SettingsFileText text = readSettingsFileText(settingsFile);
        if (!text.exists)
            choice.problem = QStringLiteral("settings file %1 of algorithm %2 (from %3) does not exist")
                                 .arg(settingsFile, plugin, settingsOrigin);
        else if (!text.isRead())
            choice.problem = QStringLiteral("settings file %1 of algorithm %2 (from %3) %4")
                                 .arg(settingsFile, plugin, settingsOrigin, text.problem);
        else
            choice.stamp = contentHash(text.text);
    }
    // Set last and only without a problem, so a choice with a library can be run as it stands.
    if (choice.problem.isEmpty())
        choice.library = lib;
    return choice;
}

void CImgProc::warnUninspected(const QString& key, const QString& problem)
{
    qCWarning(lcAlgorithm).noquote().nospace() << "Images of camera " << key << " will not be inspected: " << problem
                                               << ztLogOrigin("CImgProc::loadAlgorithm");
}

// Builds the station's selection, warns of each camera that cannot be inspected, publishes the
// result and then tries the station's recipe on top of it. A broken entry does not stop the others
// from loading.
void CImgProc::loadAlgorithm(const QStringList& cameraKeys)
{
    const ztAlgorithmStation station = ztAlgorithmStation::load();
    auto selection = std::make_shared<AlgorithmSelection>();
    // The cameras without an entry run vxAlgorithm on its own settings, as
    // they always have: it is looked for even when no camera uses it, and
    // without a station file its failure is only the loader's debug line
    // and the controller's "Images will not be inspected" at the start.
    AlgorithmLibrary* fallback = library(ztPluginNames::algorithm());
    selection->fallback.instanceName = QString(); // the object every camera shared before stations chose
    if (fallback->usable) {
        selection->fallback.library = fallback;
    } else if (station.present) {
        selection->fallback.problem =
            QStringLiteral("algorithm %1 is not usable: %2").arg(fallback->name, fallback->failure);
        for (const QString& key : cameraKeys) {
            if (!station.cameras.contains(key))
                warnUninspected(key, selection->fallback.problem);
        }
    }
    // An entry can fail in two ways: the station file's own text is at fault, or choose() could
    // not make it runnable.
    for (auto it = station.cameras.begin(); it != station.cameras.end(); ++it) {
        AlgorithmChoice choice;
        if (!it->problem.isEmpty())
            choice.problem = QStringLiteral("%1: %2").arg(ztAlgorithmStation::Path, it->problem);
        else
            choice = choose(it->plugin, it->settingsFile, ztAlgorithmStation::Path, QByteArray());
        if (!choice.library)
            warnUninspected(it.key(), choice.problem);
        // Inserted even when it failed: without the entry forCamera() would hand the camera to the
        // fallback.
        selection->cameras.insert(it.key(), choice);
    }
    // Nothing will be inspected when no configured camera has an algorithm
    // that runs (with none configured yet, when none of the algorithms does).
    bool anyUsable = false;
    QString firstProblem;
    // Keeps the first problem in the order asked, but it only counts if nothing is usable. With
    // two cameras, the first failing and the second running, anyUsable ends true and m_loadFailure
    // stays empty.
    const auto consider = [&](const AlgorithmChoice& choice, const QString& problem) {
        anyUsable = anyUsable || choice.library;
        if (!choice.library && firstProblem.isEmpty())
            firstProblem = problem;
    };
    if (cameraKeys.isEmpty()) {
        consider(selection->fallback, fallback->failure);
        for (const AlgorithmChoice& choice : qAsConst(selection->cameras))
            consider(choice, choice.problem);
    }
    for (const QString& key : cameraKeys) {
        const auto own = selection->cameras.constFind(key);
        if (own == selection->cameras.constEnd())
            consider(selection->fallback, fallback->failure);
        else
            consider(*own, own->problem);
    }
    m_loadFailure = anyUsable ? QString() : firstProblem;
    m_station = station;
    // Must be filled before publishing, since workers read the selection without a lock once they
    // hold it.
    selection->instanceNames = instanceNamesOf(*selection);
    // The selection without a recipe. selectRecipe() starts from it each time, so it must be set
    // before the station's recipe is tried.
    m_base = selection;
    publish(std::move(selection));
    if (!station.recipe.isEmpty()) {
        QString reason;
        // A refusal leaves the selection published just above in force.
        if (!selectRecipe(station.recipe, cameraKeys, &reason, &m_startRecipe))
            qCWarning(lcAlgorithm).noquote().nospace()
                << "Recipe " << station.recipe << " of " << ztAlgorithmStation::Path
                << " not in force, the station runs without one: " << reason << ztLogOrigin("CImgProc::loadAlgorithm");
    }
    // Set last: until then IProcessImage() returns 0, so on a first load no worker looks for a
    // selection before one is published.
    m_loaded = true;
}

// The names of the objects a selection may run; currentSelection() retires a thread's others. The
// fallback's empty name is in every set, so the object on vxAlgorithm's own settings survives a
// change of recipe.
QSet<QString> CImgProc::instanceNamesOf(const AlgorithmSelection& selection)
{
    QSet<QString> names{selection.fallback.instanceName};
    for (const AlgorithmChoice& choice : selection.cameras)
        names.insert(choice.instanceName);
    return names;
}

// All or nothing: each failure returns before publish(), so the selection in force stays as it
// was. reason must not be null, since failures write to it; loaded may be.
bool CImgProc::selectRecipe(const QString& name, const QStringList& cameraKeys, QString* reason, ztRecipe* loaded)
{
    if (!m_base) {
        *reason = QStringLiteral("the algorithms are not loaded");
        return false;
    }
    ztRecipe recipe;
    if (name.isEmpty()) {
        // back to the station's own choices
        m_recipe = recipe;
        publish(m_base);
        if (loaded)
            *loaded = recipe;
        return true;
    }
    if (!ztRecipe::load(name, recipe, reason))
        return false;
    const QString recipeFile = recipe.folder + QStringLiteral("/recipe.json");
    // Copied from the station's selection and not from the current one, so one recipe leaves no
    // trace in the next, and cameras the recipe does not name keep the station's choice.
    auto selection = std::make_shared<AlgorithmSelection>(*m_base);
    selection->recipe = recipe.name;
    selection->recipeName = recipe.name.toUtf8();
    selection->recipeHash = recipe.hash;
    selection->stamp = QVariantMap{{QStringLiteral("name"), recipe.name},
                                   {QStringLiteral("hash"), QString::fromLatin1(recipe.hash)}};
    for (auto it = recipe.cameras.cbegin(); it != recipe.cameras.cend(); ++it) {
        // With no camera keys given there is nothing to check against, and the recipe's cameras
        // are taken as they are.
        if (!cameraKeys.isEmpty() && !cameraKeys.contains(it.key())) {
            *reason = QStringLiteral("%1: the station has no camera \"%2\"").arg(recipeFile, it.key());
            return false;
        }
        const ztAlgorithmEntry& entry = it->algorithm;
        const auto own = m_station.cameras.constFind(it.key());
        const bool stationsPlugin = !it->pluginGiven && own != m_station.cameras.constEnd();
        if (stationsPlugin && !own->problem.isEmpty()) {
            // the station names something that cannot run: no other
            // algorithm takes its place, under a recipe neither
            *reason = QStringLiteral("camera %1: %2: %3").arg(it.key(), ztAlgorithmStation::Path, own->problem);
            return false;
        }
        // The station's plug-in stands in only when the recipe names none and the station has an
        // entry for this camera.
        const QString plugin = stationsPlugin ? own->plugin : entry.plugin;
        // When the recipe holds no hash for the file, value() gives an empty one and choose()
        // hashes the file itself.
        AlgorithmChoice choice = choose(plugin, entry.settingsFile, recipeFile,
                                        recipe.settingsHashes.value(entry.settingsFile));
        if (!choice.library) {
            *reason = QStringLiteral("camera %1: %2").arg(it.key(), choice.problem);
            return false;
        }
        // An algorithm on its own settings learns of the recipe only by
        // being made again: its objects for the recipe's cameras are kept
        // apart from the station's, and each recipe makes them anew.
        if (entry.settingsFile.isEmpty()) {
            // For a plug-in "p" without settings choose() gave "p|", which becomes "p||recipe";
            // vxAlgorithm's empty name becomes "|recipe". Two recipes thus share the name but
            // differ in stamp, and that difference makes instanceFor() replace the object.
            choice.instanceName += QStringLiteral("|recipe");
            choice.stamp = recipe.hash;
        }
        selection->cameras.insert(it.key(), choice);
    }
    // The copied set still holds the station's names; left so, workers would retire the recipe's
    // objects at the switch.
    selection->instanceNames = instanceNamesOf(*selection);
    m_recipe = recipe;
    publish(std::move(selection));
    if (loaded)
        *loaded = recipe;
    return true;
}

// Pointer and generation change under one lock, so a worker that copies both under it gets a
// matching pair. The earlier selection lives on through the shared pointers of workers still using
// it.
void CImgProc::publish(std::shared_ptr<const AlgorithmSelection> selection)
{
    ztMutexLocker lock(m_selectionMutex);
    m_selection = std::move(selection);
    ++m_generation;
}

// The usual path is one atomic load without the mutex. The returned reference is kept alive by
// worker.selection and holds until the same thread calls this again.
const AlgorithmSelection& CImgProc::currentSelection(const ThreadEntry& entry)
{
    Worker& worker = entry.worker;
    if (worker.generation == m_generation.load(std::memory_order_acquire))
        return *worker.selection;
    {
        ztMutexLocker lock(m_selectionMutex);
        worker.selection = m_selection;
        // Relaxed is enough here: the generation is only raised under this mutex, which already
        // orders the two.
        worker.generation = m_generation.load(std::memory_order_relaxed);
    }
    // what the new selection does not run would only hold memory (a
    // network, an interpreter) until the next switch back, if ever
    for (auto it = entry.instances.begin(); it != entry.instances.end();) {
        if (worker.selection->instanceNames.contains(it.key())) {
            ++it;
            continue;
        }
        retire(worker, it.value());
        it = entry.instances.erase(it);
    }
    return *worker.selection;
}

// Deletes objects first and libraries last, because Algorithm_Delete and the objects' code are in
// the libraries. Here objects are deleted in the calling thread, not in the worker that made them.
void CImgProc::unloadAlgorithm()
{
    m_loaded = false;
    {
        ztMutexLocker lock(m_instancesMutex);
        const auto destroy = [](AlgorithmInstance* instance) {
            if (instance && instance->algorithm && instance->lib) {
                ztGuarded(lcAlgorithm, "Algorithm_Delete", inAlgorithm("CImgProc::unloadAlgorithm", *instance->lib),
                          [instance] { instance->lib->plugin.deleteFunc()(instance->algorithm); });
            }
            delete instance;
        };
        for (NamedInstances& named : m_instances) {
            for (AlgorithmInstance* instance : qAsConst(named))
                destroy(instance);
            named.clear();
        }
        // Objects replaced earlier but kept, from libraries without Algorithm_CreateWith, are
        // deleted only here.
        for (const auto& worker : m_workers) {
            for (AlgorithmInstance* instance : qAsConst(worker.second->retired))
                destroy(instance);
        }
        m_instances.clear();
        m_workers.clear();
    }
    for (const auto& entry : m_libraries) {
        // Null in place of a time tells the remaining count at once, before the library and its
        // file name are gone. Zero then marks that no count is due.
        tellNullCreates(*entry.second, nullptr);
        entry.second->nextNullCount = 0;
    }
    tellUninspected(nullptr);
    {
        ztMutexLocker lock(m_selectionMutex);
        m_selection.reset();
    }
    m_libraries.clear();
}

// Finds or makes the calling thread's two entries. The lock covers only the look-up, while the
// references are used after it: the containers must keep their elements in place when another
// thread is added, and a thread may use only its own entry.
CImgProc::ThreadEntry CImgProc::threadEntry(Qt::HANDLE thread)
{
    ztMutexLocker lock(m_instancesMutex);
    std::unique_ptr<Worker>& worker = m_workers[thread];
    if (!worker)
        worker.reset(new Worker);
    return ThreadEntry{m_instances[thread], *worker};
}

// The first null object of a library in each worker gets a line of its own; later ones are only
// counted. With a period of, say, 60 s and a first null at 100 s, the count is due at 160 s: nulls
// at 110 s and 159 s are silent, and one at 165 s reports 3 and moves the time to 225 s.
void CImgProc::reportNullCreate(Worker& worker, AlgorithmLibrary& library, IImageObject* image)
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!worker.nullCreateSaid.contains(&library)) {
        worker.nullCreateSaid.insert(&library);
        qCCritical(lcAlgorithm).noquote().nospace()
            << "Algorithm_Create returned null in algorithm's dll: " << library.plugin.fileName()
            << ", image of camera " << image->IGetCameraKey() << " not inspected"
            << ztLogOrigin("CImgProc::IProcessImage");
        // the first count comes a full period after the first worker's line
        std::chrono::steady_clock::rep unset = 0;
        // Succeeds only while the time is still 0, so further workers' first lines do not push the
        // count back.
        library.nextNullCount.compare_exchange_strong(unset, (now + m_countEvery).time_since_epoch().count());
        return;
    }
    ++library.untoldNullCreates;
    tellNullCreates(library, &now);
}

// With a time, tells the count only if it is due; with null, tells it now. A count of zero writes
// nothing.
void CImgProc::tellNullCreates(AlgorithmLibrary& library, const std::chrono::steady_clock::time_point* now)
{
    if (now) {
        std::chrono::steady_clock::rep due = library.nextNullCount.load();
        if (due == 0 || now->time_since_epoch().count() < due)
            return;
        // one worker tells a period's count; the others go on counting
        if (!library.nextNullCount.compare_exchange_strong(due, (*now + m_countEvery).time_since_epoch().count()))
            return;
    }
    const int count = library.untoldNullCreates.exchange(0);
    if (count > 0)
        qCCritical(lcAlgorithm).noquote().nospace()
            << "Algorithm_Create returned null in algorithm's dll: " << library.plugin.fileName()
            << ", images not inspected since the last report: " << count
            << ztLogOrigin("CImgProc::IProcessImage");
}

// Counts first and tells after, so the image that makes the report due is included in it.
void CImgProc::countUninspected(IImageObject* image)
{
    const QString key = image->IGetCameraKey();
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    {
        ztMutexLocker lock(m_uninspectedMutex);
        ++m_uninspected[key];
    }
    tellUninspected(&now);
}

// All cameras share one due time, so a report covers each camera counted since the last. With a
// period of 60 s and a first image at 100 s, the time is set to 160 s and the count of 1 waits;
// the first image from 160 s on tells everything.
void CImgProc::tellUninspected(const std::chrono::steady_clock::time_point* now)
{
    QMap<QString, int> untold;
    {
        ztMutexLocker lock(m_uninspectedMutex);
        if (now && *now < m_nextUninspected)
            return;
        // the camera was warned about at load: the first count comes a
        // period after its first image
        if (now && m_nextUninspected == std::chrono::steady_clock::time_point()) {
            m_nextUninspected = *now + m_countEvery;
            return;
        }
        if (now)
            m_nextUninspected = *now + m_countEvery;
        // Emptied under the lock and logged after it, so other workers are not held up by the
        // writing of the log.
        untold.swap(m_uninspected);
    }
    for (auto it = untold.cbegin(); it != untold.cend(); ++it)
        qCWarning(lcAlgorithm).noquote().nospace()
            << "Images of camera " << it.key() << " not inspected since the last report: " << it.value()
            << ztLogOrigin("CImgProc::IProcessImage");
}

// Marks the calling thread's image as with the plug-in for its lifetime.
class CImgProc::CallScope
{
public:
    CallScope(Worker& worker, IImageObject* image)
        : m_worker(worker)
    {
        ztMutexLocker lock(m_worker.mutex);
        m_worker.image = image;
        m_worker.since = std::chrono::steady_clock::now();
    }
    ~CallScope()
    {
        // callsInProgress() reads the image under this same lock, so the call cannot end, and the
        // image cannot go, while its key is being read.
        ztMutexLocker lock(m_worker.mutex);
        m_worker.image = nullptr;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Worker& m_worker;
};

// Lists the calls that have lasted at least minMs, in whole milliseconds cut off: 999.9 ms counts
// as 999 and does not reach 1000.
QList<AlgorithmCall> CImgProc::callsInProgress(qint64 minMs)
{
    QList<AlgorithmCall> calls;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    // Held for the whole walk so that no worker is added or destroyed meanwhile. Each worker's
    // mutex is taken inside this one; code that holds a worker's mutex must not ask for this one,
    // or the two could deadlock.
    ztMutexLocker lock(m_instancesMutex);
    for (const auto& entry : m_workers) {
        Worker& worker = *entry.second;
        ztMutexLocker callLock(worker.mutex);
        if (!worker.image)
            continue;
        const qint64 elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - worker.since).count();
        if (elapsedMs >= minMs)
            calls.append(AlgorithmCall{worker.image->IGetCameraKey(), elapsedMs});
    }
    return calls;
}

// Called in the worker's own thread, so a deleted object goes in the thread that made it. An
// object of a library without Algorithm_CreateWith is parked instead, still holding its memory
// until unloading; each replacement adds one more. The caller takes the object out of the thread's
// map.
void CImgProc::retire(Worker& worker, AlgorithmInstance* instance)
{
    if (!instance->lib->createWith) {
        worker.retired.append(instance);
        return;
    }
    AlgorithmLibrary& lib = *instance->lib;
    ztGuarded(lcAlgorithm, "Algorithm_Delete", inAlgorithm("CImgProc::IProcessImage", lib),
              [&lib, instance] { lib.plugin.deleteFunc()(instance->algorithm); });
    delete instance;
}

// Returns the thread's object for this choice, making it on first use or when the stamp differs.
// Equal stamps keep the object even across a switch of recipe. Null means the image goes
// unprocessed; nothing is stored then, so the next image tries again.
AlgorithmInstance* CImgProc::instanceFor(const ThreadEntry& entry, const AlgorithmSelection& selection,
                                         const AlgorithmChoice& choice, IImageObject* image)
{
    AlgorithmInstance* instance = entry.instances.value(choice.instanceName);
    if (instance && instance->stamp == choice.stamp)
        return instance;
    if (instance) {
        // its settings changed: the next image is the new one's
        entry.instances.remove(choice.instanceName);
        retire(entry.worker, instance);
    }
    AlgorithmLibrary& lib = *choice.library;
    // one that throws is treated like a null object: this image goes
    // unprocessed, the thread's next image tries again
    bool returned = false;
    // A null result alone does not tell a throw from a plug-in that returned null; returned does,
    // and only the latter is reported below.
    IAlgorithm* algorithm =
        ztGuarded(lcAlgorithm, "Algorithm_Create", inAlgorithm("CImgProc::IProcessImage", lib),
                  [&lib, &selection, &choice, &returned] {
                      IAlgorithm* made = nullptr;
                      if (choice.settingsFile.isEmpty()) {
                          made = lib.plugin.createFunc()();
                      } else {
                          // The strings point into the choice and the selection, which a later
                          // switch may free: a plug-in that needs them after this call must copy
                          // them.
                          const AlgorithmSettings settings{sizeof(AlgorithmSettings), 1,
                                                           choice.settingsFile.constData(),
                                                           selection.recipeName.constData(),
                                                           selection.recipeHash.constData()};
                          made = lib.createWith(&settings);
                      }
                      returned = true;
                      return made;
                  });
    if (!algorithm) {
        // a throw has been logged already
        if (returned)
            reportNullCreate(entry.worker, lib, image);
        return nullptr;
    }
    instance = new AlgorithmInstance{algorithm, &lib, choice.stamp};
    entry.instances.insert(choice.instanceName, instance);
    return instance;
}

// Returns the algorithm's result, or 0 when there was none: no image, nothing loaded, no usable
// choice, no object, or a throw. The caller cannot tell these from an algorithm that returned 0.
int CImgProc::IProcessImage(IImageObject* image)
{
    if (!image || !m_loaded)
        return 0;
    const ThreadEntry entry = threadEntry(QThread::currentThreadId());
    // Opened before the selection is looked up, so time spent deleting old objects and creating
    // new ones also shows in callsInProgress().
    const CallScope scope(entry.worker, image);
    // the image keeps this choice to its end, whatever is published meanwhile
    const AlgorithmSelection& selection = currentSelection(entry);
    const AlgorithmChoice& choice = selection.forCamera(image);
    // An empty problem means the fallback failed with no station file present; such images are
    // passed over without being counted.
    if (!choice.library) {
        if (!choice.problem.isEmpty())
            countUninspected(image);
        return 0;
    }
    AlgorithmInstance* instance = instanceFor(entry, selection, choice, image);
    if (!instance)
        return 0;

    // Not a ztGuarded call: what the algorithm throws while it works on an
    // image is the host's to see, as that image's result.
    int result = 0;
    try {
        if (selection.recipe.isEmpty()) {
            result = instance->algorithm->IProcessImage(image);
        } else {
            // The wrapper lives on this stack frame only, so the algorithm must not keep the
            // pointer after it returns.
            ztRecipeImage stamped(image, selection.stamp);
            result = instance->algorithm->IProcessImage(&stamped);
        }
    } catch (...) {
        // After a throw the result stays 0, and the object stays in the thread's map to be used
        // for the next image.
        const QString report = QStringLiteral("ERROR: Algorithm Crash!!! Image URL:") + image->IGetCameraKey();
        // the crash report is the library's, not a result: it is delivered
        // as it is, without the image's frame entry
        ztCallBackFunc::instance()->postResult(image->IGetCameraKey(),
                                               QVariantMap{{QStringLiteral("ui_error"), report}});
    }
    return result;
}
