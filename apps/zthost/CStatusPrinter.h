#ifndef CSTATUSPRINTER_H
#define CSTATUSPRINTER_H

#include "MessageRouter.h"
#include "ztMutex.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>

class CCameraTally;

// zthost's output. On a terminal it keeps a live block, a line per camera,
// redrawn in place a few times a second; anywhere else (a pipe, a file, a
// dumb terminal) it prints one line a second. Events (zthost's own news, on
// stdout) and messages (the log, on stderr) go above the live block, never
// into it.
//
// Host's thread only, but for message(), which any thread may call.
class CStatusPrinter : public MessageRouter::Sink
{
public:
    CStatusPrinter();
    CStatusPrinter(const CStatusPrinter&) = delete;
    CStatusPrinter& operator=(const CStatusPrinter&) = delete;

    int refreshMs() const { return m_live ? 250 : 1000; }

    void event(const QString& line);
    void message(const QString& line);
    // The log, through MessageRouter.
    void message(QtMsgType type, const char* category, const QString& text) override;
    bool writesStandardErrorOnly() const override { return true; }
    // extra: one more status, such as the line's; empty for none.
    void refresh(double seconds, const QList<CCameraTally*>& cameras, const QString& extra = QString());
    // Ends the live block. refusedElsewhere: refusals that no camera's row
    // holds; the total counts them.
    void summary(double seconds, const QString& why, const QList<CCameraTally*>& cameras,
                 int64_t refusedElsewhere);

private:
    void lineAbove(FILE* stream, const QString& line);
    void eraseLocked() ZT_REQUIRES(m_mutex);
    void writeLocked(FILE* stream, const QByteArray& text) ZT_REQUIRES(m_mutex);

    const bool m_live;
    // the mutex protects the two fields below and the order of what reaches the terminal
    ztMutex m_mutex;
    QByteArray m_block ZT_GUARDED_BY(m_mutex); // the live block as last drawn
    int m_blockLines ZT_GUARDED_BY(m_mutex) = 0;
};

#endif // CSTATUSPRINTER_H
