#ifndef RESULTRECORD_H
#define RESULTRECORD_H

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// One result as a host hands it on, to its results file and to the line, in
// one JSON object:
//   {"camera": key, "number": image number, "timestamp": arrival (ISO 8601 UTC),
//    "latency_ms": from tagging to arrival (null when the image is unknown),
//    "result": the algorithm's map}
// Functions only; any thread.
namespace ResultRecord {

// Compact, without a line end; the arrival is now.
QByteArray json(const QString& cameraKey, int64_t number, double latencyMs, const QVariantMap& result);
// A trigger or images the library reported lost, never a result:
//   {"camera": key, "timestamp": arrival, "lost": the library's "lost" map}
QByteArray lostJson(const QString& cameraKey, const QVariantMap& lost);

} // namespace ResultRecord

#endif // RESULTRECORD_H
