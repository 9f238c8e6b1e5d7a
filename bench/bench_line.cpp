// Measures what line publishing costs, against a Mosquitto the benchmark
// starts on a loopback port of its own:
//
// results/s: one station's CMqttClient publishing result records (the size
//   of the demo's, about 300 bytes) in order as fast as it can, at QoS 0 and
//   at QoS 1, from the first publish to the last acknowledgement (QoS 1) or
//   write (QoS 0). Nobody subscribes; the broker takes and acknowledges.
// inspection rate: zthost's results per second without --mqtt and with it
//   (QoS 1), as HostResultRate measures an option's cost.
//
//   bench_line [rounds, default 3] [seconds per round, default 4]

#include "CMqttClient.h"
#include "HostResultRate.h"
#include "MosquittoBroker.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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

    HostResultRate::compare({}, {QStringLiteral("--mqtt"), broker.url(), QStringLiteral("--station"), QStringLiteral("bench")},
                                "MQTT publishing", rounds, seconds);
    return 0;
}
