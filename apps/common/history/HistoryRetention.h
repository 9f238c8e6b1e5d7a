#ifndef HISTORYRETENTION_H
#define HISTORYRETENTION_H

#include <QSqlDatabase>
#include <QString>

// What the station's history keeps: records no older than an age, and no
// more than a size of the file's pages (HistoryDatabase::usedBytes). The
// oldest records go first, so the oldest runs go first, a run that has been
// going for longer than the age losing its oldest records; each record's
// attached image row goes with it (the archive removes its files itself).
//
// Functions only; the writer's thread, which owns the connection.
namespace HistoryRetention {

struct Limits
{
    qint64 keepMs = 30 * qint64(86400000); // 0: any age
    qint64 maxBytes = qint64(2) << 30;     // 0: any size
};

struct Deleted
{
    qint64 rows = 0;
    qint64 runs = 0; // runs whose last record went
};

// "30d", "12h", "90m", "none"; false, with the reason in *error.
bool parseAge(const QString& text, qint64* ms, QString* error);
// "2GB", "500MB", "64KB", "1000000" (bytes), "none"; 1 GB is 2^30 bytes.
bool parseSize(const QString& text, qint64* bytes, QString* error);

// Records older than nowMs less the age; false, with the reason in *error.
bool applyAge(QSqlDatabase& database, const Limits& limits, qint64 nowMs, Deleted* deleted, QString* error);
// The oldest records while the pages hold more than the size; down to 9/10
// of it, so that the next records do not start it again at once.
bool applySize(QSqlDatabase& database, const Limits& limits, Deleted* deleted, QString* error);

} // namespace HistoryRetention

#endif // HISTORYRETENTION_H
