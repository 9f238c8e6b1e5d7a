// ztCameraReconnect: a camera whose device goes away while it captures is
// reopened and started by the library on its own, with the host told of the
// loss and of the return (Running, false, then Opened and Running, true), a
// warning when lost and a line when back with the time down and the images
// lost, counted from the device's frame ids; off with a setting; ended by a
// step the host makes itself. The virtual camera's simulated loss stands for
// the device, told through the library's cameraLost addition.
#include "MessageCapture.h"
#include "TempWorkDir.h"

#include "ICoreCtrl.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

struct Outcome
{
    int state;
    bool ok;
    qint64 atMs; // since the test's start
};

// The device frame id a display image carries ("frame" text), 0 when none.
quint64 frameIdOf(const QImage& image)
{
    const QJsonObject frame = QJsonDocument::fromJson(image.text(QStringLiteral("frame")).toUtf8()).object();
    return quint64(frame.value(QStringLiteral("device")).toObject().value(QStringLiteral("frame_id")).toDouble());
}

// What a run records of its one camera, "area". The callbacks stay
// registered after the controller is gone, so they hold it by a shared
// pointer of their own.
struct Seen
{
    QElapsedTimer clock;
    QList<Outcome> outcomes;
    QList<quint64> frameIds; // of the images shown, in order
};

const QByteArray CameraJson = R"({"devices": {
    "area": {"id": 1, "type": 100, "width": 64, "height": 48, "format": "GRAY8",
             "camera_file": "config/area.json"}}})";

} // namespace

class tst_ZtCameraReconnect : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void backAfterLoss();
    void reconnectOff();
    void hostStepEndsIt();

private:
    // Starts the library on m_dir with the camera's loss after 20 frames
    // at 50 frames a second, down for downMs.
    void start(int downMs, const QByteArray& coreSettings = "{}");
    QStringList warningsContaining(const QString& part) const;

    std::unique_ptr<TempWorkDir> m_dir;
    std::unique_ptr<MessageCapture> m_messages;
    std::shared_ptr<Seen> m_seen;
    ICoreCtrl* m_core = nullptr;
};

void tst_ZtCameraReconnect::init()
{
    m_dir.reset(new TempWorkDir);
    QVERIFY(m_dir->isValid());
    m_messages.reset(new MessageCapture);
    m_seen = std::make_shared<Seen>();
    m_seen->clock.start();
}

void tst_ZtCameraReconnect::cleanup()
{
    if (m_core) {
        m_core->IStop();
        Lib_CoreCtrl_Free(m_core);
        m_core = nullptr;
    }
    // what it posted last goes to this test's callbacks, not the next one's
    QCoreApplication::sendPostedEvents();
    m_messages.reset();
    m_dir.reset();
}

void tst_ZtCameraReconnect::start(int downMs, const QByteArray& coreSettings)
{
    QVERIFY(m_dir->writeFile(QStringLiteral("config/corectrl.json"), coreSettings));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/camera.json"), CameraJson));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/area.json"),
                             QByteArray(R"({"fps": 50, "loss": {"after_frames": 20, "down_ms": )")
                                 + QByteArray::number(downMs) + "}}"));
    m_core = Lib_CoreCtrl_Init();
    QVERIFY(m_core);
    const std::shared_ptr<Seen> seen = m_seen;
    QVERIFY(m_core->ISetImageVariantFunc([](int id) { return QVariant(id); }));
    QVERIFY(m_core->ISetShowImageFunc([seen](const QString&, QImage image) { seen->frameIds.append(frameIdOf(image)); }));
    QVERIFY(m_core->ISetAlgorithmResultFunc([](const QString&, const QVariantMap&) {}));
    QVERIFY(m_core->ISetCameraStateFunc([seen](const QString& key, int state, bool ok) {
        if (key == QLatin1String("area"))
            seen->outcomes.append({state, ok, seen->clock.elapsed()});
    }));
    QVERIFY(m_core->IStart() > 0);
}

QStringList tst_ZtCameraReconnect::warningsContaining(const QString& part) const
{
    QStringList texts;
    for (const MessageCapture::Message& m : m_messages->messages()) {
        if (m.type == QtWarningMsg && m.text.contains(part))
            texts.append(m.text);
    }
    return texts;
}

void tst_ZtCameraReconnect::backAfterLoss()
{
    const int downMs = 500;
    start(downMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_seen->outcomes.size(), 3, 10000);
    QCOMPARE(m_seen->outcomes[0].state, int(CameraState::Running));
    QVERIFY(!m_seen->outcomes[0].ok); // lost
    QCOMPARE(m_seen->outcomes[1].state, int(CameraState::Opened));
    QVERIFY(m_seen->outcomes[1].ok);
    QCOMPARE(m_seen->outcomes[2].state, int(CameraState::Running));
    QVERIFY(m_seen->outcomes[2].ok);
    // the device answers again downMs after it went, which the library saw
    // within a tick: Running again within 2 s of that
    const qint64 backMs = m_seen->outcomes[2].atMs - m_seen->outcomes[0].atMs;
    QVERIFY2(backMs <= downMs + 2000, qPrintable(QString::number(backMs)));
    CameraRecord record;
    QVERIFY(m_core->IGetCameraConfig(QStringLiteral("area"), record));
    QCOMPARE(record.state, int(CameraState::Running));

    // told with the camera's own reason, and back with the images lost
    const QStringList lost = warningsContaining(QStringLiteral("Camera area lost while capturing: "));
    QCOMPARE(lost.size(), 1);
    QVERIFY2(lost[0].contains(QStringLiteral("the virtual device stopped answering (simulated loss) (its last frame came ")),
             qPrintable(lost[0]));
    QTRY_COMPARE_WITH_TIMEOUT(warningsContaining(QStringLiteral("Camera area back after ")).size(), 1, 5000);
    const QString back = warningsContaining(QStringLiteral("Camera area back after ")).first();

    // the images before and after the gap, by their device frame ids
    QTRY_VERIFY_WITH_TIMEOUT(m_seen->frameIds.size() >= 25, 10000);
    int gap = -1;
    for (int i = 1; i < m_seen->frameIds.size(); ++i) {
        if (m_seen->frameIds[i] != m_seen->frameIds[i - 1] + 1) {
            QCOMPARE(gap, -1); // one gap only
            gap = i;
        }
    }
    QCOMPARE(gap, 20);
    const quint64 last = m_seen->frameIds[gap - 1];
    const quint64 first = m_seen->frameIds[gap];
    QVERIFY(first > last + 1); // the free-running device went on counting while lost
    const QString images = QStringLiteral("%1 images lost (device frame ids %2 to %3)")
                               .arg(first - last - 1)
                               .arg(last + 1)
                               .arg(first - 1);
    QVERIFY2(back.contains(images), qPrintable(back + QStringLiteral(" / ") + images));
    QVERIFY2(back.contains(QStringLiteral(" s down (Running again at ")), qPrintable(back));
}

void tst_ZtCameraReconnect::reconnectOff()
{
    start(300, R"({"core_setting": {"reconnect": false}})");
    QTRY_COMPARE_WITH_TIMEOUT(m_seen->outcomes.size(), 1, 10000);
    QCOMPARE(m_seen->outcomes[0].state, int(CameraState::Running));
    QVERIFY(!m_seen->outcomes[0].ok);
    QCOMPARE(warningsContaining(QStringLiteral("it stays Closed (reconnecting is off)")).size(), 1);
    // well past the device's return: nobody reopened it
    QTest::qWait(1500);
    QCOMPARE(m_seen->outcomes.size(), 1);
    CameraRecord record;
    QVERIFY(m_core->IGetCameraConfig(QStringLiteral("area"), record));
    QCOMPARE(record.state, int(CameraState::Closed));
}

void tst_ZtCameraReconnect::hostStepEndsIt()
{
    const int downMs = 1500;
    start(downMs, R"({"core_setting": {"reconnect_delay_ms": 1000}})");
    QTRY_COMPARE_WITH_TIMEOUT(m_seen->outcomes.size(), 1, 10000);
    // the host stops it before the library's first reopen
    QVERIFY(m_core->IStopCameraAsync(QStringLiteral("area")));
    QTRY_COMPARE_WITH_TIMEOUT(m_seen->outcomes.size(), 2, 5000);
    QCOMPARE(m_seen->outcomes[1].state, int(CameraState::Paused));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_messages->countContaining(QtInfoMsg, QStringLiteral("Camera area: no longer reopened by the library")), 1,
        5000);
    QTest::qWait(downMs);
    QCOMPARE(m_seen->outcomes.size(), 2);
    CameraRecord record;
    QVERIFY(m_core->IGetCameraConfig(QStringLiteral("area"), record));
    QCOMPARE(record.state, int(CameraState::Paused));
}

QTEST_GUILESS_MAIN(tst_ZtCameraReconnect)
#include "tst_ztcamerareconnect.moc"
