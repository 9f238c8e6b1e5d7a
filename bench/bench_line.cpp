// Measures what line publishing costs, against a Mosquitto the benchmark
// starts on a loopback port of its own:
//
// results/s: one station's CMqttClient publishing result records (the size
//   of the demo's, about 300 bytes) in order as fast as it can, at QoS 0 and
//   at QoS 1, from the first publish to the last acknowledgement (QoS 1) or
//   write (QoS 0). Nobody subscribes; the broker takes and acknowledges.
// inspection rate: zthost on one virtual camera that pushes far more images
//   than two workers can inspect (2048x1536 at up to 1000 a second), so the
//   rate is what the machine manages; results per second without --mqtt and
//   with it (QoS 1), in rounds of the same length, each way first in every
//   other round, and the cost as the difference of the medians.
//
//   bench_line [rounds, default 3] [seconds per round, default 4]

#include "CMqttClient.h"
#include "MosquittoBroker.h"
#include "TempWorkDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int PublishCount = 100000;

QByteArray resultRecord(int number)
{
    return QByteArrayLiteral("{\"camera\":\"area\",\"latency_ms\":21.4,\"number\":") + QByteArray::number(number)
           + QByteArrayLiteral(",\"result\":{\"defect_count\":2,\"defects\":[{\"height\":9,\"kind\":\"dark\",\"width\":"
                               "9,\"x\":411,\"y\":220},{\"height\":7,\"kind\":\"bright\",\"width\":8,\"x\":1001,\"y\":"
                               "630}],\"image_tag\":{\"number\":")
           + QByteArray::number(number)
           + QByteArrayLiteral(",\"tagged_ms\":1766597000000},\"verdict\":\"NG\"},\"timestamp\":"
                               "\"2026-12-24T18:00:00.000Z\"}");
}

double publishRate(MosquittoBroker& broker, int qos)
{
    CMqttSettings settings;
    QString error;
    settings.setUrl(broker.url(), &error);
    settings.queueLimit = PublishCount;
    CMqttClient client(settings, QStringLiteral("bench-line-%1").arg(qos));
    if (!client.start(&error))
        return 0;
    QElapsedTimer wait;
    wait.start();
    while (!client.isConnected() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::vector<QByteArray> records;
    records.reserve(PublishCount);
    for (int n = 0; n < PublishCount; ++n)
        records.push_back(resultRecord(n));
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& record : records)
        client.publish("zt/bench/area/result", record, qos, false, CMqttClient::Delivery::InOrder);
    const bool all = client.flush(120000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const CMqttClient::Counts counts = client.counts();
    client.stop(1000);
    if (!all || counts.published != PublishCount || counts.dropped != 0) {
        std::fprintf(stderr, "QoS %d: %lld of %d published, %lld dropped\n", qos, qlonglong(counts.published),
                     PublishCount, qlonglong(counts.dropped));
        return 0;
    }
    return PublishCount / seconds;
}

bool writeStation(const TempWorkDir& dir)
{
    return dir.writeFile(QStringLiteral("config/camera.json"),
                         R"({"devices": {"area": {"id": 1, "type": 100, "width": 2048, "height": 1536,
                             "format": "GRAY8", "camera_file": "config/vcam.json"}}})")
           && dir.writeFile(QStringLiteral("config/vcam.json"), R"({"fps": 1000, "defect_rate": 0.5, "seed": 5})")
           && dir.writeFile(QStringLiteral("config/algorithm.json"),
                            R"({"dark_threshold": 40, "bright_threshold": 40, "min_area": 4,
                                "background_kernel": 51, "max_defects": 0})")
           && dir.writeFile(QStringLiteral("config/corectrl.json"), R"({"core_setting": {"image_threads": 2}})");
}

// zthost's results per second over one round; 0 when it failed.
double inspectionRate(const TempWorkDir& dir, const QStringList& extra, int seconds)
{
    QProcess host;
    host.start(QStringLiteral(ZTHOST_PROGRAM),
               QStringList{QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                           QString::number(seconds)}
                   + extra);
    if (!host.waitForFinished(seconds * 1000 + 60000) || host.exitCode() != 0) {
        std::fprintf(stderr, "zthost failed: %s\n", host.readAllStandardError().constData());
        return 0;
    }
    const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
    const QRegularExpressionMatch time = QRegularExpression(QStringLiteral("Summary after ([0-9.]+) s")).match(out);
    const QRegularExpressionMatch all =
        QRegularExpression(QStringLiteral("^all\\s+(\\d+)\\s+(\\d+)"), QRegularExpression::MultilineOption).match(out);
    if (!time.hasMatch() || !all.hasMatch())
        return 0;
    return all.captured(2).toDouble() / time.captured(1).toDouble();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 4;

    MosquittoBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "no broker: %s\n", qPrintable(broker.error()));
        return 1;
    }
    std::printf("publishing %d result records of %d bytes to a local Mosquitto\n", PublishCount,
                int(resultRecord(0).size()));
    for (int qos : {0, 1})
        std::printf("  QoS %d: %8.0f results/s\n", qos, publishRate(broker, qos));

    TempWorkDir dir;
    if (!writeStation(dir))
        return 1;
    std::vector<double> off;
    std::vector<double> on;
    std::printf("zthost inspection rate, %d rounds of %d s each way\n", rounds, seconds);
    const QStringList publishing{QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--station"),
                                 QStringLiteral("bench")};
    for (int round = 0; round < rounds; ++round) {
        // each way first in every other round, so that neither gains from going second
        if (round % 2 == 0) {
            off.push_back(inspectionRate(dir, {}, seconds));
            on.push_back(inspectionRate(dir, publishing, seconds));
        } else {
            on.push_back(inspectionRate(dir, publishing, seconds));
            off.push_back(inspectionRate(dir, {}, seconds));
        }
        std::printf("  round %d: %7.1f results/s without MQTT, %7.1f with\n", round + 1, off.back(), on.back());
    }
    const double without = median(off);
    const double with = median(on);
    std::printf("  median: %.1f without, %.1f with: publishing costs %.1f %% of the inspection rate\n", without, with,
                without > 0 ? 100.0 * (without - with) / without : 0.0);
    return 0;
}
