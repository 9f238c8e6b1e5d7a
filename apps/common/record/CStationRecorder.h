#ifndef CSTATIONRECORDER_H
#define CSTATIONRECORDER_H

#include "CCoreSession.h"
#include "CImageArchive.h"
#include "CImageTap.h"
#include "CRecorder.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCommandLineParser;

// A host's recording, as zthost and ztviewer take it: the options
// (--record DIR, --record-cameras, --record-ng-only, --record-max; --archive
// and its options), the image tap (CImageTap) and its sinks: the recorder
// (CRecorder) and the archive of NG images (CImageArchive). A listener
// of the session, added after the host's own: with --record the recording
// opens in prepare() (a folder that cannot be written stops the start) and
// closes in stopped(), after the last results. A host may also begin one
// later (ztviewer's record buttons, startRecording()). Other sinks of the
// raw images (the NG archive) join the same tap.
//
// Host's thread only.
class CStationRecorder : public CCoreSession::Listener, private CImageTap::Sink
{
public:
    struct Options
    {
        CRecorder::Options recorder; // folder empty: no recording at the start
        CImageArchive::Options archive; // folder empty: no archive
    };

    static void addOptions(QCommandLineParser& parser);
    // false, with the reason, for a value that does not read.
    static bool fromParser(const QCommandLineParser& parser, Options& out, QString* error);

    explicit CStationRecorder(const Options& options);
    ~CStationRecorder() override;

    CImageTap& tap() { return m_tap; }
    // How the archive tells the history of each file it saved: the
    // station's name and run (the session's), the camera, its image number
    // and the file. Set before the session starts; called from the
    // archive's thread (CHistoryWriter::attachImage takes any thread).
    using HistoryAttach = std::function<void(const QString& station, const QString& run, const QString& camera,
                                             int64_t number, const QString& path)>;
    void setHistoryAttach(HistoryAttach attach) { m_historyAttach = std::move(attach); }
    CImageArchive& archive() { return m_archive; }
    // The recording going on (or ended early, until stopped()); null when none.
    CRecorder* recorder() { return m_recorder.get(); }
    const Options& options() const { return m_options; }

    // Begins a recording into folder (absolute) with the options' other
    // settings, the cameras' buttons as --record-cameras set them; false,
    // with the reason, when one is going on or the folder cannot be written.
    bool startRecording(const QString& folder, QString* error);
    // Ends the recording going on (its index closed); its summary.
    QStringList stopRecording();

    // Why the recording ended early, once, for the host's warning; empty otherwise.
    QString takeEnd();
    // For the host's status line; empty when not recording.
    QString statusText() const;
    // The recording's lines for the end of the run; empty when there was none.
    QStringList summary() const { return m_summary; }

    bool prepare(QString* error) override;
    bool created(CCoreSession& session, const QStringList& warnings, QString* error) override;
    void display(CCameraTally& camera, const QImage& image) override;
    void result(const CCoreSession::Result& result) override;
    void stopped() override;

private:
    // The tap's sink: the recording going on, which changes from one to the next.
    bool wants(const QString& camera) const override;
    void tapped(const CImageTap::Image& image) override;
    void missed(const QString& camera, int64_t number, const QString& reason) override;

    Options m_options;
    CImageTap m_tap;
    CImageArchive m_archive;
    HistoryAttach m_historyAttach;
    // the session's run, from created() on; the archive's thread reads
    // them for images queued after that
    QString m_station;
    QString m_run;
    std::unique_ptr<CRecorder> m_recorder;
    QStringList m_summary;
};

#endif // CSTATIONRECORDER_H
