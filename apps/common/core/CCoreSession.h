#ifndef CCORESESSION_H
#define CCORESESSION_H

#include "CCameraTally.h"
#include "CCameraWarnings.h"
#include "CCoreLibrary.h"
#include "CJournalSink.h"
#include "CPartSet.h"
#include "CServiceNotifier.h"
#include "CTallySet.h"
#include "MessageRouter.h"
#include "PartRecord.h"
#include "StationRecord.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class ICoreCtrl;

// One run of the library, as every host of apps/ does it. start():
//   1. the message router goes in, towards the host's sink through the last
//      warning about each camera (CCameraWarnings);
//   2. the working directory becomes current and must hold config/;
//      listeners' prepare();
//   3. the library is loaded (CCoreLibrary); listeners' libraryLoaded();
//   4. Lib_CoreCtrl_Init, a tally for every camera (CTallySet), the warnings'
//      camera keys; listeners' created(), in the order they were added: the
//      host's own first, then the line's, so that the line starts here,
//      before any camera runs, and a broker it cannot use stops the start;
//   5. the four callbacks are registered, then IStart; what the log said of
//      each camera that is not Running then is kept (whyNotRunning()); a
//      library that says images will not be inspected (no usable algorithm)
//      fails the start, unless the host was asked to run without an
//      algorithm. Then every camera is Running or has said why not: a
//      service manager is told the host is ready (CServiceNotifier).
// The log goes to the journal with its levels and cameras under systemd's
// (CJournalSink).
// stop(): the service manager is told, IStop, then the deliveries still posted to the host's thread (the
// workers' last results), then listeners' stopped() (the line's goodbye).
// free(), or the destructor: Lib_CoreCtrl_Free, then the router comes out,
// once the library's threads have ended.
//
// Host's thread only: the thread that calls start() makes the controller
// and takes every delivery, so every listener call comes on it. The sink's
// message() is called from whichever thread logged. The session owns the controller and
// the tallies; listeners and the sink stay the host's and must outlive the
// session's last call of them (free()).
class CCoreSession
{
public:
    struct Options
    {
        QString workdir; // holds config/; absolute
        QString library; // the one library file to load; empty: the usual places
        bool verbose = false;
        bool withoutAlgorithm = false; // a run that inspects nothing is what is wanted
        // The parts file (PartsFile), absolute; empty: the working
        // directory's config/parts.json when there is one, else no parts.
        QString partsFile;
        // The station's name in its records; empty: the machine's host name.
        QString station;
        // No listener wants display images (the library then makes none).
        bool withoutDisplays = false;
    };

    // Why start() failed.
    enum Failure {
        NoFailure,
        WorkdirFailure,  // no such working directory, or no config/ in it
        LibraryFailure,  // libztCoreCtrl.so not found or not usable
        InitFailure,     // Lib_CoreCtrl_Init ran out of memory
        ListenerFailure, // a listener's prepare() or created() said no
        AlgorithmFailure, // no usable algorithm, and withoutAlgorithm not set
        PartsFailure,    // the parts file does not read, or names a camera not configured
    };

    // One result, with its camera and the image it was taken for, and its
    // record. Host's thread only, for the length of the listener's call.
    class Result
    {
    public:
        Result(CCameraTally& camera, const CCameraTally::Result& paired, const QVariantMap& map,
               const StationRecord& record)
            : camera(camera)
            , paired(paired)
            , map(map)
            , record(record)
        {
        }

        CCameraTally& camera;
        const CCameraTally::Result paired;
        const QVariantMap& map;
        const StationRecord record; // kind "result" (ResultRecord)
    };

    // A trigger or images that the library reported lost: the "lost" map of
    // its delivery (hosts.md), never a result. Host's thread only, for the
    // length of the listener's call.
    class Lost
    {
    public:
        Lost(CCameraTally& camera, const QVariantMap& map, const StationRecord& record)
            : camera(camera)
            , map(map)
            , record(record)
        {
        }

        CCameraTally& camera;
        const QVariantMap map; // the inner map: "kind", "trigger", "count", "reason", ...
        const StationRecord record; // kind "lost" (ResultRecord::lostMembers)
    };

    // What a host does along the session and with what comes back. Host's
    // thread only: every call; each returns quickly.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The working directory is current and holds config/. false, with
        // the reason in *error or already told, stops the start.
        virtual bool prepare(QString* /*error*/) { return true; }
        virtual void libraryLoaded(const QString& /*file*/) {}
        // The controller is there, with a tally per camera. warnings: what
        // the host should tell its user about the cameras.
        virtual bool created(CCoreSession& /*session*/, const QStringList& /*warnings*/, QString* /*error*/)
        {
            return true;
        }
        // Every record the station emits, once, in the order of its seq,
        // before the call that tells what it records (result(), lost(),
        // part()): the session's own and those a listener hands to
        // emitRecord(). The first of a run is its "station" record, right
        // before created().
        virtual void record(const StationRecord& /*record*/) {}
        // The camera's display image, for a configured camera only.
        virtual void display(CCameraTally& /*camera*/, const QImage& /*image*/) {}
        // A result of a configured camera, counted in its tally.
        virtual void result(const Result& /*result*/) {}
        // A lost trigger or lost images of a configured camera, counted in
        // its tally; never passed to result().
        virtual void lost(const Lost& /*lost*/) {}
        // A part, once all its cameras are in or its time is up; after the
        // result() of the result that completed it, and its record().
        virtual void part(const PartRecord& /*part*/) {}
        // The CameraStateFunc: where a queued command aimed, whether it got there.
        virtual void commandOutcome(const QString& /*cameraKey*/, int /*state*/, bool /*ok*/) {}
        // After IStop and the last deliveries.
        virtual void stopped() {}
    };

    // sink stays the caller's and outlives the session.
    explicit CCoreSession(MessageRouter::Sink& sink);
    ~CCoreSession();
    CCoreSession(const CCoreSession&) = delete;
    CCoreSession& operator=(const CCoreSession&) = delete;

    // Listeners are called in the order they were added; add them before start().
    void addListener(Listener* listener);

    // false with the reason in *error (empty when a listener told it
    // itself) and failure() saying where; the controller, if it was
    // created, stays until free().
    bool start(const Options& options, QString* error);
    // IStop and what follows; nothing when start() did not get to IStart.
    void stop();
    // Lib_CoreCtrl_Free and the router out; the tallies stay.
    void free();

    // The next record of the run, with the envelope around members, handed
    // to every listener's record() before it is returned; for the records
    // the session does not make itself (the line's states, stats, replies
    // and errors). time: when what it records happened, UTC.
    StationRecord emitRecord(StationRecord::Kind kind, const QJsonObject& members,
                             const QDateTime& time = QDateTime::currentDateTimeUtc());
    // This start of the station: its name, run id and start; from start() on.
    const StationRecord::Run& run() const { return m_run; }

    Failure failure() const { return m_failure; }
    // Null before start() created it and after free(). The session's.
    ICoreCtrl* core() const { return m_core; }
    const CTallySet& tallies() const { return m_tallies; }
    const QList<CCameraTally*>& cameras() const { return m_tallies.cameras(); }
    // The parts being assembled; empty without a parts file. A host hands
    // in part ids from outside through an assembler's handInId().
    CPartSet& parts() { return m_parts; }
    const CPartSet& parts() const { return m_parts; }
    // The parts file read; empty when there is none.
    const QString& partsFile() const { return m_partsFile; }
    QString libraryFile() const { return m_library.fileName(); }
    // Lib_CoreCtrl_Version's text; empty for a library older than 0.2.
    QString libraryVersion() const
    {
        return m_library.version() ? QString::fromUtf8(m_library.version()()) : QString();
    }
    // The controller's recipe switch (Lib_CoreCtrl_SelectRecipe): false with
    // the reason when the recipe is refused, the library has no recipes, or
    // there is no controller.
    bool selectRecipe(const QString& name, QString* reason);
    // A software trigger of the camera sent now (Lib_CoreCtrl_TriggerNow),
    // not queued: false with the reason when it was not sent, the library
    // lacks the export, or there is no controller.
    bool triggerNow(const QString& cameraKey, QString* reason);
    // Whether the library has that trigger.
    bool canTriggerNow() const { return m_library.triggerNow() != nullptr; }
    // The recipe in force and its content hash; false, both empty, for none.
    bool recipe(QString* name, QString* hash) const;
    // The recipes of the working folder: the folders of ./config/recipes
    // that hold a recipe.json, in name order.
    static QStringList recipeNames();
    // What IStart returned: how many image workers run.
    int workers() const { return m_workers; }
    // Milliseconds since IStart.
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // The camera's CameraState code as the library has it now; -1 for a
    // camera it does not know, or without a controller.
    int stateOf(const QString& cameraKey) const;
    // The last warning about the camera; empty when none named it.
    QString lastWarningAbout(const QString& cameraKey) const { return m_warnings.lastAbout(cameraKey); }
    // Why a camera was not Running once start() had run IStart, as a host
    // tells it: the first warning about it (the cause, where the last is
    // often a consequence), and the last when another; what to say when none
    // named it. As it stood then: warnings logged later, such as those of
    // an operator's command, do not change it. Empty for a camera that was
    // Running.
    QString whyNotRunning(const QString& cameraKey) const;
    // The cause alone: the first warning about a camera that was not Running
    // once start() had run IStart; empty when it was Running, or no warning
    // named it.
    QString causeAtStart(const QString& cameraKey) const;
    // "<path> configures no camera", with the first problem the library
    // logged while it read the configuration, if it logged one.
    QString noCameraText() const;
    // The library's word that images will not be inspected, with the
    // reason; empty when the algorithm is usable.
    QString notInspected() const { return m_warnings.notInspected(); }

private:
    // What the warnings said, when IStart was over, of a camera that did
    // not reach Running. Host's thread only.
    struct StartAccount
    {
        QString first;
        QString last;
    };

    bool fail(Failure failure);
    // Keeps a StartAccount of every camera that is not Running.
    void noteWhyNotRunning();
    bool prepareWorkdir(const Options& options, QString* error);
    // Reads the parts file, if there is one; false when it does not read.
    bool readParts(const Options& options, QString* error);
    bool createController(QString* error);
    void registerCallbacks(bool withoutDisplays);
    // The run's first record: the station, its program, library and cameras.
    void emitStationRecord();

    // the log's way: the warnings about each camera, then the journal when
    // under systemd's, then the host's sink; made in this order backwards
    CJournalSink m_journal;
    CCameraWarnings m_warnings;
    CServiceNotifier m_service;
    CCoreLibrary m_library;
    ICoreCtrl* m_core = nullptr;
    CTallySet m_tallies;
    QList<Listener*> m_listeners;
    StationRecord::Run m_run;
    CPartSet m_parts;
    QString m_partsFile;
    QElapsedTimer m_clock;
    Failure m_failure = NoFailure;
    int m_workers = 0;
    QString m_configurationProblem; // the first warning while Lib_CoreCtrl_Init read the files
    QHash<QString, StartAccount> m_notRunning; // camera key: why it was not Running after IStart
    bool m_routing = false; // the router is in
    bool m_started = false; // IStart ran and stop() has not
};

#endif // CCORESESSION_H
