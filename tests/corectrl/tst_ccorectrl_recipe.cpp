// Recipes through the controller and its exports: the station's start
// recipe reaches the camera records, a switch while the test cameras stream
// inspects every image wholly under one recipe and sets the cameras'
// parameters, and a recipe that cannot be read leaves the one in force.
// cam1 runs vxAlgorithm_echo, which tells the settings it was made with;
// cam2 runs vxAlgorithm (algo_publish).
#include "CoreCtrlTest.h"
#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"

#include "ICoreCtrl.h"
#include "core/CCoreCtrl.h"

#include <QCryptographicHash>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

// Recipe A is in force from the start, so echo-station.json reaches cam1 only once no recipe is
// selected. cam2 has no entry here.
const QByteArray StationFile = R"({"cameras": {
    "cam1": {"plugin": "vxAlgorithm_echo", "settings": "config/echo-station.json"}
}, "recipe": "A"})";

// The settings carry the name of their owner: settingsOf("A") is {"product": "A"}. Tests compare
// what cam1's algorithm returns byte for byte with this text, so the files and the expectations
// must both come from here.
QByteArray settingsOf(const QString& recipe)
{
    return QStringLiteral("{\"product\": \"%1\"}").arg(recipe).toUtf8();
}

// Empty when the result has no recipe entry, since a missing key yields an empty map and then an
// empty string.
QString recipeOf(const QVariantMap& result)
{
    return result.value("recipe").toMap().value("name").toString();
}

// The results of each camera under recipe among those delivered from first on.
int underSince(int first, const QString& recipe)
{
    // Counts from first on, so results of an earlier turn of the same recipe stay out.
    QMap<QString, int> counts;
    for (int i = first; i < deliveredResults().size(); ++i) {
        if (recipeOf(deliveredResults().at(i).result) == recipe)
            ++counts[deliveredResults().at(i).key];
    }
    // The slower camera decides: 7 results of cam1 and 3 of cam2 give 3, and a camera without any
    // gives 0.
    return std::min(counts.value(kCam1), counts.value(kCam2));
}

} // namespace

// The directory and its files last for all tests, while each test gets a controller of its own.
class tst_CCoreCtrlRecipe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startRecipeReachesTheRecords();
    void switchWhileStreaming();
    void failingRecipeKeepsTheOneInForce();
    void refusedFromAnotherThread();

private:
    QByteArray hashOf(const QString& recipe) const;
    void stream(const QString& key);

    // Declared before m_core, so it is destroyed after it and the directory outlives the
    // controller.
    std::unique_ptr<TempWorkDir> m_dir;
    TestCamControl* m_cam = nullptr;
    std::unique_ptr<CCoreCtrl> m_core;
};

void tst_CCoreCtrlRecipe::initTestCase()
{
    m_dir.reset(new TempWorkDir);
    QVERIFY(m_dir->isValid());
    m_cam = testCamControl();
    QVERIFY2(m_cam, "vxCam_250 not on the library path");
    QVERIFY(m_dir->writeFile(QStringLiteral("config/corectrl.json"), coreSettings(4)));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/camera.json"), kCameraJson));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/algorithms.json"), StationFile));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/echo-station.json"), settingsOf(QStringLiteral("station"))));
    // A names no gain and leaves cam2 out, while B sets both exposure and gain on cam1. The gain
    // check after the switches relies on this difference. The settings path is taken relative to
    // the recipe's own folder.
    QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/A/recipe.json"),
                             R"({"cameras": {"cam1": {"settings": "cam1.json", "exposure": 100}}})"));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/B/recipe.json"),
                             R"({"cameras": {"cam1": {"settings": "cam1.json", "exposure": 200, "gain": 3},
                                             "cam2": {}}})"));
    for (const QString& recipe : {QStringLiteral("A"), QStringLiteral("B")})
        QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/%1/cam1.json").arg(recipe), settingsOf(recipe)));
    recordAlgorithmResults();
}

void tst_CCoreCtrlRecipe::init()
{
    // Camera state and recorded results are cleared before the new controller exists, so nothing
    // it causes is lost.
    m_cam->reset();
    deliveredResults().clear();
    m_core.reset(new CCoreCtrl);
}

void tst_CCoreCtrlRecipe::cleanup()
{
    // Runs after a failed test too, so a controller still started there does not live on into the
    // next one.
    m_core.reset();
}

QByteArray tst_CCoreCtrlRecipe::hashOf(const QString& recipe) const
{
    const QString folder = QStringLiteral("config/recipes/%1/").arg(recipe);
    // The recipe's hash covers recipe.json followed by the settings file it names, as lower-case
    // SHA-256 hex. The order of the two matters. Files are read back from disk, so the value
    // follows what was really written.
    return QCryptographicHash::hash(m_dir->readFile(folder + "recipe.json") + m_dir->readFile(folder + "cam1.json"),
                                    QCryptographicHash::Sha256)
        .toHex();
}

void tst_CCoreCtrlRecipe::stream(const QString& key)
{
    TestCamStream stream;
    stream.frame = smallFrame(1);
    stream.frame.frameNo = 1;
    stream.intervalMs = 2;
    m_cam->setStream(key, stream);
}

// The recipe is asked for before IStart, so constructing the controller must already have put it
// in force.
void tst_CCoreCtrlRecipe::startRecipeReachesTheRecords()
{
    QString name;
    QString hash;
    QVERIFY(Lib_CoreCtrl_Recipe(m_core.get(), &name, &hash));
    QCOMPARE(name, QStringLiteral("A"));
    QCOMPARE(hash.toLatin1(), hashOf(QStringLiteral("A")));
    // before any camera exists: into the record the camera is made on
    CameraRecord record;
    QVERIFY(m_core->IGetCameraConfig(kCam1, record));
    QCOMPARE(record.exposure, 100);

    m_core->IStart();
    QCOMPARE(m_cam->pushFrame(kCam1, smallFrame(2)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), 1, 10000);
    QCOMPARE(recipeOf(deliveredResults().first().result), QStringLiteral("A"));
    // The station file gives cam1 other settings, so finding A's here shows that the recipe's
    // settings take their place.
    QCOMPARE(deliveredResults().first().result.value("settings").toByteArray(), settingsOf(QStringLiteral("A")));
}

void tst_CCoreCtrlRecipe::switchWhileStreaming()
{
    m_core->IStart();
    stream(kCam1);
    stream(kCam2);
    QStringList order{QStringLiteral("A")};
    for (int i = 1; i <= 8; ++i) {
        // Odd passes select B and even ones A. As the start recipe is A, each of the eight passes
        // is a real change, and the last leaves A in force.
        const QString next = i % 2 ? QStringLiteral("B") : QStringLiteral("A");
        // Taken before the switch, so that results delivered while it runs are counted as well.
        const int before = deliveredResults().size();
        QString reason;
        QVERIFY2(Lib_CoreCtrl_SelectRecipe(m_core.get(), next, &reason), qPrintable(reason));
        order.append(next);
        // results of images taken before may still be on their way: wait
        // for some of the new recipe's own
        QTRY_VERIFY_WITH_TIMEOUT(underSince(before, next) >= 4, 10000);
        // the recipe's camera parameters, once the switch is done
        int exposure = 0;
        QVERIFY(m_core->IGetCameraExposure(kCam1, &exposure));
        QCOMPARE(exposure, next == QLatin1String("A") ? 100 : 200);
    }
    // A is in force now but names no gain, so the 3 set by B remains: a switch leaves alone what
    // the new recipe does not mention.
    QCOMPARE(m_cam->param(kCam1, CameraParam::ParamGain), 3);
    // The cameras fall silent first, then the controller stops, then pending deliveries are
    // awaited. Only after that is the list complete and safe to walk.
    m_cam->stopStream(kCam1);
    m_cam->stopStream(kCam2);
    m_core->IStop();
    QVERIFY(waitForDeliveries());

    QMap<QString, int> seen;
    for (const DeliveredResult& delivered : qAsConst(deliveredResults())) {
        const QString recipe = recipeOf(delivered.result);
        QVERIFY2(recipe == "A" || recipe == "B", qPrintable(delivered.key));
        // Name, hash and, for cam1, settings must all belong to one recipe. An image caught
        // halfway through a switch would mix them, such as A's name with B's settings.
        QCOMPARE(delivered.result.value("recipe").toMap().value("hash").toByteArray(), hashOf(recipe));
        ++seen[delivered.key + recipe];
        if (delivered.key == kCam1)
            QCOMPARE(delivered.result.value("settings").toByteArray(), settingsOf(recipe));
        else
            QVERIFY(delivered.result.contains("checksum"));
    }
    for (const QString& key : {kCam1, kCam2})
        QVERIFY2(seen.value(key + "A") > 0 && seen.value(key + "B") > 0,
                 qPrintable(QStringLiteral("%1: %2 under A, %3 under B").arg(key).arg(seen.value(key + "A")).arg(seen.value(key + "B"))));
}

void tst_CCoreCtrlRecipe::failingRecipeKeepsTheOneInForce()
{
    // The recipe itself is well-formed; only the settings file it names is absent.
    QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/C/recipe.json"),
                             R"({"cameras": {"cam1": {"settings": "absent.json"}}})"));
    MessageCapture capture;
    QString reason;
    QVERIFY(!Lib_CoreCtrl_SelectRecipe(m_core.get(), QStringLiteral("C"), &reason));
    const QString expected = QStringLiteral("./config/recipes/C/recipe.json: \"cameras\" / \"cam1\" / settings file "
                                            "config/recipes/C/absent.json does not exist");
    QCOMPARE(reason, expected);
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Recipe C not put in force, A stays: %1 - "
                                                        "CCoreCtrl::selectRecipe")
                                             .arg(expected)),
             1);
    QString name;
    QVERIFY(Lib_CoreCtrl_Recipe(m_core.get(), &name, nullptr));
    QCOMPARE(name, QStringLiteral("A"));
    QVERIFY(!Lib_CoreCtrl_SelectRecipe(nullptr, QStringLiteral("A"), &reason));
    QVERIFY(!Lib_CoreCtrl_Recipe(nullptr, &name, nullptr));

    // back to none: results name no recipe
    QVERIFY(Lib_CoreCtrl_SelectRecipe(m_core.get(), QString(), nullptr));
    // With no recipe in force the query returns false and leaves the name empty.
    QVERIFY(!Lib_CoreCtrl_Recipe(m_core.get(), &name, nullptr));
    QCOMPARE(name, QString());
    m_core->IStart();
    QCOMPARE(m_cam->pushFrame(kCam1, smallFrame(2)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(deliveredResults().size(), 1, 10000);
    QVERIFY(!deliveredResults().first().result.contains("recipe"));
    QCOMPARE(deliveredResults().first().result.value("settings").toByteArray(), settingsOf(QStringLiteral("station")));
}

void tst_CCoreCtrlRecipe::refusedFromAnotherThread()
{
    // no message capture: its lock would order the two threads for the
    // ThreadSanitizer build, which is to see that nothing else does
    bool selected = true;
    // Both flags start as true, so only a refusal in the other thread can turn them false.
    QString reason;
    bool inForce = true;
    // the host's thread switches meanwhile, as it may at any time
    std::thread other([&] {
        selected = Lib_CoreCtrl_SelectRecipe(m_core.get(), QStringLiteral("B"), &reason);
        inForce = Lib_CoreCtrl_Recipe(m_core.get(), nullptr, nullptr);
    });
    QVERIFY(Lib_CoreCtrl_SelectRecipe(m_core.get(), QStringLiteral("B"), nullptr));
    // The join orders the other thread's writes before the reads below.
    other.join();
    QVERIFY(!selected);
    QVERIFY(!inForce);
    QCOMPARE(reason, QStringLiteral("called from a thread other than the host's"));
}

QTEST_GUILESS_MAIN(tst_CCoreCtrlRecipe)
#include "tst_ccorectrl_recipe.moc"
