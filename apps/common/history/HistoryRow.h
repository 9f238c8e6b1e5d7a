#ifndef HISTORYROW_H
#define HISTORYROW_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One record of the station as the history stores it: the members of the
// record's envelope that the queries look at, each in a column of its own,
// and the record's whole JSON kept as it came, so that what a query hands
// back is exactly what the results file and the broker carried.
//
// Made from the record's bytes alone (fromRecord), as the line's store only
// gets bytes from the broker: the station and the line store the same row.
// A value; any thread.
class HistoryRow
{
public:
    QString station;
    QString run;
    qint64 seq = 0;
    qint64 timeMs = 0;    // "time", milliseconds since 1970 UTC
    QString kind;         // "result", "part", "lost", "state", ...
    QString camera;       // empty when the record has none
    QString part;         // the part's id; empty when none
    qint64 imageNumber = -1; // "image"."number"; -1 when none
    QString verdict;      // "OK", "NG", "incomplete", "error"; empty when none
    QStringList defects;  // the distinct kinds of the record's defects, sorted
    // A part's cameras with the numbers of their images ("cameras": {key:
    // {"number": n}}), by which the history finds the part's results.
    QList<QPair<QString, qint64>> partImages;
    QByteArray record;    // the whole JSON object, as it came

    // false, with the reason in *error, for bytes that are no JSON object or
    // lack a member every record has ("station", "run", "seq", "time",
    // "kind"); *row is then left as it was.
    static bool fromRecord(const QByteArray& json, HistoryRow* row, QString* error);

    // The defect kinds as the "defects" column holds them: each between
    // commas (",bright,dark,"), so that one kind is found with
    // LIKE '%,dark,%'; empty for none.
    QString defectsColumn() const;
    static QString defectPattern(const QString& kind);
};

#endif // HISTORYROW_H
