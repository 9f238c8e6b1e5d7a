#ifndef HISTORYQUERY_H
#define HISTORYQUERY_H

#include "HistoryAnswer.h"
#include "HistoryShifts.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

class QCommandLineParser;
class QSqlDatabase;

// A question to the history, as `history` takes it on the command line, and
// its one translation into SQL that both the station's SQLite file and the
// line's PostgreSQL store answer (HistorySchema's tables):
//   the records themselves, oldest first, filtered by part, period, camera,
//   verdict, defect kind, record kind and station, at most limit of them;
//   or, with a yield period, how many results (or parts, --kind part) of the
//   filter were OK, NG or neither in each hour, shift or local day.
//
// A value; run() on the thread that owns the connection.
class HistoryQuery
{
public:
    enum Yield { NoYield, HourlyYield, ShiftYield, DailyYield };

    QString part;
    QString camera;
    QString verdict;
    QString defect;
    QString kind;    // empty: every kind; a yield counts "result" then
    QString station; // empty: every station
    qint64 sinceMs = -1; // -1: from the first record
    qint64 untilMs = -1; // -1: to the last record; exclusive
    Yield yield = NoYield;
    HistoryShifts shifts;
    int limit = 1000; // rows of records; a yield has a row per period
    HistoryAnswer::Format format = HistoryAnswer::Table;

    // --part, --since, --until, --camera, --verdict, --defect, --kind,
    // --station, --yield, --shifts, --limit, --csv, --json.
    static void addOptions(QCommandLineParser& parser);
    // false, with the reason in *error, for a value that does not read.
    // Times are taken against now (HistoryQuery::time).
    static bool fromParser(const QCommandLineParser& parser, HistoryQuery* query, QString* error,
                           const QDateTime& now = QDateTime::currentDateTime());
    // A moment as --since and --until take it: "2027-01-02T03:12:00" (local
    // time unless it ends in Z or an offset), "2027-01-02" (local midnight),
    // "03:12" (today), or a time ago: "90s", "30m", "8h", "2d". -1 when it
    // does not read.
    static qint64 time(const QString& text, const QDateTime& now);

    // The statement and its values, in order.
    QString sql() const;
    QVariantList values() const;

    // false, with the database's reason in *error.
    bool run(QSqlDatabase& database, HistoryAnswer* answer, QString* error) const;

    // A yield's quarter hours, in which the statement sums: periods are
    // folded from them (HistoryShifts).
    static constexpr qint64 QuarterMs = 15 * 60 * 1000;

private:
    QString where(QVariantList* values) const;
    bool runRecords(QSqlDatabase& database, HistoryAnswer* answer, QString* error) const;
    bool runYield(QSqlDatabase& database, HistoryAnswer* answer, QString* error) const;
};

#endif // HISTORYQUERY_H
