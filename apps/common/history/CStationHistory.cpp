/*
 * Ties the history writer to a host's session. The command line is read into Options, the
 * constructor makes a writer from them unless the history is switched off, and the session's
 * callbacks then drive it: prepare() starts it, record() queues each record's JSON bytes,
 * stopped() has it write the rest and end. With the history off m_writer stays null, so the
 * methods that use it test it, or m_started, first. The two text methods turn the writer's counts
 * into words for the host.
 */
#include "CStationHistory.h"

#include "HistoryDatabase.h"
#include "HostOptions.h"
#include "StationRecord.h"

#include <QCommandLineParser>
#include <QDir>

void CStationHistory::addOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("history"),
         QStringLiteral("Keep every record in the SQLite file FILE (default: out/history.sqlite of the working "
                        "directory); none: keep no history."),
         QStringLiteral("FILE")},
        {QStringLiteral("history-keep"),
         QStringLiteral("Delete the history's records older than AGE, the oldest first: 90m, 12h, 30d or none "
                        "(default 30d)."),
         QStringLiteral("AGE")},
        {QStringLiteral("history-max"),
         QStringLiteral("Delete the history's oldest records while it holds more than SIZE: 500MB, 2GB or none "
                        "(default 2GB)."),
         QStringLiteral("SIZE")},
    });
}

// Reads into a local Options and copies it to out at the end, so a refused value leaves out as it
// was. A limit whose option is not given keeps the default of HistoryRetention::Limits.
bool CStationHistory::fromParser(const QCommandLineParser& parser, Options& out, QString* error)
{
    Options options;
    const QString file = parser.value(QStringLiteral("history"));
    options.enabled = file != QLatin1String("none");
    // An empty value, given or not, means the default file below the working directory; any other
    // is made absolute.
    if (options.enabled)
        options.file = file.isEmpty() ? QDir(HostOptions::workdir(parser)).filePath(QString::fromLatin1(HistoryDatabase::DefaultFile))
                                      : HostOptions::absolute(file);
    if (parser.isSet(QStringLiteral("history-keep"))
        && !HistoryRetention::parseAge(parser.value(QStringLiteral("history-keep")), &options.limits.keepMs, error)) {
        *error = QStringLiteral("--history-keep: ") + *error;
        return false;
    }
    if (parser.isSet(QStringLiteral("history-max"))
        && !HistoryRetention::parseSize(parser.value(QStringLiteral("history-max")), &options.limits.maxBytes, error)) {
        *error = QStringLiteral("--history-max: ") + *error;
        return false;
    }
    out = options;
    return true;
}

CStationHistory::CStationHistory(const Options& options)
    : m_options(options)
{
    if (!m_options.enabled)
        return;
    CHistoryWriter::Settings settings;
    settings.file = m_options.file;
    settings.limits = m_options.limits;
    m_writer = std::make_unique<CHistoryWriter>(settings);
}

CStationHistory::~CStationHistory() = default;

bool CStationHistory::prepare(QString* /*error*/)
{
    // A file that cannot be written is the writer's to warn of and try
    // again: the station runs all the same.
    if (m_writer)
        m_writer->start();
    // Stays true after stopped(), so that the summary can still be asked for once the writer has
    // ended.
    m_started = m_writer != nullptr;
    return true;
}

void CStationHistory::record(const StationRecord& record)
{
    if (m_writer)
        m_writer->add(record.json());
}

void CStationHistory::stopped()
{
    if (m_writer)
        m_writer->stop();
}

QString CStationHistory::summaryText() const
{
    return m_started ? m_writer->summaryText() : QString();
}

// Both parts can appear together, as in "history NOT WRITING, history 12 dropped". The first goes
// when the file is written again; the dropped count runs since the start, so the second stays.
QString CStationHistory::statusText() const
{
    if (!m_started)
        return QString();
    const CHistoryWriter::Counts counts = m_writer->counts();
    QStringList parts;
    if (counts.failing)
        parts.append(QStringLiteral("history NOT WRITING"));
    if (counts.dropped)
        parts.append(QStringLiteral("history %1 dropped").arg(counts.dropped));
    return parts.join(QStringLiteral(", "));
}
