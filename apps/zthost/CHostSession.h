#ifndef CHOSTSESSION_H
#define CHOSTSESSION_H

#include "CCoreSession.h"
#include "CLineStation.h"
#include "CPlcStation.h"
#include "CResultWriter.h"
#include "CSignalWatcher.h"
#include "CSnapshotWriter.h"
#include "CStationHistory.h"
#include "CStationMetrics.h"
#include "CStationRecorder.h"
#include "CStatusPrinter.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>

// zthost's run of the library (CCoreSession) and what it makes of it: the
// live status and the summary, the results file, the snapshots, the
// software triggers, the end after --seconds or --frames, the exit status.
// Host's thread only: the thread that calls run().
class CHostSession : public QObject, private CCoreSession::Listener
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
        ExitNoBroker = 7,  // --mqtt, and the broker was never reached
        ExitNoAlgorithm = 8, // no usable algorithm, and no --no-algorithm
    };

    // What the command line asks for. Paths are absolute, taken before
    // zthost changes to the working directory.
    struct Options : CCoreSession::Options
    {
        double seconds = 0;     // > 0: stop after that long
        int64_t frames = 0;     // > 0: stop once that many images have results, all cameras together
        QString results;        // JSON lines file, or empty
        QString snapshots;      // PNG folder, or empty
        int snapshotEvery = 50;
        int triggerEveryMs = 0; // > 0: a software trigger of every camera that often
        CLineStation::Options line; // the broker, when enabled
        CStationMetrics::Options metrics; // the metrics endpoint, when enabled
        CStationHistory::Options history; // the history file, on unless --history none
        CStationRecorder::Options record; // the recording, with --record
        CPlcStation::Options plc;         // the PLC's Modbus server, when enabled
    };

    explicit CHostSession(const Options& options);
    ~CHostSession() override;

    // Runs the event loop until the session ends; the process's exit status.
    int run();

private:
    // What the session's start and the cameras' first states make the exit
    // status; ExitOk when the run goes on.
    int start();
    // Tells which cameras did not reach Running; false when none did.
    bool camerasStarted();
    // Reads every camera's state; prints what changed. Returns how many run.
    int lookAtStates();
    void refresh();
    // Starts the software triggers, if asked for; false when the interval is
    // shorter than the library can carry them out in.
    bool startTriggers();
    void trigger();
    void requestStop(const QString& why);
    void stopController();
    // Prints where the outputs went; false when some could not be written.
    bool reportOutputs();
    // A line per kind of part: how many, how many NG and incomplete, and
    // the results the assembly could not use.
    void reportParts();

    // CCoreSession::Listener, in the host's thread.
    bool prepare(QString* error) override;
    void libraryLoaded(const QString& file) override;
    bool created(CCoreSession& session, const QStringList& warnings, QString* error) override;
    void display(CCameraTally& camera, const QImage& image) override;
    void result(const CCoreSession::Result& result) override;
    // The station's record, the results, lost records and parts go to the
    // results file.
    void record(const StationRecord& record) override;
    // A line of the results file; the first failure is told.
    void writeLine(const QByteArray& record);
    void commandOutcome(const QString& cameraKey, int state, bool ok) override;
    void stopped() override;

    const Options m_options;
    CStatusPrinter m_printer;
    CSignalWatcher m_signals;
    CResultWriter m_results;
    CSnapshotWriter m_snapshots;
    CStationRecorder m_recording; // a listener after this one; with --record it records
    std::unique_ptr<CLineStation> m_line; // with --mqtt; outlives the session's calls
    std::unique_ptr<CStationMetrics> m_metrics; // with --metrics; the same
    std::unique_ptr<CStationHistory> m_history; // unless --history none; the same
    std::unique_ptr<CPlcStation> m_plc;         // with --plc; the same
    CCoreSession m_session{m_printer};

    QTimer m_refreshTimer;
    QTimer m_endTimer;
    QTimer m_triggerTimer;
    int64_t m_resultCount = 0;
    int m_failedStatus = ExitSetup; // the exit status of a listener's refusal
    bool m_stopping = false;
    bool m_someNotRunning = false;
    QString m_stopReason;
};

#endif // CHOSTSESSION_H
