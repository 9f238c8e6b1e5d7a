#ifndef HISTORYANSWER_H
#define HISTORYANSWER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// What a history query found, as rows of named columns, and the three ways
// a program prints it: a table for a terminal (local times, the columns a
// reader looks at), CSV (RFC 4180) and JSON (an array of objects; times in
// UTC as the records have them, each record's own JSON under "record").
//
// A cell is a QVariant: a QDateTime is a time, a QByteArray a record's JSON,
// a null QVariant an empty cell. A value; any thread.
class HistoryAnswer
{
public:
    enum Format { Table, Csv, Json };

    struct Column
    {
        QString name;
        bool inTable = true; // shown in the table; CSV and JSON show every column
    };

    QList<Column> columns;
    QList<QVariantList> rows;
    bool more = false; // the query's limit left rows out

    QByteArray format(Format format) const;

private:
    QByteArray table() const;
    QByteArray csv() const;
    QByteArray json() const;
};

#endif // HISTORYANSWER_H
