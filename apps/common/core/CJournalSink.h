#ifndef CJOURNALSINK_H
#define CJOURNALSINK_H

#include "MessageRouter.h"

#include <QByteArrayList>
#include <QStringList>

class CCameraWarnings;

// Between the last warning about each camera and the host's sink: under
// systemd's journal (JOURNAL_STREAM naming this process's standard error,
// as systemd documents it), each line goes to the journal itself, through
// its native protocol (sd_journal_send), with PRIORITY from its level, its
// category as ZT_CATEGORY and each camera it names as ZT_CAMERA, and on to
// the host's sink unless that one only writes standard error (it would put
// the same line in the journal again, without its fields). The "<3>" prefixes journald reads on a
// service's standard error would carry the level alone, no camera. Outside
// the journal, and when the journal refuses a line, everything goes on to
// the host's sink as before.
//
// Thread-safe, as a sink must be: lines come from any thread.
class CJournalSink : public MessageRouter::Sink
{
public:
    // next and cameras stay the caller's and outlive this sink. cameras
    // tells which cameras a line names.
    CJournalSink(MessageRouter::Sink& next, const CCameraWarnings& cameras);

    void message(QtMsgType type, const char* category, const QString& text) override;

    // The journal fields of a line naming those cameras: MESSAGE, PRIORITY
    // (syslog's levels: debug 7, info 6, warning 4, critical 3, fatal 2),
    // ZT_CATEGORY, then one ZT_CAMERA for each camera.
    static QByteArrayList fields(QtMsgType type, const char* category, const QString& text,
                                 const QStringList& cameras);
    // Whether standard error is the journal's stream.
    static bool stderrIsJournal();

private:
    MessageRouter::Sink& m_next;
    const CCameraWarnings& m_cameras;
    const bool m_journal;
};

#endif // CJOURNALSINK_H
