#ifndef CRESULTWRITER_H
#define CRESULTWRITER_H

#include <QFile>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// Writes every result as one line of JSON:
//   {"camera": key, "number": image number, "timestamp": arrival (ISO 8601 UTC),
//    "latency_ms": from tagging to arrival (null when the image is unknown),
//    "result": the algorithm's map}
// Each line is flushed as it is written, so a run that is killed leaves whole
// lines. The host's thread alone.
class CResultWriter
{
public:
    // Creates or truncates the file; false with the reason in *error.
    bool open(const QString& path, QString* error);
    void write(const QString& cameraKey, int64_t number, double latencyMs, const QVariantMap& result);
    void close() { m_file.close(); }

    QString path() const { return m_file.fileName(); }
    int64_t lines() const { return m_lines; }

private:
    QFile m_file;
    int64_t m_lines = 0;
};

#endif // CRESULTWRITER_H
