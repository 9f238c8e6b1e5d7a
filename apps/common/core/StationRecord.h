#ifndef STATIONRECORD_H
#define STATIONRECORD_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>

// One record the station emits, in the one envelope every record carries
// wherever it goes (the results file, the line, the history), so that a
// reader can tell which station said it, in which run, in what order:
//   {"schema": Schema, "kind": kindName(), "station": name, "run": the run's
//    id, "seq": 1, 2, ... over every record of the run, "time": when it was
//    made (ISO 8601 UTC with ms, ending in Z), ...the kind's own members}
// The kind's members ("camera", "image", "part", "verdict" where they apply)
// come from whoever knows them (ResultRecord, PartRecord, CLineProtocol); the
// envelope is stamped here only, and the JSON made once: every listener and
// every place the record goes gets the same bytes.
//
// A value, cheap to copy (implicitly shared); one thread at a time.
class StationRecord
{
public:
    // What bumps it is in docs/hosts.md: a member renamed, removed, or given
    // another meaning or type; members added do not.
    static constexpr int Schema = 1;

    enum Kind { Result, Part, Lost, State, Stats, Reply, Error, Station, Alarm };

    // One start of the station: what numbers its records. Host's thread.
    struct Run
    {
        QString station;
        QString id;        // unique per start (a UUID)
        QDateTime started; // UTC
        int64_t lastSeq = 0;

        // A new run of station, starting now.
        static Run begin(const QString& station);
        // The run as a file or folder name, in the order runs started:
        // "20270102T031200Z-<id>".
        QString label() const;
    };

    StationRecord() = default;
    // The next record of run: its seq, the envelope around members, made at
    // time (UTC); the members' own "schema", "kind", ... are replaced.
    static StationRecord make(Run& run, Kind kind, QJsonObject members,
                              const QDateTime& time = QDateTime::currentDateTimeUtc());

    // "result", "part", ...; null for a kind out of range.
    static const char* kindName(Kind kind);
    // "2027-01-02T03:12:00.123Z".
    static QString timeText(const QDateTime& time);

    bool isNull() const { return m_json.isEmpty(); }
    Kind kind() const { return m_kind; }
    int64_t seq() const { return m_seq; }
    // The camera's key; empty for the station's own records.
    QString camera() const { return m_members.value(QLatin1String("camera")).toString(); }
    // The whole record as one compact JSON object, without a line end.
    const QByteArray& json() const { return m_json; }
    // The same, parsed: every member, the envelope's too.
    const QJsonObject& members() const { return m_members; }

private:
    Kind m_kind = Result;
    int64_t m_seq = 0;
    QJsonObject m_members;
    QByteArray m_json;
};

#endif // STATIONRECORD_H
