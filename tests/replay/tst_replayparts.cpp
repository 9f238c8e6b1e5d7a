// The cameras of one recording replayed together through zthost, with a
// parts file: the parts the cameras saw form again as they did, matched by
// the trigger counts the devices gave, or by time, from the devices' stamps
// put on the host's clock by each camera's offset, which only the recorded
// timing across the cameras keeps.
#include "HostProcess.h"
#include "RecordingMaker.h"
#include "TempWorkDir.h"

#include "ICameraPlugin.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

const QStringList Cameras{QStringLiteral("top"), QStringLiteral("left"), QStringLiteral("right")};
constexpr int Parts = 20;

} // namespace

class tst_ReplayParts : public QObject
{
    Q_OBJECT

private slots:
    void partsFormAgain_data();
    void partsFormAgain();
};

void tst_ReplayParts::partsFormAgain_data()
{
    QTest::addColumn<QString>("match");
    QTest::addColumn<int>("windowMs");
    // the counts tell the parts apart: the window only bounds how late a
    // camera's image may reach the host (a camera thread that lost the
    // processor), so it is wide
    QTest::newRow("trigger") << QStringLiteral("trigger") << 1000;
    // parts 40 ms apart, their devices' stamps within microseconds: a window
    // of 15 ms holds one part only
    QTest::newRow("time") << QStringLiteral("time") << 15;
}

void tst_ReplayParts::partsFormAgain()
{
    QFETCH(QString, match);
    QFETCH(int, windowMs);
    TempWorkDir dir;
    // a part every 40 ms, one photo-eye triggering the three cameras: their
    // devices, each with a clock of its own, stamp it within microseconds,
    // and their images reach the host within 0.6 ms of each other, in an
    // order of their own each time
    RecordingMaker maker(QStringLiteral("rec"));
    for (int part = 0; part < Parts; ++part) {
        for (int i = 0; i < 3; ++i) {
            const int camera = (part + i) % 3;
            const QJsonObject device{{QStringLiteral("timestamp_ns"), qint64(camera + 1) * 1000000000000
                                                                           + qint64(part) * 40000000 + i * 2000},
                                     {QStringLiteral("trigger"), QStringLiteral("line")},
                                     {QStringLiteral("trigger_count"), part + 1},
                                     {QStringLiteral("frame_id"), part + 1}};
            QVERIFY(maker.add(Cameras[camera], part, PixelFormat::GRAY8, 64, 48,
                              RecordingMaker::pattern(64, 48, 1, quint32(part)), 10000000 + part * 40000 + i * 300,
                              QJsonObject{{QStringLiteral("bands"), 1}, {QStringLiteral("device"), device}}));
        }
    }
    QVERIFY(maker.close());

    QJsonObject devices;
    for (int c = 0; c < Cameras.size(); ++c) {
        const QString file = QStringLiteral("config/%1.json").arg(Cameras[c]);
        QVERIFY(dir.writeFile(file, QJsonDocument(QJsonObject{{QStringLiteral("recording"), QStringLiteral("rec")},
                                                              {QStringLiteral("timing"), QStringLiteral("original")}})
                                        .toJson()));
        devices.insert(Cameras[c], QJsonObject{{QStringLiteral("id"), c + 1},
                                               {QStringLiteral("type"), 100},
                                               {QStringLiteral("width"), 64},
                                               {QStringLiteral("height"), 48},
                                               {QStringLiteral("format"), QStringLiteral("GRAY8")},
                                               {QStringLiteral("camera_file"), file}});
    }
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"),
                          QJsonDocument(QJsonObject{{QStringLiteral("devices"), devices}}).toJson()));
    // the results may take their time: the first ones make every worker's
    // algorithm object, slow under a sanitizer
    QVERIFY(dir.writeFile(QStringLiteral("config/parts.json"),
                          QJsonDocument(QJsonObject{{QStringLiteral("parts"),
                                                     QJsonObject{{QStringLiteral("name"), QStringLiteral("tray")},
                                                                 {QStringLiteral("cameras"), QJsonArray::fromStringList(Cameras)},
                                                                 {QStringLiteral("match"), match},
                                                                 {QStringLiteral("window_ms"), windowMs},
                                                                 {QStringLiteral("result_wait_ms"), 20000}}}})
                              .toJson()));

    HostProcess host(QStringLiteral(ZTHOST_PROGRAM),
                     {QStringLiteral("--workdir"), dir.path(), QStringLiteral("--library"), QStringLiteral(ZT_LIBRARY_FILE),
                      QStringLiteral("--frames"), QString::number(3 * Parts), QStringLiteral("--seconds"),
                      QStringLiteral("20"), QStringLiteral("--results"), QStringLiteral("results.jsonl")});
    QVERIFY2(host.finished(30000, 0), host.what());
    int complete = 0;
    QList<QByteArray> lines = dir.readFile(QStringLiteral("results.jsonl")).split('\n');
    for (const QByteArray& line : lines) {
        const QJsonObject part = QJsonDocument::fromJson(line).object();
        if (part.value(QStringLiteral("kind")).toString() != QLatin1String("part"))
            continue;
        QVERIFY2(part.value(QStringLiteral("complete")).toBool(), line.constData());
        const QJsonObject cameras = part.value(QStringLiteral("cameras")).toObject();
        QCOMPARE(cameras.size(), 3);
        // each part's three images are of one recorded part: the same number in each camera
        QSet<int> numbers;
        for (const QString& key : Cameras) {
            const QJsonObject camera = cameras.value(key).toObject();
            QVERIFY2(camera.value(QStringLiteral("state")).toString() == QLatin1String("result"), line.constData());
            numbers.insert(camera.value(QStringLiteral("number")).toInt());
        }
        QCOMPARE(numbers.size(), 1);
        ++complete;
    }
    QCOMPARE(complete, Parts);
}

QTEST_GUILESS_MAIN(tst_ReplayParts)
#include "tst_replayparts.moc"
