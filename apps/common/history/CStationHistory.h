#ifndef CSTATIONHISTORY_H
#define CSTATIONHISTORY_H

#include "CCoreSession.h"
#include "CHistoryWriter.h"

#include <QString>

#include <memory>

class QCommandLineParser;

// A host's history of everything its station says: every record the
// session emits (CCoreSession::Listener::record()) goes, as its exact
// bytes, to the history file through CHistoryWriter, which never makes the
// host's thread wait. On by default, in out/history.sqlite of the working
// directory; --history FILE elsewhere, --history none not at all.
//
// A listener of the host's session, added after the host's own. Host's
// thread only, but for writer(), whose add() and attachImage() any thread
// may call.
class CStationHistory : public CCoreSession::Listener
{
public:
    struct Options
    {
        bool enabled = true;
        QString file; // absolute
        HistoryRetention::Limits limits;
    };

    // --history, --history-keep, --history-max.
    static void addOptions(QCommandLineParser& parser);
    // false, with the reason in *error, for a value that does not read.
    // Without --history, the file is HistoryDatabase::DefaultFile of
    // --workdir (HostOptions).
    static bool fromParser(const QCommandLineParser& parser, Options& out, QString* error);

    explicit CStationHistory(const Options& options);
    ~CStationHistory() override;

    // CCoreSession::Listener. prepare() starts the writer; stopped() writes
    // what is queued and ends it.
    bool prepare(QString* error) override;
    void record(const StationRecord& record) override;
    void stopped() override;

    // There from the construction on, null with --history none: an archive
    // may tell it of its image files (attachImage) from any thread, before
    // the writer starts too.
    CHistoryWriter* writer() { return m_writer.get(); }
    // The writer's summary; empty when it never ran.
    QString summaryText() const;
    // For a status line: what is wrong now ("history FAILING", records
    // dropped); empty while all is well.
    QString statusText() const;

private:
    const Options m_options;
    std::unique_ptr<CHistoryWriter> m_writer;
    bool m_started = false; // prepare() ran
};

#endif // CSTATIONHISTORY_H
