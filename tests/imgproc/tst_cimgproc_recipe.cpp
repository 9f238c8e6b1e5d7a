// The algorithm host's recipes: put in force at load and switched while
// workers run, every image wholly under one recipe, a recipe that cannot be
// read leaving the one in force. vxAlgorithm_echo tells with each image the
// settings its object was made with, so a result shows the settings it was
// inspected under beside the recipe it names.
#include "ImgProcTest.h"

#include "DeliveredResults.h"
#include "MessageCapture.h"
#include "TempWorkDir.h"
#include "TestCameraImage.h"

#include <QCryptographicHash>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

// Runs CImgProc in a temporary working folder that holds a station file and the recipes A and B,
// and judges it mainly by the results it delivers. init() writes the folder anew for each test, so
// a test may spoil its files. inspect() sends a single image and returns its result, while
// hashOf() works out the expected hash from the files as they are at the time of the call. The
// test under load pushes images from threads of its own and compares the algorithms' object
// records with counts taken at its start.
const QString Echo = QStringLiteral("vxAlgorithm_echo");
const QString Plain = QStringLiteral("vxAlgorithm_plain");

// cam1 runs the echo, cam2 the algorithm of Algorithm_Create alone, cam3
// vxAlgorithm, cam4 nothing that can run; each recipe gives cam1 a file
// and names cam2 without one.
const QByteArray StationFile = R"({"cameras": {
    "cam1": {"plugin": "vxAlgorithm_echo", "settings": "config/echo-station.json"},
    "cam2": {"plugin": "vxAlgorithm_plain"},
    "cam4": {"plugin": "no algorithm of ours"}
}, "recipe": "A"})";

// The extra text lands inside cam1's object right after its settings member, so it must start with
// a comma: `, "gian": 2` gives `{"settings": "cam1.json", "gian": 2}`.
QByteArray recipeFile(const char* camera1Extra = "")
{
    return QByteArray(R"({"cameras": {"cam1": {"settings": "cam1.json")") + camera1Extra + R"(}, "cam2": {}}})";
}

// The name is part of the content, so the bytes an algorithm was given tell which file they came
// from: A gives `{"product": "A"}`. It is inserted without escaping, so it must not contain quotes
// or backslashes.
QByteArray settingsOf(const QString& recipe)
{
    return QStringLiteral("{\"product\": \"%1\"}").arg(recipe).toUtf8();
}

// A result without a recipe gives an empty string, since a missing map entry reads as an invalid
// value.
QString recipeOf(const QVariantMap& result)
{
    return result.value("recipe").toMap().value("name").toString();
}

} // namespace

class tst_CImgProcRecipe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void startsWithTheStationsRecipe();
    void switchUnderLoadNeverMixes();
    void failingRecipeLeavesTheOneInForce_data();
    void failingRecipeLeavesTheOneInForce();
    void editedRecipeIsTakenAnew();
    void noRecipe();
    void startRecipeThatFails();

private:
    // One image of camera through host, in this thread; its one result.
    QVariantMap inspect(CImgProc& host, const QString& camera);
    QByteArray hashOf(const QString& recipe) const;

    std::unique_ptr<TempWorkDir> m_dir;
};

void tst_CImgProcRecipe::initTestCase()
{
    // The delivery object belongs to the thread that first asks for it, so it is made here, before
    // any worker thread can push an image.
    QFunctionTransfer::instance();
    recordAlgorithmResults();
}

void tst_CImgProcRecipe::init()
{
    // The list of results is shared by all tests of the process and would otherwise still hold
    // those of the test before.
    deliveredResults().clear();
    m_dir.reset(); // the one before gives the working folder back first
    m_dir.reset(new TempWorkDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(m_dir->writeFile(QStringLiteral("config/algorithms.json"), StationFile));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/echo-station.json"), settingsOf(QStringLiteral("station"))));
    // Both recipes get the same recipe.json and differ only in cam1.json, so different hashes for
    // A and B show that the settings files are hashed too.
    for (const QString& recipe : {QStringLiteral("A"), QStringLiteral("B")}) {
        QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/%1/recipe.json").arg(recipe), recipeFile()));
        QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/%1/cam1.json").arg(recipe), settingsOf(recipe)));
    }
}

// Clears the recorded results, so anything a caller still needs from them has to be copied first.
// A timeout, no result or more than one gives an empty map, on which the callers' comparisons of
// settings fail.
QVariantMap tst_CImgProcRecipe::inspect(CImgProc& host, const QString& camera)
{
    deliveredResults().clear();
    auto buffer = makeTestCameraImage(camera, PixelFormat::GRAY8, 8, 4);
    processBuffer(host, buffer.get());
    if (!waitForDeliveries() || deliveredResults().size() != 1)
        return QVariantMap();
    return deliveredResults().first().result;
}

// SHA-256 over recipe.json followed by cam1.json, in hex. The order matters, and a further
// settings file named by a recipe would have to be added here. The files are read at each call, so
// after an edit the hash is that of the new content.
QByteArray tst_CImgProcRecipe::hashOf(const QString& recipe) const
{
    const QString folder = QStringLiteral("config/recipes/%1/").arg(recipe);
    return QCryptographicHash::hash(m_dir->readFile(folder + "recipe.json") + m_dir->readFile(folder + "cam1.json"),
                                    QCryptographicHash::Sha256)
        .toHex();
}

void tst_CImgProcRecipe::startsWithTheStationsRecipe()
{
    CImgProc host;
    host.loadAlgorithm({QStringLiteral("cam1"), QStringLiteral("cam2"), QStringLiteral("cam3")});
    QCOMPARE(host.recipe().name, QStringLiteral("A"));
    QCOMPARE(host.recipe().hash, hashOf(QStringLiteral("A")));
    QCOMPARE(host.startRecipe().name, QStringLiteral("A"));

    // The whole map is compared with each result's recipe entry, so a member too many fails as
    // well as a wrong name or hash.
    const QVariantMap stamp{{QStringLiteral("name"), QStringLiteral("A")},
                            {QStringLiteral("hash"), QString::fromLatin1(hashOf(QStringLiteral("A")))}};
    const QVariantMap echo = inspect(host, QStringLiteral("cam1"));
    // The recipe's file takes the place of config/echo-station.json, which the station file names
    // for cam1.
    QCOMPARE(echo.value("settingsFile").toString(), QStringLiteral("config/recipes/A/cam1.json"));
    QCOMPARE(echo.value("settings").toByteArray(), settingsOf(QStringLiteral("A")));
    QCOMPARE(echo.value("madeRecipe").toString(), QStringLiteral("A"));
    QCOMPARE(echo.value("madeRecipeHash").toByteArray(), hashOf(QStringLiteral("A")));
    QCOMPARE(echo.value("recipe").toMap(), stamp);
    // every camera's results name the recipe in force, those it does not name too
    for (const QString& camera : {QStringLiteral("cam2"), QStringLiteral("cam3")}) {
        const QVariantMap result = inspect(host, camera);
        // The checksum shows that an algorithm really ran; the empty map inspect() returns on
        // failure has none. cam3 is named by neither the station file nor the recipe.
        QVERIFY2(result.contains("checksum"), qPrintable(camera));
        QCOMPARE(result.value("recipe").toMap(), stamp);
    }
}

void tst_CImgProcRecipe::switchUnderLoadNeverMixes()
{
    const int workers = 4;
    const int switches = 12;
    // The algorithms' records can already hold objects from hosts of earlier tests, so this test
    // looks only at what is added after these counts.
    const int echoDeletedBefore = algorithmControl({}, Echo).value("deleted").toList().size();
    const int plainCreatedBefore = algorithmControl({}, Plain).value("created").toList().size();
    const int plainDeletedBefore = algorithmControl({}, Plain).value("deleted").toList().size();

    // Held by pointer so that the host can be destroyed in the middle of the test and the
    // deletions this causes can be counted.
    auto host = std::make_unique<CImgProc>();
    host->loadAlgorithm();
    std::atomic<bool> stop{false};
    // Sized before the threads start: each worker writes only its own element, and the ids are
    // read after the join, so no lock is needed.
    std::vector<qulonglong> threadIds(workers);
    std::vector<std::thread> threads;
    for (int worker = 0; worker < workers; ++worker) {
        // The worker number is captured by value because the loop variable changes while the
        // threads start; everything else is shared by reference and outlives the join.
        threads.emplace_back([&, worker] {
            threadIds[worker] = currentThreadAddress();
            auto echo = makeTestCameraImage(QStringLiteral("cam1"), PixelFormat::GRAY8, 8, 4, worker);
            auto plain = makeTestCameraImage(QStringLiteral("cam2"), PixelFormat::GRAY8, 8, 4, worker);
            // paced and bounded, as cameras are, so that the host's thread
            // keeps up with the results
            for (int i = 0; i < 20000 && !stop; ++i) {
                processBuffer(*host, echo.get());
                processBuffer(*host, plain.get());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // The recipes in the order they were put in force, A, B, A, B and so on, 13 entries in the
    // end; the order check below walks along it.
    QStringList inForce{QStringLiteral("A")};
    for (int i = 1; i <= switches; ++i) {
        // The host starts with A, so odd switches take B and even ones A, and each one really
        // changes the recipe.
        const QString next = i % 2 ? QStringLiteral("B") : QStringLiteral("A");
        // Only results after this position count towards the 16 awaited below. Otherwise the third
        // switch, to B again, would be satisfied at once by results from the first. It is an index
        // and not an iterator because the list grows during the wait.
        const int before = deliveredResults().size();
        QString reason;
        QVERIFY2(host->selectRecipe(next, QStringList(), &reason, nullptr), qPrintable(reason));
        inForce.append(next);
        // some images under each recipe: results of images taken up before
        // may still be on their way
        QTRY_VERIFY_WITH_TIMEOUT(
            std::count_if(deliveredResults().cbegin() + before, deliveredResults().cend(),
                          [&next](const DeliveredResult& delivered) { return recipeOf(delivered.result) == next; }) >=
                4 * workers,
            10000);
    }
    // Stop, join and then wait for the deliveries, in this order: once the workers have ended no
    // new image can come, so the list is complete and stays unchanged for the loops below.
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    QVERIFY(waitForDeliveries());

    // every result names one recipe, and the settings it was inspected
    // under are that recipe's
    QMap<QString, int> seen;
    int echoResults = 0;
    for (const DeliveredResult& delivered : qAsConst(deliveredResults())) {
        const QString recipe = recipeOf(delivered.result);
        QVERIFY2(recipe == "A" || recipe == "B", qPrintable(recipe));
        QCOMPARE(delivered.result.value("recipe").toMap().value("hash").toByteArray(), hashOf(recipe));
        ++seen[recipe];
        // Only the echo tells its settings, so for cam2 the check ends with the recipe's name and
        // hash.
        if (delivered.key != QLatin1String("cam1"))
            continue;
        ++echoResults;
        QCOMPARE(delivered.result.value("settings").toByteArray(), settingsOf(recipe));
        QCOMPARE(delivered.result.value("madeRecipe").toString(), recipe);
    }
    // Without results from both recipes and from the echo, the loop above would have proved
    // nothing.
    QVERIFY(seen.value("A") > 0 && seen.value("B") > 0);
    QVERIFY(echoResults > 0);
    // the results of one worker follow the switches in order: once a worker
    // has seen a recipe's successor it never goes back to the recipe
    for (const qulonglong thread : threadIds) {
        // The position only moves forward. Results A, B, B, A take it through 0, 1, 1, 2; a result
        // that matches no entry from there on drives it past the end and fails the test.
        int position = 0;
        for (const DeliveredResult& delivered : qAsConst(deliveredResults())) {
            if (delivered.key != QLatin1String("cam1") || delivered.result.value("thread").toULongLong() != thread)
                continue;
            const QString recipe = recipeOf(delivered.result);
            while (position < inForce.size() && inForce.at(position) != recipe)
                ++position;
            QVERIFY2(position < inForce.size(), qPrintable(recipe));
        }
    }

    // The echo's objects of the recipe left behind are deleted in their own
    // worker at its switch; those of the algorithm without
    // Algorithm_CreateWith are made anew for each recipe and kept for unload.
    const QVariantMap echo = algorithmControl({}, Echo);
    // The offset was counted in the "deleted" list but is applied to "deletedIn", which relies on
    // both lists getting one entry per deletion. The host is still alive here, so these deletions
    // come from switches and not from unloading.
    const QVariantList echoDeletedIn = echo.value("deletedIn").toList().mid(echoDeletedBefore);
    QVERIFY(!echoDeletedIn.isEmpty());
    for (const QVariant& thread : echoDeletedIn)
        QVERIFY(std::find(threadIds.begin(), threadIds.end(), thread.toULongLong()) != threadIds.end());
    const int plainCreated = algorithmControl({}, Plain).value("created").toList().size() - plainCreatedBefore;
    // One object per worker would give exactly 4; more than that means that objects were made
    // again after a switch.
    QVERIFY2(plainCreated > workers, qPrintable(QString::number(plainCreated)));
    QCOMPARE(algorithmControl({}, Plain).value("deleted").toList().size(), plainDeletedBefore);
    // Destroying the host has to delete exactly the plain objects made during this test, and in
    // this thread, since the workers are gone.
    host.reset();
    const QVariantMap plain = algorithmControl({}, Plain);
    QCOMPARE(plain.value("deleted").toList().size(), plainDeletedBefore + plainCreated);
    for (const QVariant& thread : plain.value("deletedIn").toList().mid(plainDeletedBefore))
        QCOMPARE(thread.toULongLong(), currentThreadAddress());
}

void tst_CImgProcRecipe::failingRecipeLeavesTheOneInForce_data()
{
    QTest::addColumn<QString>("recipe");
    QTest::addColumn<QString>("file"); // written into config/recipes/<recipe>/, or nothing when empty
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    // init() writes no recipe C, so an empty file name is enough to make this row fail.
    QTest::newRow("no such recipe") << QStringLiteral("C") << QString() << QByteArray()
                                    << QStringLiteral("./config/recipes/C/recipe.json: does not exist");
    QTest::newRow("not a name") << QStringLiteral("../A") << QString() << QByteArray()
                                << QStringLiteral("\"../A\" is not a recipe name");
    QTest::newRow("a hidden name") << QStringLiteral(".A") << QString() << QByteArray()
                                   << QStringLiteral("\".A\" is not a recipe name");
    QTest::newRow("not JSON") << QStringLiteral("B") << QStringLiteral("recipe.json") << QByteArray("{\"cameras\": ")
                              << QStringLiteral("./config/recipes/B/recipe.json: is not valid JSON");
    QTest::newRow("a camera the station lacks")
        << QStringLiteral("B") << QStringLiteral("recipe.json")
        << QByteArray(R"({"cameras": {"cam1": {"settings": "cam1.json"}, "cam9": {}}})")
        << QStringLiteral("./config/recipes/B/recipe.json: the station has no camera \"cam9\"");
    QTest::newRow("a settings file missing") << QStringLiteral("B") << QStringLiteral("recipe.json")
                                             << QByteArray(R"({"cameras": {"cam1": {"settings": "gone.json"}}})")
                                             << QStringLiteral("settings file config/recipes/B/gone.json does not exist");
    // The file named here does exist, as init() writes it for recipe A, so the refusal is due to
    // the path alone.
    QTest::newRow("a settings file outside") << QStringLiteral("B") << QStringLiteral("recipe.json")
                                             << QByteArray(R"({"cameras": {"cam1": {"settings": "../A/cam1.json"}}})")
                                             << QStringLiteral("\"../A/cam1.json\" is not a file name of the recipe's folder");
    // A recipe may name a plugin for a camera in place of the station's; here that replacement
    // cannot be found.
    QTest::newRow("an algorithm missing") << QStringLiteral("B") << QStringLiteral("recipe.json")
                                          << recipeFile(", \"plugin\": \"vxAlgorithm_absent\"")
                                          << QStringLiteral("camera cam1: algorithm vxAlgorithm_absent");
    // recipeFile() still names cam1.json, so the plain algorithm is handed settings it has no way
    // to take.
    QTest::newRow("settings for an algorithm that takes none")
        << QStringLiteral("B") << QStringLiteral("recipe.json") << recipeFile(", \"plugin\": \"vxAlgorithm_plain\"")
        << QStringLiteral("has no Algorithm_CreateWith");
    QTest::newRow("an exposure that is no number") << QStringLiteral("B") << QStringLiteral("recipe.json")
                                                   << recipeFile(", \"exposure\": \"long\"")
                                                   << QStringLiteral("\"exposure\": expected a whole number");
    // The recipe's own entry for cam4 is sound; the fault lies in the station file's plugin name,
    // so the reason has to point to algorithms.json.
    QTest::newRow("a camera whose station entry cannot run")
        << QStringLiteral("B") << QStringLiteral("recipe.json")
        << QByteArray(R"({"cameras": {"cam4": {"settings": "cam1.json"}}})")
        << QStringLiteral("camera cam4: ./config/algorithms.json: \"cameras\" / \"cam4\" / \"plugin\": expected");
    QTest::newRow("a member unknown") << QStringLiteral("B") << QStringLiteral("recipe.json")
                                      << recipeFile(", \"gian\": 2")
                                      << QStringLiteral("\"gian\": unknown; did you mean \"gain\"?");
}

void tst_CImgProcRecipe::failingRecipeLeavesTheOneInForce()
{
    QFETCH(QString, recipe);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    // Rows that write a file write it into B, so recipe A stays intact and can be put in force by
    // the load below.
    if (!file.isEmpty())
        QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/%1/%2").arg(recipe, file), content));
    CImgProc host;
    const QStringList cameras{QStringLiteral("cam1"), QStringLiteral("cam2"), QStringLiteral("cam3"),
                              QStringLiteral("cam4")};
    // cam4 is among the cameras although its plugin cannot run; the image that follows shows that
    // cam1 works all the same.
    host.loadAlgorithm(cameras);
    QCOMPARE(inspect(host, QStringLiteral("cam1")).value("settings").toByteArray(), settingsOf(QStringLiteral("A")));

    QString why;
    ztRecipe loaded;
    QVERIFY(!host.selectRecipe(recipe, cameras, &why, &loaded));
    // Each row gives only the telling part of the reason, so the message may say more around it.
    QVERIFY2(why.contains(reason), qPrintable(why));
    QCOMPARE(host.recipe().name, QStringLiteral("A"));
    QCOMPARE(host.recipe().hash, hashOf(QStringLiteral("A")));
    // The host's own account of its recipe is not enough: an image has to show that the workers
    // still inspect with A's settings too.
    const QVariantMap after = inspect(host, QStringLiteral("cam1"));
    QCOMPARE(after.value("settings").toByteArray(), settingsOf(QStringLiteral("A")));
    QCOMPARE(recipeOf(after), QStringLiteral("A"));
}

void tst_CImgProcRecipe::editedRecipeIsTakenAnew()
{
    CImgProc host;
    host.loadAlgorithm();
    // This image makes the algorithm work with the old content first, so that anything kept from
    // it would show in the result after the edit.
    const QVariantMap before = inspect(host, QStringLiteral("cam1"));
    QCOMPARE(before.value("settings").toByteArray(), settingsOf(QStringLiteral("A")));
    // the same file, of the same object's name, with other content
    QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/A/cam1.json"), settingsOf(QStringLiteral("A2"))));
    QString reason;
    // The name is already the one in force, yet the host must read the files again instead of
    // treating the call as nothing to do.
    QVERIFY2(host.selectRecipe(QStringLiteral("A"), QStringList(), &reason, nullptr), qPrintable(reason));
    QCOMPARE(host.recipe().hash, hashOf(QStringLiteral("A")));
    // The old hash comes from the earlier result, because hashOf() can now only give that of the
    // edited files.
    QVERIFY(host.recipe().hash != before.value("recipe").toMap().value("hash").toByteArray());
    const QVariantMap after = inspect(host, QStringLiteral("cam1"));
    QCOMPARE(after.value("settings").toByteArray(), settingsOf(QStringLiteral("A2")));
    QCOMPARE(after.value("recipe").toMap().value("hash").toByteArray(), hashOf(QStringLiteral("A")));
}

void tst_CImgProcRecipe::noRecipe()
{
    CImgProc host;
    host.loadAlgorithm();
    QString reason;
    // An empty name takes the recipe out of force and counts as success.
    QVERIFY(host.selectRecipe(QString(), QStringList(), &reason, nullptr));
    QCOMPARE(host.recipe().name, QString());
    const QVariantMap result = inspect(host, QStringLiteral("cam1"));
    // An empty map from a failed inspect() would pass this check too; the comparison of settings
    // below rules that out.
    QVERIFY(!result.contains("recipe"));
    // the station's own file again
    QCOMPARE(result.value("settings").toByteArray(), settingsOf(QStringLiteral("station")));
    QCOMPARE(result.value("madeRecipe").toString(), QString());
}

void tst_CImgProcRecipe::startRecipeThatFails()
{
    // Both of A's files are spoilt, but the expected warning names recipe.json, whose cameras are
    // an array where an object is needed.
    QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/A/cam1.json"), QByteArray()));
    QVERIFY(m_dir->writeFile(QStringLiteral("config/recipes/A/recipe.json"), "{\"cameras\": []}"));
    MessageCapture capture;
    CImgProc host;
    host.loadAlgorithm();
    QCOMPARE(capture.count(QtWarningMsg,
                           QStringLiteral("Recipe A of ./config/algorithms.json not in force, the station runs without "
                                          "one: ./config/recipes/A/recipe.json: \"cameras\": expected an object, found "
                                          "an array - CImgProc::loadAlgorithm")),
             1);
    QCOMPARE(host.recipe().name, QString());
    // A recipe that failed at the start is not kept as the start recipe either, whereas a sound
    // one is reported by both recipe() and startRecipe().
    QCOMPARE(host.startRecipe().name, QString());
    // The failed recipe must not stop the station: cam1 still runs, with the settings file of its
    // station entry.
    const QVariantMap result = inspect(host, QStringLiteral("cam1"));
    QVERIFY(!result.contains("recipe"));
    QCOMPARE(result.value("settings").toByteArray(), settingsOf(QStringLiteral("station")));
}

// Gives the tests a QCoreApplication, and with it an event loop, without needing a display.
QTEST_GUILESS_MAIN(tst_CImgProcRecipe)
#include "tst_cimgproc_recipe.moc"
