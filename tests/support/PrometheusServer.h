#ifndef PROMETHEUSSERVER_H
#define PROMETHEUSSERVER_H

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real Prometheus server (Debian's prometheus) for one test: its own
// configuration and data folder in a temporary folder, listening on a free
// loopback port, scraping the test's targets every second; never the
// system's service. Read back through its HTTP API (/api/v1/query). Stopped
// when the object goes.
//
// The test's thread only; the queries run its event loop while they wait.
class PrometheusServer
{
public:
    // targets: "127.0.0.1:PORT" each, scraped at /metrics.
    explicit PrometheusServer(const QStringList& targets);
    ~PrometheusServer();
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    // The server's program and promtool; empty when not installed.
    static QString program();
    static QString promtool();
    // Whether promtool check metrics takes the exposition; what it said in *output.
    static bool checkMetrics(const QByteArray& exposition, QString* output);

    // Starts it and waits (up to 30 s) until it says it is ready; false
    // with the reason in error().
    bool start();
    // The result of an instant query, its "data"."result" list; empty on
    // any failure, with the reason in error().
    QJsonArray query(const QString& promql);
    // The value of the query's only series; NaN when it has none or several.
    double value(const QString& promql);

    QString error() const { return m_error; }
    // What the server logged so far.
    QString log();

private:
    // GET path of the server, waited for up to 10 s; the body, and the status in *status (0: none).
    QByteArray get(const QString& pathAndQuery, int* status);

    const QStringList m_targets;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
    QByteArray m_log;
};

#endif // PROMETHEUSSERVER_H
