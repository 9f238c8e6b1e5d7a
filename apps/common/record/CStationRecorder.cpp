/*
 * Turns the recording and archive options of the command line into a running recorder and archive,
 * both fed by one image tap. The session's listener calls arrive here and go on to m_tap, of which
 * this object is also a sink: wants(), tapped() and missed() forward to whichever CRecorder
 * m_recorder holds at the moment. Recordings come and go under that pointer, while the tap and the
 * archive live as long as the object. prepare() opens the outputs asked for, created() notes the
 * station and run, and stopped() closes both and completes m_summary.
 */
#include "CStationRecorder.h"

#include "HostOptions.h"

#include <QCommandLineParser>

void CStationRecorder::addOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("record"),
         QStringLiteral("Record every image of the cameras losslessly into the new folder DIR, with its frame "
                        "metadata and verdict (docs/recording.md)."),
         QStringLiteral("DIR")},
        {QStringLiteral("record-cameras"), QStringLiteral("Record only these cameras (keys, comma-separated)."),
         QStringLiteral("KEYS")},
        {QStringLiteral("record-ng-only"), QStringLiteral("Record only the images whose verdict is NG.")},
        {QStringLiteral("record-max"),
         QStringLiteral("End the recording cleanly once its files hold SIZE (such as 50GB or 500MiB)."),
         QStringLiteral("SIZE")},
    });
    CImageArchive::addOptions(parser);
}

bool CStationRecorder::fromParser(const QCommandLineParser& parser, Options& out, QString* error)
{
    out.recorder.folder = HostOptions::absolute(parser.value(QStringLiteral("record")));
    const QString cameras = parser.value(QStringLiteral("record-cameras"));
    // Without the option the value is empty and so is the list. "a,,b" gives a and b, and the
    // trimming below lets "a, b" give the same.
    out.recorder.cameras = cameras.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& key : out.recorder.cameras)
        key = key.trimmed();
    out.recorder.ngOnly = parser.isSet(QStringLiteral("record-ng-only"));
    if (!CImageArchive::fromParser(parser, HostOptions::workdir(parser), out.archive, error))
        return false;
    if (parser.isSet(QStringLiteral("record-max"))) {
        const QString text = parser.value(QStringLiteral("record-max"));
        if (!CRecorder::parseBytes(text, &out.recorder.maxBytes)) {
            *error = QStringLiteral("--record-max wants a size such as 50GB or 500MiB, not \"%1\"").arg(text);
            return false;
        }
    }
    return true;
}

CStationRecorder::CStationRecorder(const Options& options)
    : m_options(options)
{
    // The recorder joins the tap through this object, because m_recorder is replaced from one
    // recording to the next and the sinks are added only once.
    m_tap.addSink(this);
    m_tap.addSink(&m_archive);
}

CStationRecorder::~CStationRecorder()
{
    // For a host that never got as far as stopped(); after it m_recorder is null and this does
    // nothing.
    stopRecording();
}

bool CStationRecorder::wants(const QString& camera) const
{
    // False between recordings. tapped() and missed() use m_recorder without a check, so they may
    // be called only while wants() holds.
    return m_recorder && m_recorder->wants(camera);
}

void CStationRecorder::tapped(const CImageTap::Image& image)
{
    m_recorder->tapped(image);
}

void CStationRecorder::missed(const QString& camera, int64_t number, const QString& reason)
{
    m_recorder->missed(camera, number, reason);
}

bool CStationRecorder::startRecording(const QString& folder, QString* error)
{
    // A recorder that ended early is still held, but it no longer records and so does not block a
    // new start.
    if (m_recorder && m_recorder->isRecording()) {
        *error = QStringLiteral("a recording into %1 is going on").arg(m_recorder->options().folder);
        return false;
    }
    CRecorder::Options options = m_options.recorder;
    options.folder = folder;
    // Started before it goes into m_recorder, so that a failed start leaves the member as it was.
    auto recorder = std::make_unique<CRecorder>();
    if (!recorder->start(options, error))
        return false;
    if (!m_recorder)
        m_summary.clear();
    m_recorder = std::move(recorder);
    return true;
}

QStringList CStationRecorder::stopRecording()
{
    if (!m_recorder)
        return QStringList();
    m_recorder->finish();
    // The summary is read after finish() and before the recorder goes; the caller gets its lines
    // and m_summary keeps them for the end of the run.
    const QStringList lines = m_recorder->summary();
    m_summary += lines;
    m_recorder.reset();
    return lines;
}

QString CStationRecorder::takeEnd()
{
    return m_recorder ? m_recorder->takeEnd() : QString();
}

QString CStationRecorder::statusText() const
{
    return m_recorder && m_recorder->isRecording() ? m_recorder->statusText() : QString();
}

bool CStationRecorder::prepare(QString* error)
{
    CImageArchive::Attach attach;
    if (m_historyAttach) {
        // The lambda reads m_station and m_run when a file is saved, not now: prepare() runs
        // before created() has filled them.
        attach = [this](const QString& camera, int64_t number, const QString& path) {
            m_historyAttach(m_station, m_run, camera, number, path);
        };
    }
    if (!m_options.archive.folder.isEmpty() && !m_archive.start(m_options.archive, attach, error))
        return false;
    if (m_options.recorder.folder.isEmpty())
        return true;
    return startRecording(m_options.recorder.folder, error);
}

bool CStationRecorder::created(CCoreSession& session, const QStringList& warnings, QString* error)
{
    m_station = session.run().station;
    m_run = session.run().id;
    // The session's cameras can be looked up only from here on, so a mistyped key stops the start
    // here rather than in fromParser().
    for (const QString& key : m_options.recorder.cameras) {
        if (!session.tallies().byKey(key)) {
            *error = QStringLiteral("--record-cameras names the camera \"%1\", which is not configured").arg(key);
            return false;
        }
    }
    return m_tap.created(session, warnings, error);
}

void CStationRecorder::display(CCameraTally& camera, const QImage& image)
{
    m_tap.display(camera, image);
}

void CStationRecorder::result(const CCoreSession::Result& result)
{
    m_tap.result(result);
}

void CStationRecorder::stopped()
{
    // The recorder's lines enter m_summary first, the archive's after them.
    stopRecording();
    m_archive.finish();
    const QString archive = m_archive.summaryText();
    if (!archive.isEmpty())
        m_summary << archive;
}
