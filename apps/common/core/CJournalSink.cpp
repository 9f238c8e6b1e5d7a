/*
 * Sends a log line as one journal entry: message() takes its fields from fields(), points an iovec
 * at each and, if the next sink would only double the line, stops there. Whether standard error is
 * the journal is tested once, in the constructor, so the answer holds for the sink's life. Built
 * without ZT_WITH_SYSTEMD, the sink just passes lines on.
 */
#include "CJournalSink.h"

#include "CCameraWarnings.h"

#ifdef ZT_WITH_SYSTEMD
#include <systemd/sd-journal.h>
#endif

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

namespace {

int priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return 7;
    case QtInfoMsg: return 6;
    case QtWarningMsg: return 4;
    case QtCriticalMsg: return 3;
    case QtFatalMsg: return 2;
    }
    return 6;
}

} // namespace

CJournalSink::CJournalSink(MessageRouter::Sink& next, const CCameraWarnings& cameras)
    : m_next(next)
    , m_cameras(cameras)
    , m_journal(stderrIsJournal())
{
}

void CJournalSink::message(QtMsgType type, const char* category, const QString& text)
{
#ifdef ZT_WITH_SYSTEMD
    if (m_journal) {
        // The iovecs below point into these byte arrays, not at copies, so the list has to live
        // until sd_journal_sendv() returns.
        const QByteArrayList all = fields(type, category, text, m_cameras.camerasNamedBy(category, text));
        std::vector<iovec> vector;
        vector.reserve(size_t(all.size()));
        for (const QByteArray& field : all)
            vector.push_back(iovec{const_cast<char*>(field.constData()), size_t(field.size())});
        // A failed send returns a negative errno and falls through to the next sink. So does a
        // successful one when the next sink writes elsewhere too.
        if (sd_journal_sendv(vector.data(), int(vector.size())) >= 0 && m_next.writesStandardErrorOnly())
            return;
    }
#endif
    m_next.message(type, category, text);
}

QByteArrayList CJournalSink::fields(QtMsgType type, const char* category, const QString& text,
                                    const QStringList& cameras)
{
    QByteArrayList all{"MESSAGE=" + text.toUtf8(), "PRIORITY=" + QByteArray::number(priorityOf(type)),
                       QByteArray("ZT_CATEGORY=") + category};
    for (const QString& camera : cameras)
        all.append("ZT_CAMERA=" + camera.toUtf8());
    return all;
}

bool CJournalSink::stderrIsJournal()
{
#ifdef ZT_WITH_SYSTEMD
    // "<device>:<inode>" of the stream systemd connected, which a program
    // started from the service inherits in its environment but not its
    // standard error
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat info;
    if (stream.isEmpty() || fstat(STDERR_FILENO, &info) != 0)
        return false;
    // Compared as decimal text: device 8 and inode 1234 must read "8:1234".
    return stream == QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
#else
    return false;
#endif
}
