/*
 * Creates the history's tables and supplies the statements that fill them, each paired with a
 * function that binds its values. Placeholders are bound by position, so a statement and its bind
 * function must change together. create must have succeeded before the others are of use.
 * Inserting a record twice leaves the first row in place, linking a part fills in results already
 * stored, and attaching an image again replaces its path.
 */
#include "HistorySchema.h"

#include "HistoryRow.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The values of one row in the insert statement.
const int RowColumns = 11;

// A column left empty is NULL, typed, as PostgreSQL wants to know a
// parameter's type even when it has no value.
QVariant textOrNull(const QString& text)
{
    // A null QVariant that still carries the string type.
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

} // namespace

QStringList HistorySchema::statements()
{
    // The order matters: tables before their indexes, and history_meta before the row put into it.
    // Each statement does nothing when its work is already done, so the list can run at each
    // start. An existing schema row keeps its version, which create compares. The primary keys are
    // also the conflict targets of the inserts below. The partial indexes leave out rows without a
    // part or an image number.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS history_meta ("
                       "name TEXT PRIMARY KEY, value TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS history ("
                       "station TEXT NOT NULL, run TEXT NOT NULL, seq BIGINT NOT NULL, "
                       "time_ms BIGINT NOT NULL, kind TEXT NOT NULL, camera TEXT, part TEXT, "
                       "image_number BIGINT, verdict TEXT, defects TEXT, record TEXT NOT NULL, "
                       "PRIMARY KEY (station, run, seq))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS history_part ON history (part, time_ms) "
                       "WHERE part IS NOT NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS history_time ON history (time_ms, kind, camera, verdict)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS history_image ON history (run, camera, image_number) "
                       "WHERE image_number IS NOT NULL"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS history_images ("
                       "station TEXT NOT NULL, run TEXT NOT NULL, camera TEXT NOT NULL, "
                       "image_number BIGINT NOT NULL, path TEXT NOT NULL, "
                       "PRIMARY KEY (station, run, camera, image_number))"),
        QStringLiteral("INSERT INTO history_meta (name, value) VALUES ('schema', '%1') "
                       "ON CONFLICT (name) DO NOTHING")
            .arg(Version),
    };
}

bool HistorySchema::create(QSqlDatabase& database, QString* error)
{
    QSqlQuery query(database);
    for (const QString& statement : statements()) {
        if (!query.exec(statement)) {
            *error = query.lastError().text();
            return false;
        }
    }
    // Read back rather than assumed, since tables made earlier may carry another version than the
    // one just offered.
    if (!query.exec(QStringLiteral("SELECT value FROM history_meta WHERE name = 'schema'")) || !query.next()) {
        *error = query.lastError().text();
        return false;
    }
    // Only a newer version is refused; the same or an older one passes.
    const int version = query.value(0).toInt();
    if (version > Version) {
        *error = QStringLiteral("its tables are of version %1, this program knows version %2 and older")
                     .arg(version)
                     .arg(Version);
        return false;
    }
    return true;
}

QString HistorySchema::insertStatement()
{
    // A single row is a batch of one, so both forms share one column list.
    return insertStatement(1);
}

void HistorySchema::bindRow(QSqlQuery& query, const HistoryRow& row)
{
    bindRow(query, row, 0);
}

QString HistorySchema::insertStatement(int rows)
{
    // One placeholder per column, as many as RowColumns. rows must be 1 or more, as VALUES needs a
    // group, and 11 times rows must stay within the database's limit on parameters.
    QString values = QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    QString all;
    all.reserve(values.size() * rows + 2 * rows);
    for (int i = 0; i < rows; ++i)
        all += (i ? QStringLiteral(", ") : QString()) + values;
    // A record that arrives again is skipped without an error, so a part linked to the stored row
    // since then is not lost.
    return QStringLiteral("INSERT INTO history (station, run, seq, time_ms, kind, camera, part, image_number, "
                          "verdict, defects, record) VALUES ")
           + all + QStringLiteral(" ON CONFLICT (station, run, seq) DO NOTHING");
}

void HistorySchema::bindRow(QSqlQuery& query, const HistoryRow& row, int index)
{
    // Positions run on across the groups: index 2 takes 22 to 32. The offsets below follow the
    // column list of the insert.
    const int first = index * RowColumns;
    query.bindValue(first + 0, row.station);
    query.bindValue(first + 1, row.run);
    query.bindValue(first + 2, row.seq);
    query.bindValue(first + 3, row.timeMs);
    query.bindValue(first + 4, row.kind);
    query.bindValue(first + 5, textOrNull(row.camera));
    query.bindValue(first + 6, textOrNull(row.part));
    // The -1 of a record without an image becomes NULL, which keeps the row out of the
    // history_image index and tells HistoryRetention that there is no image row to delete.
    query.bindValue(first + 7, row.imageNumber < 0 ? QVariant(QVariant::LongLong) : QVariant(row.imageNumber));
    query.bindValue(first + 8, textOrNull(row.verdict));
    query.bindValue(first + 9, textOrNull(row.defectsColumn()));
    query.bindValue(first + 10, QString::fromUtf8(row.record));
}

QString HistorySchema::linkPartStatement()
{
    // Gives one camera's result the id of its part; a part with several cameras needs one
    // execution for each entry of partImages. Results that already have a part keep it. The result
    // must be stored first: one inserted afterwards is not touched by an earlier update.
    return QStringLiteral("UPDATE history SET part = ? WHERE run = ? AND camera = ? AND image_number = ? "
                          "AND station = ? AND kind = 'result' AND part IS NULL");
}

void HistorySchema::bindLinkPart(QSqlQuery& query, const HistoryRow& part, const QString& camera, qint64 imageNumber)
{
    // Part id, run and station come from the part's record, so only results of that same run and
    // station can match. Station is bound last, as the statement has it.
    query.bindValue(0, part.part);
    query.bindValue(1, part.run);
    query.bindValue(2, camera);
    query.bindValue(3, imageNumber);
    query.bindValue(4, part.station);
}

QString HistorySchema::attachStatement()
{
    // excluded is the row that could not be inserted, so the newer path wins and each image keeps
    // a single row.
    return QStringLiteral("INSERT INTO history_images (station, run, camera, image_number, path) "
                          "VALUES (?, ?, ?, ?, ?) "
                          "ON CONFLICT (station, run, camera, image_number) DO UPDATE SET path = excluded.path");
}

void HistorySchema::bindAttach(QSqlQuery& query, const QString& station, const QString& run, const QString& camera,
                               qint64 imageNumber, const QString& path)
{
    // The first four values are the key by which HistoryRetention deletes this row along with its
    // record, so they must equal those stored in history.
    query.bindValue(0, station);
    query.bindValue(1, run);
    query.bindValue(2, camera);
    query.bindValue(3, imageNumber);
    query.bindValue(4, path);
}
