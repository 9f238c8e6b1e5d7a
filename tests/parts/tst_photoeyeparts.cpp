// Three virtual cameras triggered by one simulated photo-eye at 100 parts/s,
// 1 % of one camera's images dropped, through zthost with a parts file: in
// its results file every part once, complete or incomplete naming the camera
// that dropped its image, never merged with its neighbour; matched by
// trigger count and, with the parts coming up to a quarter of a period early
// or late (a spread of half the period), by arrival time.
#include "DemoCameras.h"
#include "HostProcess.h"
#include "TempWorkDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <climits>

namespace {

const QStringList Cameras{QStringLiteral("top"), QStringLiteral("side"), QStringLiteral("bottom")};

qint64 integer(const QJsonValue& value)
{
    return qint64(value.toDouble(-1));
}

} // namespace

class tst_PhotoEyeParts : public QObject
{
    Q_OBJECT
private slots:
    void everyPartOnce_data();
    void everyPartOnce();
};

void tst_PhotoEyeParts::everyPartOnce_data()
{
    QTest::addColumn<QString>("match");
    QTest::addColumn<double>("windowMs");
    // trigger n comes at n × 10 ms ± 2.5 ms: two parts are 5 ms apart at
    // the least; a window of 3.5 ms takes a camera's image up to that late
    // into its part, and the next part's, 5 ms on, not
    QTest::newRow("trigger") << QStringLiteral("trigger") << 200.0;
    QTest::newRow("time") << QStringLiteral("time") << 3.5;
}

void tst_PhotoEyeParts::everyPartOnce()
{
    QFETCH(QString, match);
    QFETCH(double, windowMs);
    TempWorkDir dir;
    QVERIFY(DemoCameras::copyInto(dir, 4));
    QByteArray devices;
    for (int i = 0; i < Cameras.size(); ++i) {
        const QString& key = Cameras.at(i);
        devices += QStringLiteral(R"(%1"%2": {"id": %3, "type": 100, "width": 160, "height": 120, "format": "GRAY8",
                                              "camera_file": "config/eye-%2.json"})")
                       .arg(i ? QStringLiteral(",") : QString(), key)
                       .arg(i + 1)
                       .toUtf8();
        const QString drop = key == QLatin1String("side") ? QStringLiteral("0.01") : QStringLiteral("0");
        QVERIFY(dir.writeFile(QStringLiteral("config/eye-%1.json").arg(key),
                              QStringLiteral(R"({"trigger": {"photo_eye": {"rate": 100, "jitter_ms": 2.5, "seed": 7,
                                                                            "drop": %1}}})")
                                  .arg(drop)
                                  .toUtf8()));
    }
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"), "{\"devices\": {" + devices + "}}"));
    QVERIFY(dir.writeFile(QStringLiteral("config/parts.json"),
                          QStringLiteral(R"({"parts": {"name": "tray", "cameras": ["top", "side", "bottom"],
                                                       "match": "%1", "window_ms": %2, "result_wait_ms": 1000}})")
                              .arg(match)
                              .arg(windowMs)
                              .toUtf8()));
    const QString results = dir.path() + QStringLiteral("/results.jsonl");
    HostProcess host(QStringLiteral(ZTHOST_PROGRAM), {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--seconds"),
                                                      QStringLiteral("6"), QStringLiteral("--results"), results});
    QVERIFY2(host.finished(), host.what().constData());

    QFile file(results);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QHash<QString, QHash<qint64, qint64>> triggerOf; // camera: image number: its trigger count
    QSet<qint64> sideLost; // the side camera's triggers the library reported lost
    QList<QJsonObject> parts;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString kind = object.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("station"))
            continue;
        if (kind == QLatin1String("part")) {
            parts << object;
            continue;
        }
        if (kind == QLatin1String("lost")) {
            const QJsonObject lost = object.value(QStringLiteral("lost")).toObject();
            QCOMPARE(object.value("camera").toString(), QStringLiteral("side"));
            if (lost.value("kind").toString() == QLatin1String("trigger")) {
                for (qint64 n = 0; n < integer(lost.value("count")); ++n)
                    sideLost.insert(integer(lost.value("trigger")) + n);
            }
            continue;
        }
        const QJsonObject device = object.value("result").toObject().value("frame").toObject().value("device").toObject();
        QCOMPARE(device.value("trigger").toString(), QStringLiteral("line"));
        triggerOf[object.value("camera").toString()].insert(integer(object.value("number")), integer(device.value("trigger_count")));
    }
    // the triggers every camera was running for
    qint64 first = 0;
    qint64 last = LLONG_MAX;
    for (const QString& camera : Cameras) {
        const QList<qint64> triggers = triggerOf.value(camera).values();
        QVERIFY2(triggers.size() > 300, host.what().constData());
        first = std::max(first, *std::min_element(triggers.begin(), triggers.end()));
        last = std::min(last, *std::max_element(triggers.begin(), triggers.end()));
    }

    QHash<qint64, QJsonObject> partOf; // trigger count: its part
    for (const QJsonObject& part : parts) {
        const QByteArray shown = QJsonDocument(part).toJson(QJsonDocument::Compact);
        qint64 trigger = -1;
        const QJsonObject cameras = part.value("cameras").toObject();
        for (auto it = cameras.begin(); it != cameras.end(); ++it) {
            const QJsonObject camera = it.value().toObject();
            if (camera.value("state").toString() != QLatin1String("result"))
                continue;
            const qint64 own = triggerOf.value(it.key()).value(integer(camera.value("number")), -1);
            // never merged with its neighbour
            QVERIFY2(trigger < 0 || own == trigger, shown.constData());
            trigger = own;
        }
        QVERIFY2(trigger > 0, shown.constData());
        if (match == QLatin1String("trigger"))
            QCOMPARE(integer(part.value("key")), trigger);
        // every part once
        QVERIFY2(!partOf.contains(trigger), (shown + "\nand before: " + QJsonDocument(partOf.value(trigger)).toJson(QJsonDocument::Compact)).constData());
        partOf.insert(trigger, part);
    }

    int dropped = 0;
    for (qint64 trigger = first; trigger <= last; ++trigger) {
        QVERIFY2(partOf.contains(trigger), qPrintable(QStringLiteral("trigger %1 in no part").arg(trigger)));
        const QJsonObject part = partOf.value(trigger);
        const QByteArray shown = QJsonDocument(part).toJson(QJsonDocument::Compact);
        const bool sideSawIt = std::find(triggerOf.value("side").cbegin(), triggerOf.value("side").cend(), trigger)
                               != triggerOf.value("side").cend();
        if (sideSawIt) {
            QVERIFY2(part.value("complete").toBool(), shown.constData());
            QVERIFY2(part.value("missing").toArray().isEmpty(), shown.constData());
        } else {
            ++dropped;
            QVERIFY2(!part.value("complete").toBool(true), shown.constData());
            QCOMPARE(part.value("missing").toArray(), QJsonArray{"side"});
            // by trigger the library's lost record closes the place, by time nothing can
            const QString state = part.value("cameras").toObject().value("side").toObject().value("state").toString();
            QCOMPARE(state, match == QLatin1String("trigger") && sideLost.contains(trigger) ? QStringLiteral("lost")
                                                                                            : QStringLiteral("missing"));
            QCOMPARE(part.value("lost").toArray().size(), state == QLatin1String("lost") ? 1 : 0);
            if (part.value("verdict").toString() != QLatin1String("NG"))
                QCOMPARE(part.value("verdict").toString(), QStringLiteral("incomplete"));
        }
    }
    qDebug("%lld parts from trigger %lld to %lld, %d of them without the side camera's image, %d reported lost",
           last - first + 1, first, last, dropped, int(sideLost.size()));
    if (match == QLatin1String("trigger"))
        QVERIFY2(sideLost.size() >= dropped, "a dropped image the library did not report");
    QVERIFY2(host.out().contains(QStringLiteral("parts \"tray\" (cameras top side bottom, match %1)").arg(match)),
             host.what().constData());
}

QTEST_GUILESS_MAIN(tst_PhotoEyeParts)
#include "tst_photoeyeparts.moc"
