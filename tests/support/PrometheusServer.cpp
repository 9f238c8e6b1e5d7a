/*
 * Runs a Prometheus server as a child process and reads it back over HTTP. start() picks the port,
 * writes the configuration, launches the server and polls it until it answers as ready; value()
 * asks through query(), and query() through get(). Requests go to m_port, so start() has to
 * succeed before the first query. A failed start, request or query leaves its reason in m_error,
 * which no later success clears: read it only after a failure.
 */
#include "PrometheusServer.h"

#include "HttpGet.h"
#include "LoopbackPort.h"
#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QtTest>

#include <cmath>

namespace {

QString installed(const char* path)
{
    return QFileInfo(QString::fromLatin1(path)).isExecutable() ? QString::fromLatin1(path) : QString();
}

} // namespace

PrometheusServer::PrometheusServer(const QStringList& targets)
    : m_targets(targets)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

PrometheusServer::~PrometheusServer()
{
    // Runs before the members are destroyed, so the server is stopped while its data folder in
    // m_dir still exists.
    ServerProcess::stop(m_process);
}

bool PrometheusServer::checkMetrics(const QByteArray& exposition, QString* output)
{
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    // The class name is needed here: the local variable hides the static function.
    promtool.start(PrometheusServer::promtool(), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!promtool.waitForStarted(10000)) {
        *output = promtool.errorString();
        return false;
    }
    promtool.write(exposition);
    // promtool reads standard input to its end; without this it would wait for more until the
    // timeout below.
    promtool.closeWriteChannel();
    const bool finished = promtool.waitForFinished(30000);
    *output = QString::fromLocal8Bit(promtool.readAll());
    return finished && promtool.exitStatus() == QProcess::NormalExit && promtool.exitCode() == 0;
}

QString PrometheusServer::program()
{
    return installed("/usr/bin/prometheus");
}

QString PrometheusServer::promtool()
{
    return installed("/usr/bin/promtool");
}

// readAll() hands out each byte once; m_log keeps them, so that a later call still returns the
// earlier output.
QString PrometheusServer::log()
{
    if (m_process.state() != QProcess::NotRunning)
        m_log += m_process.readAll();
    return QString::fromLocal8Bit(m_log);
}

bool PrometheusServer::start()
{
    if (!m_dir.isValid() || program().isEmpty()) {
        m_error = program().isEmpty() ? QStringLiteral("no /usr/bin/prometheus") : QStringLiteral("no temporary folder");
        return false;
    }
    m_port = LoopbackPort::free();
    // Each target becomes a quoted YAML string: a:1 and b:2 give ['a:1', 'b:2'] in the
    // configuration.
    QStringList targets;
    for (const QString& target : m_targets)
        targets.append(QStringLiteral("'%1'").arg(target));
    const QString config = QStringLiteral("global:\n"
                                          "  scrape_interval: 1s\n"
                                          "  scrape_timeout: 1s\n"
                                          "  evaluation_interval: 1s\n"
                                          "scrape_configs:\n"
                                          "  - job_name: station\n"
                                          "    static_configs:\n"
                                          "      - targets: [%1]\n")
                               .arg(targets.join(QStringLiteral(", ")));
    QFile file(m_dir.filePath(QStringLiteral("prometheus.yml")));
    if (m_port == 0 || !file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1 or find a free port").arg(file.fileName());
        return false;
    }
    // Flushes the buffered text, without which the server could read an empty file.
    file.close();
    m_process.start(program(), {QStringLiteral("--config.file=") + file.fileName(),
                                QStringLiteral("--storage.tsdb.path=") + m_dir.filePath(QStringLiteral("data")),
                                QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port),
                                QStringLiteral("--log.level=warn")});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program(), m_process.errorString());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        // A server that ended, say over its configuration, is reported at once and not after 30 s.
        if (m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("prometheus ended: ") + log();
            return false;
        }
        int status = 0;
        // The comma runs get() for its status alone, before status is compared; it is tried only
        // once the port accepts.
        if (LoopbackPort::accepts(m_port) && (get(QStringLiteral("/-/ready"), &status), status == 200))
            return true;
        // Runs the event loop, by which QProcess also learns that the server has ended.
        QTest::qWait(50);
    }
    m_error = QStringLiteral("prometheus not ready on port %1 after 30 s: %2").arg(m_port).arg(log());
    return false;
}

QByteArray PrometheusServer::get(const QString& pathAndQuery, int* status)
{
    const HttpGet::Reply reply = HttpGet::get(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
    *status = reply.status;
    // Status 0 means that no HTTP answer came; a status such as 503 is left to the caller to
    // judge.
    if (reply.status == 0)
        m_error = reply.error;
    return reply.body;
}

QJsonArray PrometheusServer::query(const QString& promql)
{
    int status = 0;
    // every reserved character encoded: a form's '+' would read as a blank
    const QByteArray body =
        get(QStringLiteral("/api/v1/query?query=") + QString::fromLatin1(QUrl::toPercentEncoding(promql)), &status);
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    if (status != 200 || answer.value(QStringLiteral("status")).toString() != QLatin1String("success")) {
        m_error = QStringLiteral("query %1: status %2: %3").arg(promql).arg(status).arg(QString::fromUtf8(body));
        return QJsonArray();
    }
    return answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray();
}

// A scalar expression gives NaN too: its result is itself the pair [time, "value"], so the list
// has size 2. NaN equals nothing, itself included, so test for it with std::isnan.
double PrometheusServer::value(const QString& promql)
{
    const QJsonArray series = query(promql);
    if (series.size() != 1)
        return std::nan("");
    // [time, "value"]
    return series.at(0).toObject().value(QStringLiteral("value")).toArray().at(1).toString().toDouble();
}
