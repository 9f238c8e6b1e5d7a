#ifndef CBUILDRUN_H
#define CBUILDRUN_H

#include "CCoreSession.h"
#include "MessageRouter.h"
#include "ReplayResults.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>

// One algorithm build run on every image of a recording through the
// library, as a station runs it, so that its verdicts are the station's: a
// working directory of its own, made for the run, whose config/ has a
// virtual camera per recorded camera playing it in the "fast" timing (one
// worker per processor, as many images as they take), the record sized as
// the recording, and in config/algorithms.json the build for every camera,
// with the settings file given. The library takes an algorithm only by
// name, found where every plug-in is (plugins.md), never by path: so the
// build's file is linked into a folder of the run's own, under the name
// vxAlgorithm_ztreplay, and that folder is put in front of
// LD_LIBRARY_PATH, where the library's own search looks; the library loads
// and checks it as any algorithm.
//
// Each result is taken for its recorded image: the n-th image the library
// completed for a camera is the camera's n-th in the recording (the virtual
// camera sends a refused frame again, so none is lost), and keeps the
// number the station gave it when it was recorded.
//
// Host's thread only; once per process (the library's configuration is
// read once per process).
class CBuildRun : public CCoreSession::Listener, public MessageRouter::Sink
{
public:
    struct Options
    {
        QString recording; // absolute
        QString algorithm; // the build's file, absolute
        QString settings;  // absolute; empty: the algorithm's own
        QString library;   // libztCoreCtrl.so; empty: the usual places
        int stallSeconds = 30;
        bool verbose = false;
    };

    // What the run measured, from the library's stamps of each image.
    struct Timing
    {
        int64_t images = 0;
        double algorithmMs = 0; // per image: from a worker's taking it to its result
        double wallMs = 0;      // per image: the run's span in the workers over its images
    };

    CBuildRun();
    ~CBuildRun() override;

    // Runs the build; false, with the reason, when the recording, the
    // library or the algorithm cannot be used, a camera does not play, or
    // results stop coming before every image has one.
    bool run(const Options& options, QString* error);

    const ReplayResults& results() const { return m_results; }
    const Timing& timing() const { return m_timing; }

    // Each recorded camera's image numbers in the index's order, its first
    // image's size and format, and the verdicts recorded.
    struct Recording
    {
        QMap<QString, QList<int64_t>> numbers;
        QMap<QString, QList<int>> geometry; // width, height, format
        ReplayResults verdicts;
    };
    static bool readRecording(const QString& folder, Recording* recording, QString* error);
    // Writes bytes to path, replacing it: false, with the reason, when not all went.
    static bool writeFile(const QString& path, const QByteArray& bytes, QString* error);

    // MessageRouter::Sink: warnings and worse to standard error; any thread.
    void message(QtMsgType type, const char* category, const QString& text) override;
    bool writesStandardErrorOnly() const override { return true; }

    // CCoreSession::Listener.
    void result(const CCoreSession::Result& result) override;

private:
    bool writeWorkdir(const Options& options, QString* error);
    void checkProgress();

    Options m_options;
    Recording m_recording;
    QTemporaryDir m_workdir;
    CCoreSession m_session;
    QEventLoop m_loop;
    QTimer m_watch;
    QElapsedTimer m_sinceProgress;
    ReplayResults m_results;
    Timing m_timing;
    QHash<QString, QSet<int64_t>> m_done; // camera: tally numbers with a result
    int64_t m_expected = 0;
    int64_t m_withResult = 0;
    int64_t m_firstTakenUs = 0;
    int64_t m_lastPublishedUs = 0;
    double m_algorithmUsSum = 0;
    int64_t m_timed = 0;
    QString m_failure;
};

#endif // CBUILDRUN_H
