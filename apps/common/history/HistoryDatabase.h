#ifndef HISTORYDATABASE_H
#define HISTORYDATABASE_H

#include <QSqlDatabase>
#include <QString>

// The station's history file: a SQLite database (Qt SQL's QSQLITE) in WAL
// mode, so that a query of `zthost history` reads while the station writes,
// with synchronous=NORMAL: a commit costs no flush of the disk; a crash of
// the program loses nothing committed, a power cut at most the last commits.
//
// Functions only. A connection belongs to the thread that opened it; close
// it there (close()) before that thread ends.
namespace HistoryDatabase {

// Where a station keeps its history, below its working directory.
constexpr const char* DefaultFile = "out/history.sqlite";

enum Mode {
    Write, // made with its folder and tables when missing
    Read,  // must be there; opened read-only
};

// The connection named name on file; false, with "FILE: reason" in *error.
bool open(const QString& name, const QString& file, Mode mode, QSqlDatabase* database, QString* error);
// Closes and removes the connection named name.
void close(const QString& name);

// The bytes the database's pages hold now (page_count less freelist_count,
// times page_size): what retention bounds. The file itself keeps its
// largest size, its free pages taken again by the next records. -1 on error.
qint64 usedBytes(QSqlDatabase& database);

} // namespace HistoryDatabase

#endif // HISTORYDATABASE_H
