// zthost's metrics endpoint (--metrics) scraped by a real Prometheus server
// of the test's own, every second, on loopback ports: the series read back
// through Prometheus's query API say what the station does (images, results,
// camera states, each stage's latency, the process), promtool accepts the
// exposition, and an address zthost cannot or must not have is refused
// before any camera runs.
#include "DemoCameras.h"
#include "HostProcess.h"
#include "HttpGet.h"
#include "LoopbackPort.h"
#include "PrometheusServer.h"
#include "TempWorkDir.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

#include <signal.h>

#include <cmath>

namespace {

const QString SkipReason = QStringLiteral(
    "Prometheus is not installed here (Debian's prometheus package; scripts/test.sh installs it)");

// The exposition as the host serves it, straight from its endpoint; empty
// while nothing listens there.
QByteArray scrape(int port, QString* contentType)
{
    const HttpGet::Reply reply = HttpGet::get(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port));
    *contentType = reply.contentType;
    return reply.status == 200 ? reply.body : QByteArray();
}

} // namespace

class tst_metrics : public QObject
{
    Q_OBJECT

private slots:
    void scrapedByPrometheus();
#ifdef ZTVIEWER_PROGRAM
    void servedByTheViewer();
#endif
    void refusesAnAddress_data();
    void refusesAnAddress();
    void refusesAnAddressInUse();
};

void tst_metrics::scrapedByPrometheus()
{
    if (PrometheusServer::program().isEmpty() || PrometheusServer::promtool().isEmpty())
        QSKIP(qPrintable(SkipReason));
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    // area on a photo-eye that misses and drops a tenth of its triggers each
    QVERIFY(dir.writeFile(QStringLiteral("config/vcam-area.json"),
                          R"({"fps": 30, "defect_rate": 0.5, "seed": 1, "trigger": {"photo_eye": {"rate": 30, "seed": 1,
                              "miss": 0.1, "drop": 0.1}}})"));
    const int port = LoopbackPort::free();
    QVERIFY(port > 0);
    PrometheusServer prometheus({QStringLiteral("127.0.0.1:%1").arg(port)});
    QVERIFY2(prometheus.start(), qPrintable(prometheus.error()));

    HostProcess host(QStringLiteral(ZTHOST_PROGRAM),
                     {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--metrics"),
                      QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--seconds"), QStringLiteral("60")});
    QTRY_VERIFY2_WITH_TIMEOUT(host.out().contains(QStringLiteral("metrics: http://127.0.0.1:%1/metrics").arg(port)),
                              host.what().constData(), 20000);

    // the station as Prometheus has it, once a scrape has seen images of both cameras
    const auto seen = [&prometheus](const QString& promql) {
        const double value = prometheus.value(promql);
        return std::isnan(value) ? -1.0 : value;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(seen(QStringLiteral("up{job=\"station\"}")) == 1, qPrintable(prometheus.error()), 20000);
    for (const QString camera : {QStringLiteral("area"), QStringLiteral("linescan")}) {
        const QString labels = QStringLiteral("{camera=\"%1\"}").arg(camera);
        QTRY_VERIFY2_WITH_TIMEOUT(seen(QStringLiteral("zt_results_total") + labels) > 0,
                                  qPrintable(prometheus.error() + host.what()), 30000);
        // one query, so that both come from one scrape
        QVERIFY(seen(QStringLiteral("zt_images_total%1 - zt_results_total%1").arg(labels)) >= 0);
        QCOMPARE(seen(QStringLiteral("zt_camera_state{camera=\"%1\",state=\"Running\"}").arg(camera)), 1.0);
        QCOMPARE(seen(QStringLiteral("sum(zt_camera_state%1)").arg(labels)), 1.0);
        QCOMPARE(seen(QStringLiteral("zt_algorithm_crashes_total") + labels), 0.0);
        // the lost triggers and images of the photo-eye's camera, none of the free-running one
        if (camera == QLatin1String("area")) {
            QTRY_VERIFY_WITH_TIMEOUT(seen(QStringLiteral("zt_triggers_lost_total") + labels) > 0, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(seen(QStringLiteral("zt_images_lost_total") + labels) > 0, 20000);
        } else {
            QCOMPARE(seen(QStringLiteral("zt_triggers_lost_total") + labels), 0.0);
            QCOMPARE(seen(QStringLiteral("zt_images_lost_total") + labels), 0.0);
        }
        // every stage of every result: as many latencies as results, in one scrape
        for (const QString stage : {QStringLiteral("assembly"), QStringLiteral("queue"), QStringLiteral("algorithm"),
                                    QStringLiteral("delivery"), QStringLiteral("total")}) {
            const QString series = QStringLiteral("zt_stage_latency_seconds_count{camera=\"%1\",stage=\"%2\"}")
                                       .arg(camera, stage);
            QVERIFY2(seen(series) > 0, qPrintable(series));
            const QString inf = QStringLiteral("zt_stage_latency_seconds_bucket{camera=\"%1\",stage=\"%2\",le=\"+Inf\"}")
                                    .arg(camera, stage);
            QCOMPARE(seen(inf + QStringLiteral(" - ignoring(le) ") + series), 0.0);
        }
        // Prometheus's own reading of the histogram: a p99 of the total
        const double p99 = seen(QStringLiteral("histogram_quantile(0.99, zt_stage_latency_seconds_bucket{camera=\"%1\","
                                               "stage=\"total\"})")
                                    .arg(camera));
        QVERIFY2(p99 > 0 && p99 <= 10, qPrintable(QString::number(p99)));
    }
    QCOMPARE(seen(QStringLiteral("zt_image_workers")), 2.0);
    QVERIFY(seen(QStringLiteral("zt_queue_depth")) >= 0);
    QVERIFY(seen(QStringLiteral("process_resident_memory_bytes")) > 1e6);
    QVERIFY(seen(QStringLiteral("process_threads")) > 2);
    QCOMPARE(seen(QStringLiteral("count(zt_build_info{host=\"zthost\"})")), 1.0);
    // counts that only grow, as counters must
    const double results = seen(QStringLiteral("zt_results_total{camera=\"area\"}"));
    QTRY_VERIFY_WITH_TIMEOUT(seen(QStringLiteral("zt_results_total{camera=\"area\"}")) > results, 20000);

    // promtool takes the exposition as it is served
    QString contentType;
    const QByteArray exposition = scrape(port, &contentType);
    QVERIFY(exposition.startsWith("# HELP "));
    QCOMPARE(contentType, QStringLiteral("text/plain; version=0.0.4; charset=utf-8"));
    QString said;
    QVERIFY2(PrometheusServer::checkMetrics(exposition, &said), qPrintable(said + QLatin1Char('\n') + exposition));

    QVERIFY(host.signal(SIGTERM));
    QVERIFY2(host.finished(60000, 0), host.what().constData());
}

#ifdef ZTVIEWER_PROGRAM
// The viewer serves the same station's figures through the kit (zthost's
// are scrapedByPrometheus), read here straight from its endpoint; it runs
// offscreen, as the tests' platform is, and is killed at the end.
void tst_metrics::servedByTheViewer()
{
    const QString program = QStringLiteral(ZTVIEWER_PROGRAM);
    const QString host = QStringLiteral("ztviewer");
    if (PrometheusServer::promtool().isEmpty())
        QSKIP(qPrintable(SkipReason));
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 2));
    const int port = LoopbackPort::free();
    QVERIFY(port > 0);
    HostProcess running(program, {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--metrics"),
                                  QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--seconds"),
                                  QStringLiteral("60")});
    QString contentType;
    QByteArray exposition;
    const QByteArray results = "zt_results_total{camera=\"linescan\"} ";
    QTRY_VERIFY2_WITH_TIMEOUT((exposition = scrape(port, &contentType)).contains(results)
                                  && !exposition.contains(results + "0\n"),
                              running.what().constData(), 30000);
    QVERIFY2(exposition.contains("zt_build_info{host=\"" + host.toUtf8() + "\","), exposition.constData());
    QVERIFY(exposition.contains("zt_camera_state{camera=\"area\",state=\"Running\"} 1\n"));
    QString said;
    QVERIFY2(PrometheusServer::checkMetrics(exposition, &said), qPrintable(said + QLatin1Char('\n') + exposition));
}
#endif

void tst_metrics::refusesAnAddress_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString metrics = QStringLiteral("--metrics");
    QTest::newRow("no value") << QStringList{metrics} << QStringLiteral("Missing value after '--metrics'");
    QTest::newRow("empty") << QStringList{QStringLiteral("--metrics=")} << QStringLiteral("--metrics \"\": no port");
    QTest::newRow("no port") << QStringList{metrics, QStringLiteral("127.0.0.1")}
                             << QStringLiteral("--metrics \"127.0.0.1\": no port");
    QTest::newRow("port 0") << QStringList{metrics, QStringLiteral("127.0.0.1:0")}
                            << QStringLiteral("the port must be a number from 1 to 65535");
    QTest::newRow("port beyond 65535") << QStringList{metrics, QStringLiteral("127.0.0.1:70000")}
                                       << QStringLiteral("the port must be a number from 1 to 65535");
    QTest::newRow("a name") << QStringList{metrics, QStringLiteral("localhost:9464")}
                            << QStringLiteral("\"localhost\" is no IP address (names are not looked up)");
    QTest::newRow("IPv6 without brackets") << QStringList{metrics, QStringLiteral("::1:9464")}
                                           << QStringLiteral("an IPv6 address goes in brackets");
}

// Refused before anything runs: exit status 1, and the reason.
void tst_metrics::refusesAnAddress()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 1));
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM),
                     QStringList{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"), QStringLiteral("5")}
                         + arguments);
    QVERIFY2(host.finished(60000, 1), host.what().constData());
    QVERIFY2(host.err().contains(message), host.what().constData());
    QVERIFY2(!host.out().contains(QStringLiteral("state Running")), host.what().constData());
}

void tst_metrics::refusesAnAddressInUse()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 1));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM), {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--metrics"),
                                                      address, QStringLiteral("--seconds"), QStringLiteral("5")});
    QVERIFY2(host.finished(60000, 1), host.what().constData());
    QVERIFY2(host.err().contains(QStringLiteral("cannot listen for metrics on %1: Address already in use").arg(address)),
             host.what().constData());
    // before the library was even loaded
    QVERIFY2(!host.out().contains(QStringLiteral("library:")), host.what().constData());
}

QTEST_GUILESS_MAIN(tst_metrics)
#include "tst_metrics.moc"
