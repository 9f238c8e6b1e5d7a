#ifndef CMETRICSEXPOSITION_H
#define CMETRICSEXPOSITION_H

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>
#include <utility>
#include <vector>

// Prometheus's text exposition format (version 0.0.4), written in this one
// place: a family's "# HELP" and "# TYPE" lines, then its samples, each
// `name{label="value",...} number`. Label values and help texts are anyone's
// (a camera key may hold quotes, backslashes, line breaks): they are escaped
// as the format says, so no value can end a line or a label early. Metric and
// label names are the hosts' own constants, checked by isName().
//
// One thread at a time: a value, built by the host's thread for each snapshot.
class CMetricsExposition
{
public:
    enum Type { Counter, Gauge, Histogram };
    // name, value
    using Labels = QVector<QPair<QByteArray, QString>>;

    // What the endpoint answers with.
    static constexpr const char* ContentType = "text/plain; version=0.0.4; charset=utf-8";

    // A family's two comment lines; its samples follow. A counter's name
    // ends in "_total", and a histogram's samples are written by histogram().
    void family(const QByteArray& name, Type type, const QString& help);
    // One sample of the family last begun.
    void sample(const QByteArray& name, const Labels& labels, double value);
    // A histogram's samples: name_bucket for each upper bound (seconds or
    // whatever the unit) with the count up to it, then le="+Inf", name_sum
    // and name_count. buckets: (upper bound, cumulative count), ascending.
    void histogram(const QByteArray& name, const Labels& labels,
                   const std::vector<std::pair<double, uint64_t>>& buckets, double sum, uint64_t count);

    const QByteArray& text() const { return m_text; }

    // [a-zA-Z_:][a-zA-Z0-9_:]* for metrics, without ':' for labels.
    static bool isName(const QByteArray& name, bool label = false);
    // A label value, escaped: backslash, double quote and line feed.
    static QByteArray labelValue(const QString& value);
    // A help text, escaped: backslash and line feed.
    static QByteArray helpText(const QString& help);
    // The shortest text that reads back as value; "+Inf", "-Inf", "NaN".
    static QByteArray number(double value);

private:
    void labels(const Labels& labels, const QByteArray& extraName = QByteArray(),
                const QByteArray& extraValue = QByteArray());

    QByteArray m_text;
};

#endif // CMETRICSEXPOSITION_H
