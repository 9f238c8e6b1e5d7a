#ifndef HISTORYSCHEMA_H
#define HISTORYSCHEMA_H

#include <QString>
#include <QStringList>

class HistoryRow;
class QSqlDatabase;
class QSqlQuery;

// The history's tables, written once for the station's SQLite file and the
// line's PostgreSQL store (Qt SQL's QSQLITE and QPSQL drivers take the same
// text):
//   history         one row per record (HistoryRow), unique by station, run
//                   and seq, so that a record stored twice (a redelivery, a
//                   restart that sends again) is kept once;
//   history_images  the image file an archive saved for a stored record,
//                   by station, run, camera and image number; a table of its
//                   own, so an image may be told before or after its record;
//   history_meta    "schema": the version of these tables.
// Indexes: history_part (part, time_ms), only rows with a part, for a part's
// lookup; history_time (time_ms, kind, camera, verdict), which answers a
// period's yield from the index alone and serves every --since/--until;
// history_image (run, camera, image_number), only rows with an image, by
// which a part's record finds its results.
//
// Functions only; the thread that owns the connection.
namespace HistorySchema {

// The version of the tables; a file of a later one is refused.
constexpr int Version = 1;

// Makes what is missing; false, with the reason in *error, when a statement
// fails or the file's tables are of a later version.
bool create(QSqlDatabase& database, QString* error);
// Every statement create() runs, in order.
QStringList statements();

// One row; a row already there (same station, run, seq) is left as it is.
QString insertStatement();
void bindRow(QSqlQuery& query, const HistoryRow& row);
// rows rows in one statement, each as above: the line's store writes its
// batches so, a round trip and a statement for many rows. The row at index
// (0 to rows - 1) of the statement is bound by bindRow(query, row, index).
QString insertStatement(int rows);
void bindRow(QSqlQuery& query, const HistoryRow& row, int index);

// The results that went into a part (row, kind "part": its partImages)
// take its id in their part column, so that a part's lookup finds them;
// bindLinkPart once for each of its cameras.
QString linkPartStatement();
void bindLinkPart(QSqlQuery& query, const HistoryRow& part, const QString& camera, qint64 imageNumber);

// The image file of the record of camera's image number in the run;
// replaces the one told before for it.
QString attachStatement();
void bindAttach(QSqlQuery& query, const QString& station, const QString& run, const QString& camera,
                qint64 imageNumber, const QString& path);

} // namespace HistorySchema

#endif // HISTORYSCHEMA_H
