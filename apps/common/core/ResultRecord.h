#ifndef RESULTRECORD_H
#define RESULTRECORD_H

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// A result's members as the station records it (StationRecord, kind
// "result"), to its results file, the line and the history:
//   {"camera": key, "number": image number, "timestamp": arrival (ISO 8601 UTC),
//    "latency_ms": from tagging to arrival (null when the image is unknown),
//    "image": {"number": the same number, "frame": the result's "frame" entry},
//    "verdict": verdict(), "result": the algorithm's map}
// Functions only; any thread.
namespace ResultRecord {

// time: the arrival, which the envelope's "time" is too.
QJsonObject members(const QString& cameraKey, int64_t number, double latencyMs, const QVariantMap& result,
                    const QDateTime& time);
// A trigger or images the library reported lost, never a result (kind "lost"):
//   {"camera": key, "timestamp": arrival, "lost": the library's "lost" map}
QJsonObject lostMembers(const QString& cameraKey, const QVariantMap& lost, const QDateTime& time);
// The record's verdict: the algorithm's "OK" or "NG"; "error" for the
// library's crash report ("ui_error") and for a map without either, which
// says nothing the station could go by.
QString verdict(const QVariantMap& result);

} // namespace ResultRecord

#endif // RESULTRECORD_H
