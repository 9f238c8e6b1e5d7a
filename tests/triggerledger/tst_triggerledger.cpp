// The trigger ledger through the real library and the real virtual camera:
// three cameras on one simulated photo-eye, two of them missing triggers and
// dropping images, account for every trigger, as an image or as a lost
// record; software triggers that get no image are lost after the timeout
// corectrl.json sets.
#include "MessageCapture.h"
#include "TempWorkDir.h"

#include "ICoreCtrl.h"

#include <QMap>
#include <QSet>
#include <QtTest>

#include <memory>

namespace {

// What came back of one camera.
struct Account
{
    QSet<qint64> imaged;        // trigger numbers of the images
    QMap<qint64, qint64> lost;  // lost triggers: first number, count
    int lostRecords = 0;
    int imageRecords = 0;       // "images" records: frame ids of no known trigger
    qint64 lostFrames = 0;      // frame ids the trigger records say never came
    qint64 results = 0;
    QVariantMap lastLost;
    bool overlap = false;       // a trigger both imaged and lost, or lost twice
};

QByteArray photoEyeFile(double miss, double drop)
{
    return QStringLiteral(R"({"trigger": {"photo_eye": {"rate": 200, "jitter_ms": 1, "seed": 3,
                          "miss": %1, "drop": %2}}})")
        .arg(miss)
        .arg(drop)
        .toUtf8();
}

} // namespace

class tst_TriggerLedger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyTriggerOfAPhotoEyeAccountedFor();
    void softwareTriggerWithoutImageIsLost();

private:
    // Every trigger from the first image's to the last image's of the camera,
    // an image or lost, once.
    static bool accountedFor(const Account& account);

    std::unique_ptr<TempWorkDir> m_dir;
    std::unique_ptr<MessageCapture> m_messages;
    ICoreCtrl* m_core = nullptr;
    QMap<QString, Account> m_accounts;
    QMap<QString, bool> m_stopped;
};

// One controller for the whole program, as the configuration is the
// process's: three cameras on one photo-eye, one in software trigger mode,
// one running free.
void tst_TriggerLedger::initTestCase()
{
    m_dir.reset(new TempWorkDir);
    m_messages.reset(new MessageCapture);
    QVERIFY(m_dir->writeFile(QStringLiteral("config/top.json"), photoEyeFile(0, 0)));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/side.json"), photoEyeFile(0.05, 0.05)));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/bottom.json"), photoEyeFile(0, 0.1)));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/soft.json"), R"({"trigger": "software", "fps": 100})"));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/free.json"), R"({"fps": 20})"));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/camera.json"), R"({"devices": {
        "top": {"id": 1, "type": 100, "width": 32, "height": 24, "format": "GRAY8", "camera_file": "config/top.json"},
        "side": {"id": 2, "type": 100, "width": 32, "height": 24, "format": "GRAY8", "camera_file": "config/side.json"},
        "bottom": {"id": 3, "type": 100, "width": 32, "height": 24, "format": "GRAY8", "camera_file": "config/bottom.json"},
        "soft": {"id": 4, "type": 100, "width": 32, "height": 24, "format": "GRAY8", "camera_file": "config/soft.json"},
        "free": {"id": 5, "type": 100, "width": 32, "height": 24, "format": "GRAY8", "camera_file": "config/free.json"}
    }})"));
    // the timeout where a station sets it
    QVERIFY(m_dir->writeFile(QStringLiteral("config/corectrl.json"),
                             R"({"core_setting": {"image_threads": 2, "trigger_timeout_ms": 100}})"));
    m_core = Lib_CoreCtrl_Init();
    m_core->ISetCameraStateFunc([this](const QString& key, int state, bool ok) {
        if (state == CameraState::Paused && ok)
            m_stopped[key] = true;
    });
    m_core->ISetAlgorithmResultFunc([this](const QString& key, const QVariantMap& map) {
        Account& account = m_accounts[key];
        if (map.contains(QStringLiteral("lost"))) {
            const QVariantMap lost = map.value(QStringLiteral("lost")).toMap();
            account.lastLost = lost;
            if (lost.value(QStringLiteral("kind")).toString() == QLatin1String("images")) {
                ++account.imageRecords;
                return;
            }
            ++account.lostRecords;
            const qint64 first = lost.value(QStringLiteral("trigger")).toLongLong();
            const qint64 count = lost.value(QStringLiteral("count")).toLongLong();
            for (qint64 n = first; n < first + count; ++n)
                account.overlap |= account.imaged.contains(n) || account.lost.contains(n);
            account.lost.insert(first, count);
            account.lostFrames = qMax(account.lostFrames, lost.value(QStringLiteral("frames")).toLongLong());
            return;
        }
        ++account.results;
        const QVariantMap device =
            map.value(QStringLiteral("frame")).toMap().value(QStringLiteral("device")).toMap();
        if (device.contains(QStringLiteral("trigger_count"))) {
            const qint64 n = device.value(QStringLiteral("trigger_count")).toLongLong();
            account.overlap |= account.imaged.contains(n) || account.lost.contains(n);
            account.imaged.insert(n);
        }
    });
    QVERIFY(m_core->IStart() > 0);
}

void tst_TriggerLedger::cleanupTestCase()
{
    if (m_core)
        m_core->IStop();
    Lib_CoreCtrl_Free(m_core);
    m_core = nullptr;
    m_messages.reset();
    m_dir.reset();
}

bool tst_TriggerLedger::accountedFor(const Account& account)
{
    if (account.imaged.isEmpty() || account.overlap)
        return false;
    const qint64 first = *std::min_element(account.imaged.cbegin(), account.imaged.cend());
    const qint64 last = *std::max_element(account.imaged.cbegin(), account.imaged.cend());
    qint64 lostWithin = 0;
    for (auto it = account.lost.cbegin(); it != account.lost.cend(); ++it)
        if (it.key() > first && it.key() < last)
            lostWithin += it.value();
    return account.imaged.size() + lostWithin == last - first + 1;
}

void tst_TriggerLedger::everyTriggerOfAPhotoEyeAccountedFor()
{
    const QStringList keys{QStringLiteral("top"), QStringLiteral("side"), QStringLiteral("bottom")};
    QTRY_VERIFY_WITH_TIMEOUT(m_accounts.value(keys[0]).results >= 150 && m_accounts.value(keys[1]).results >= 150
                                 && m_accounts.value(keys[2]).results >= 150,
                             30000);
    // stopped, not torn down, so that the images on their way still get results
    for (const QString& key : keys)
        QVERIFY(m_core->IStopCameraAsync(key));
    for (const QString& key : keys)
        QTRY_VERIFY_WITH_TIMEOUT(m_stopped.value(key), 10000);
    for (const QString& key : keys)
        QTRY_VERIFY2_WITH_TIMEOUT(accountedFor(m_accounts.value(key)), qPrintable(key), 10000);

    const Account top = m_accounts.value(keys[0]);
    const Account side = m_accounts.value(keys[1]);
    const Account bottom = m_accounts.value(keys[2]);
    QCOMPARE(top.lostRecords, 0);
    QVERIFY(side.lostRecords > 0);
    QVERIFY(bottom.lostRecords > 0);
    // bottom only drops: its lost triggers left frame ids unseen
    QVERIFY(bottom.lostFrames > 0);
    // a drop is told with its trigger, never a second time as lost images
    QCOMPARE(side.imageRecords + bottom.imageRecords + top.imageRecords, 0);
    // the counts come with each record
    const QVariantMap totals = bottom.lastLost.value(QStringLiteral("totals")).toMap();
    QCOMPARE(totals.value(QStringLiteral("triggers")).toLongLong(),
             totals.value(QStringLiteral("images")).toLongLong()
                 + totals.value(QStringLiteral("lost_triggers")).toLongLong());
    QCOMPARE(bottom.lastLost.value(QStringLiteral("source")).toString(), QStringLiteral("line"));
    QCOMPARE(bottom.lastLost.value(QStringLiteral("camera")).toString(), QStringLiteral("bottom"));
    QVERIFY(m_messages->countContaining(QtWarningMsg, QStringLiteral(" of camera bottom: no image; frame id")) > 0);
}

void tst_TriggerLedger::softwareTriggerWithoutImageIsLost()
{
    for (int i = 0; i < 3; ++i) {
        m_core->ITriggerCamerasAsync({QStringLiteral("soft")});
        // a free-running camera takes no software trigger: each is lost
        m_core->ITriggerCamerasAsync({QStringLiteral("free")});
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_accounts.value(QStringLiteral("free")).lostRecords, 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_accounts.value(QStringLiteral("soft")).results, qint64(3), 10000);
    const Account free = m_accounts.value(QStringLiteral("free"));
    QCOMPARE(free.lost.keys(), (QList<qint64>{1, 2, 3}));
    QCOMPARE(free.lastLost.value(QStringLiteral("reason")).toString(), QStringLiteral("no image after 100 ms"));
    QCOMPARE(free.lastLost.value(QStringLiteral("source")).toString(), QStringLiteral("software"));
    QVERIFY(free.lastLost.contains(QStringLiteral("sent_monotonic_us")));
    QCOMPARE(m_messages->count(QtWarningMsg, QStringLiteral("trigger 2 of camera free: no image after 100 ms")), 1);
    // the soft camera's triggers all ended as images
    QCOMPARE(m_accounts.value(QStringLiteral("soft")).lostRecords, 0);
}

QTEST_GUILESS_MAIN(tst_TriggerLedger)
#include "tst_triggerledger.moc"
