#ifndef STATIONRECORDS_H
#define STATIONRECORDS_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// What a test reads of a station's records: the lines of a results file, the
// payloads of its topics, each one record's JSON (StationRecord).
namespace StationRecords {

// The file's lines, without their line ends; empty ones left out.
QList<QByteArray> read(const QString& path);
QJsonObject objectOf(const QByteArray& record);
// The record's "kind"; empty for no record.
QString kindOf(const QByteArray& record);
// Those of kind, in their order; of one camera only, when camera is given.
QList<QByteArray> ofKind(const QList<QByteArray>& records, const QString& kind, const QString& camera = QString());
// What is wrong with the records' envelopes, in a line; empty when nothing:
// each a JSON object with "schema" 1, a known "kind", a "station", a "run",
// a "time" in UTC with ms, and "seq" rising within each run.
QString envelopeProblem(const QList<QByteArray>& records);
// What the records' JSON Schemas (docs/schema/) find wrong with them, as
// python3-jsonschema tells it, a validator written apart from the station
// (tests/schema/validate_records.py run by Debian's /usr/bin/python3); empty
// when every record passes. Blocks for as long as the check runs.
QString schemaProblems(const QList<QByteArray>& records);

} // namespace StationRecords

#endif // STATIONRECORDS_H
