/*
 * Opens, prepares and closes named Qt SQL connections to the history file. open() checks the
 * driver and the path, adds the connection, then has prepare() set it up for writing or check the
 * tables for reading; any failure goes through one lambda that builds the message and removes the
 * connection again. Qt keeps connections by name, and one may be removed only when no QSqlDatabase
 * or QSqlQuery on it is left, which is why the code uses inner scopes.
 */
#include "HistoryDatabase.h"

#include "HistorySchema.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

bool pragma(QSqlDatabase& database, const QString& statement, QString* error)
{
    QSqlQuery query(database);
    if (!query.exec(statement)) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

qint64 pragmaValue(QSqlDatabase& database, const char* name)
{
    QSqlQuery query(database);
    if (!query.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name))) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

} // namespace

namespace {

// The connection's settings, and the tables made or checked; the reason
// when something fails.
QString prepare(QSqlDatabase& made, HistoryDatabase::Mode mode)
{
    QString reason;
    if (mode == HistoryDatabase::Write) {
        if (!pragma(made, QStringLiteral("PRAGMA journal_mode=WAL"), &reason)
            || !pragma(made, QStringLiteral("PRAGMA synchronous=NORMAL"), &reason)
            // the write-ahead log back to this size after each checkpoint
            || !pragma(made, QStringLiteral("PRAGMA journal_size_limit=67108864"), &reason)
            || !HistorySchema::create(made, &reason))
            return reason;
        return QString();
    }
    QSqlQuery query(made);
    // A SQLite file without this table or row is some other database and is refused.
    if (!query.exec(QStringLiteral("SELECT value FROM history_meta WHERE name = 'schema'")) || !query.next())
        return QStringLiteral("no history in it (%1)").arg(query.lastError().text());
    // Tables newer than this program are refused, as it cannot know their layout; older ones are
    // accepted.
    if (query.value(0).toInt() > HistorySchema::Version)
        return QStringLiteral("its tables are of version %1, this program knows version %2 and older")
            .arg(query.value(0).toInt())
            .arg(HistorySchema::Version);
    return QString();
}

} // namespace

bool HistoryDatabase::open(const QString& name, const QString& file, Mode mode, QSqlDatabase* database,
                           QString* error)
{
    auto failed = [&](const QString& reason) {
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), reason);
        close(name);
        return false;
    };
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return failed(QStringLiteral("Qt's SQLite driver is not installed (libqt5sql5-sqlite)"));
    const QFileInfo info(file);
    if (mode == Read && !info.exists())
        return failed(QStringLiteral("no such file"));
    if (info.exists() && !info.isFile())
        return failed(QStringLiteral("not a regular file"));
    if (mode == Write && !QDir().mkpath(info.absolutePath()))
        return failed(QStringLiteral("cannot make its folder %1").arg(QDir::toNativeSeparators(info.absolutePath())));
    QString reason;
    {
        // The scope ends this handle before failed() removes the connection. On success the
        // caller's copy keeps it in use, and must be gone before close() is called.
        QSqlDatabase made = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        made.setDatabaseName(file);
        // A reader waits a moment for the writer's checkpoint rather than failing.
        made.setConnectOptions(mode == Read ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000")
                                            : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        reason = made.open() ? prepare(made, mode) : made.lastError().text();
        if (reason.isEmpty()) {
            *database = made;
            return true;
        }
    }
    return failed(reason);
}

void HistoryDatabase::close(const QString& name)
{
    {
        // The false keeps Qt from opening the connection just to close it. A name that was never
        // added gives an invalid handle, and removing it does nothing.
        QSqlDatabase database = QSqlDatabase::database(name, false);
        if (database.isOpen())
            database.close();
    }
    QSqlDatabase::removeDatabase(name);
}

qint64 HistoryDatabase::usedBytes(QSqlDatabase& database)
{
    const qint64 pages = pragmaValue(database, "page_count");
    const qint64 free = pragmaValue(database, "freelist_count");
    const qint64 size = pragmaValue(database, "page_size");
    if (pages < 0 || free < 0 || size < 0)
        return -1;
    // For example 1000 pages, 200 of them free, of 4096 bytes: 800 * 4096 = 3276800 bytes.
    return (pages - free) * size;
}
