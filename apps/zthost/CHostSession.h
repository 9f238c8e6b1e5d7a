#ifndef CHOSTSESSION_H
#define CHOSTSESSION_H

#include "CCameraWarnings.h"
#include "CCoreLibrary.h"
#include "CLineStation.h"
#include "CResultWriter.h"
#include "CSignalWatcher.h"
#include "CSnapshotWriter.h"
#include "CStatusPrinter.h"
#include "CTallySet.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class ICoreCtrl;

// What the command line asks for. Paths are absolute, taken before zthost
// changes to the working directory.
struct HostOptions
{
    QString workdir;        // holds config/
    QString library;        // the one library file to load; empty: the usual places
    double seconds = 0;     // > 0: stop after that long
    int64_t frames = 0;     // > 0: stop once that many images have results, all cameras together
    QString results;        // JSON lines file, or empty
    QString snapshots;      // PNG folder, or empty
    int snapshotEvery = 50;
    int triggerEveryMs = 0; // > 0: a software trigger of every camera that often
    bool verbose = false;
    CLineStation::Options line; // the broker, when enabled
};

// One run of the library, as a host does it: load the library, create the
// controller, register the four callbacks, IStart, take what the library
// delivers until it is time to stop, IStop, summary, Lib_CoreCtrl_Free.
// The host's thread is the thread that calls run().
class CHostSession : public QObject
{
    Q_OBJECT
public:
    enum ExitStatus {
        ExitOk = 0,
        ExitSetup = 1,     // bad working directory or output paths
        ExitNoLibrary = 2, // libztCoreCtrl.so not found or not usable
        ExitNoCamera = 3,  // no camera reached Running
        ExitOutput = 4,    // results or snapshots could not all be written
        ExitProblems = 5,  // --check or --list-plugins found a problem
        ExitSomeCameras = 6, // some cameras reached Running, not all
    };

    explicit CHostSession(const HostOptions& options);
    ~CHostSession() override;

    // Runs the event loop until the session ends; the process's exit status.
    int run();

private:
    bool prepare();
    bool createController();
    bool startLine();
    bool startCameras();
    void registerCallbacks();
    // Reads every camera's state; prints what changed. Returns how many run.
    int lookAtStates();
    void refresh();
    // Starts the software triggers, if asked for; false when the interval is
    // shorter than the library can carry them out in.
    bool startTriggers();
    void trigger();
    void requestStop(const QString& why);
    void stopController();
    void freeController();
    // Prints where the outputs went; false when some could not be written.
    bool reportOutputs();

    // The callbacks, in the host's thread; ImageVariantFunc is CTallySet::tag.
    void showImage(const QString& cameraKey, const QImage& image);
    void takeResult(const QString& cameraKey, const QVariantMap& result);
    void cameraState(const QString& cameraKey, int state, bool ok);

    const HostOptions m_options;
    CStatusPrinter m_printer;
    CCameraWarnings m_warnings{m_printer};
    CSignalWatcher m_signals;
    CCoreLibrary m_library;
    CResultWriter m_results;
    CSnapshotWriter m_snapshots;
    ICoreCtrl* m_core = nullptr;

    CTallySet m_cameras;
    std::unique_ptr<CLineStation> m_line; // with --mqtt

    QElapsedTimer m_clock;
    QTimer m_refreshTimer;
    QTimer m_endTimer;
    QTimer m_triggerTimer;
    int64_t m_resultCount = 0;
    bool m_stopping = false;
    bool m_someNotRunning = false;
    QString m_stopReason;
};

#endif // CHOSTSESSION_H
