// The hosts' message router with the library's own lines: each line reaches
// the host's sink under its area's category, a logging rule silences one
// area alone, and the router and the camera warnings tell the library's
// refusals from look-alike lines by their category, and the journal's
// fields of a line carry its level, its category and the cameras it names.
#include "TempWorkDir.h"

#include "CCameraTally.h"
#include "CCameraWarnings.h"
#include "CJournalSink.h"
#include "CTallySet.h"
#include "MessageRouter.h"
#include "ztLogCategories.h"

#include "camera/CCameraPool.h"
#include "camera/ztCameraConfig.h"
#include "core/ztCoreConfig.h"

#include <QLoggingCategory>
#include <QtTest>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const int MissingType = 270; // no camera library at all

// What a host's sink is handed.
class RecordingSink : public MessageRouter::Sink
{
public:
    struct Line
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    void message(QtMsgType type, const char* category, const QString& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.append(Line{type, QByteArray(category), text});
    }

    QList<Line> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    // The categories of the lines that start with start, in order.
    QList<QByteArray> categoriesOf(const QString& start) const
    {
        QList<QByteArray> found;
        for (const Line& line : lines()) {
            if (line.text.startsWith(start))
                found.append(line.category);
        }
        return found;
    }

private:
    // the mutex protects the list below
    mutable std::mutex m_mutex;
    QList<Line> m_lines;
};

// The router installed with a sink, as a host installs it, verbose so that
// debug lines come through as well.
class InstalledRouter
{
public:
    explicit InstalledRouter(MessageRouter::Sink& sink) { MessageRouter::install(&sink, true); }
    ~InstalledRouter() { MessageRouter::uninstall(); }
    InstalledRouter(const InstalledRouter&) = delete;
    InstalledRouter& operator=(const InstalledRouter&) = delete;
};

// The library's lines of one case: a settings file that does not read, a
// camera whose plug-in cannot be loaded, camera.json read.
void runLibrary(const TempWorkDir& dir, const QString& what)
{
    if (what == "config warning") {
        QVERIFY(dir.writeFile(QStringLiteral("config/corectrl.json"), R"({"core_setting": {"image_threads": "four"}})"));
        ztCoreConfig().load();
    } else if (what == "config debug") {
        ztCameraConfig::instance()->load();
    } else if (what == "camera refusal") {
        CameraRecord record;
        record.key = QStringLiteral("C");
        record.type = MissingType;
        ztCameraConfig::instance()->setCamera(record.key, record);
        {
            CCameraPool pool;
            QCOMPARE(pool.ICreateCameras(), 0);
        }
        ztCameraConfig::instance()->removeCamera(record.key);
    } else {
        QFAIL(qPrintable(what));
    }
}

} // namespace

class tst_MessageRouter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void libraryLinesCarryTheirArea_data();
    void libraryLinesCarryTheirArea();
    void ruleSilencesOneArea();
    void overflowCountedFromTheIntakeOnly();
    void poolFailureKnownByItsCategory();
    void journalFieldsNameLevelAndCameras_data();
    void journalFieldsNameLevelAndCameras();
    void journalKnownByItsStream();
    void displaysNotShownCountedForTheirCamera();
};

void tst_MessageRouter::initTestCase()
{
    // made once, here, so that no case sees the lines of its first load
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    ztCameraConfig::instance();
}

void tst_MessageRouter::cleanup()
{
    QLoggingCategory::setFilterRules(QString());
}

void tst_MessageRouter::libraryLinesCarryTheirArea_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");

    QTest::newRow("config warning") << "config warning" << "./config/corectrl.json: \"core_setting\" / \"image_threads\""
                                    << int(QtWarningMsg) << QByteArray(ztLogCategories::Config);
    QTest::newRow("config debug") << "config debug" << "fail to read camera.json" << int(QtDebugMsg)
                                  << QByteArray(ztLogCategories::Config);
    QTest::newRow("camera refusal") << "camera refusal" << "Camera_Create failed in camera C - CCameraPool"
                                    << int(QtWarningMsg) << QByteArray(ztLogCategories::Camera);
    QTest::newRow("loader's reason") << "camera refusal" << "Failed to Load camera's dll: vxCam_270"
                                     << int(QtCriticalMsg) << QByteArray(ztLogCategories::Loader);
}

void tst_MessageRouter::libraryLinesCarryTheirArea()
{
    QFETCH(QString, what);
    QFETCH(QString, start);
    QFETCH(int, type);
    QFETCH(QByteArray, category);

    TempWorkDir dir;
    QVERIFY(dir.isValid());
    RecordingSink sink;
    {
        InstalledRouter router(sink);
        runLibrary(dir, what);
    }
    QList<RecordingSink::Line> matching;
    for (const RecordingSink::Line& line : sink.lines()) {
        if (line.text.startsWith(start))
            matching.append(line);
    }
    QCOMPARE(matching.size(), 1);
    QCOMPARE(int(matching.first().type), type);
    QCOMPARE(matching.first().category, category);
}

void tst_MessageRouter::ruleSilencesOneArea()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    const QString configLine = QStringLiteral("./config/corectrl.json: \"core_setting\"");
    const QString cameraLine = QStringLiteral("Camera_Create failed in camera C - CCameraPool");

    QLoggingCategory::setFilterRules(QStringLiteral("zt.config.warning=false"));
    RecordingSink sink;
    {
        InstalledRouter router(sink);
        runLibrary(dir, "config warning");
        runLibrary(dir, "config debug");
        runLibrary(dir, "camera refusal");
    }
    // the config area's warnings are gone, its debug and the other areas stay
    QCOMPARE(sink.categoriesOf(configLine).size(), 0);
    QCOMPARE(sink.categoriesOf(QStringLiteral("fail to read camera.json")).size(), 1);
    QCOMPARE(sink.categoriesOf(cameraLine), QList<QByteArray>{ztLogCategories::Camera});
}

void tst_MessageRouter::overflowCountedFromTheIntakeOnly()
{
    const QString overflow = QStringLiteral("Cache OverFlow, Camera Image Count:32");
    const QLoggingCategory intake(ztLogCategories::Intake);
    const QLoggingCategory plugin(ztLogCategories::VirtualCamera);
    RecordingSink sink;
    const int64_t before = MessageRouter::refusedWithoutCamera();
    {
        InstalledRouter router(sink);
        qCWarning(intake, "%s", qPrintable(overflow));
        // a plug-in's line that reads the same is no refusal of the library's
        qCWarning(plugin, "%s", qPrintable(overflow));
    }
    QCOMPARE(MessageRouter::refusedWithoutCamera(), before + 1);
    QCOMPARE(sink.categoriesOf(overflow), QList<QByteArray>{ztLogCategories::VirtualCamera});
}

void tst_MessageRouter::poolFailureKnownByItsCategory()
{
    const QLoggingCategory camera(ztLogCategories::Camera);
    const QLoggingCategory plugin(ztLogCategories::VirtualCamera);
    const QString reason = QStringLiteral("C: IOpen failed: no device - vxCam_100");
    const QString failure = QStringLiteral("IOpenCamera failed in camera C - CCameraPool");
    RecordingSink next;
    CCameraWarnings warnings(next);
    warnings.setKeys({QStringLiteral("C")});
    {
        InstalledRouter router(warnings);
        qCWarning(plugin, "%s", qPrintable(reason));
        qCWarning(camera, "%s", qPrintable(failure));
    }
    // the pool's failure line keeps the plug-in's reason with it
    QCOMPARE(warnings.lastAbout(QStringLiteral("C")), reason + QStringLiteral("; then ") + failure);
    QCOMPARE(next.lines().size(), 2);

    {
        InstalledRouter router(warnings);
        qCWarning(plugin, "%s", qPrintable(reason));
        // the same text from a plug-in is only a line that names the camera
        qCWarning(plugin, "%s", qPrintable(failure));
    }
    QCOMPARE(warnings.lastAbout(QStringLiteral("C")), failure);
}

void tst_MessageRouter::journalFieldsNameLevelAndCameras_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::newRow("a plug-in's warning about one camera")
        << int(QtWarningMsg) << QByteArray(ztLogCategories::VirtualCamera)
        << QStringLiteral("side: IOpen failed: no device - vxCam_100")
        << QByteArrayList{"MESSAGE=side: IOpen failed: no device - vxCam_100", "PRIORITY=4",
                          "ZT_CATEGORY=zt.plugin.vcam", "ZT_CAMERA=side"};
    QTest::newRow("the pool's failure names its camera alone")
        << int(QtCriticalMsg) << QByteArray(ztLogCategories::Camera)
        << QStringLiteral("IOpenCamera failed in camera top - CCameraPool")
        << QByteArrayList{"MESSAGE=IOpenCamera failed in camera top - CCameraPool", "PRIORITY=3",
                          "ZT_CATEGORY=zt.camera", "ZT_CAMERA=top"};
    QTest::newRow("a line naming no camera") << int(QtInfoMsg) << QByteArray("default")
                                             << QStringLiteral("two workers")
                                             << QByteArrayList{"MESSAGE=two workers", "PRIORITY=6", "ZT_CATEGORY=default"};
    QTest::newRow("a debug line naming two cameras")
        << int(QtDebugMsg) << QByteArray(ztLogCategories::Core) << QStringLiteral("side and top, but not topside")
        << QByteArrayList{"MESSAGE=side and top, but not topside", "PRIORITY=7", "ZT_CATEGORY=zt.core",
                          "ZT_CAMERA=side", "ZT_CAMERA=top"};
}

void tst_MessageRouter::journalFieldsNameLevelAndCameras()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, text);
    QFETCH(QByteArrayList, expected);
    RecordingSink next;
    CCameraWarnings warnings(next);
    warnings.setKeys({QStringLiteral("side"), QStringLiteral("top")});
    QStringList cameras = warnings.camerasNamedBy(category.constData(), text);
    cameras.sort();
    QCOMPARE(CJournalSink::fields(QtMsgType(type), category.constData(), text, cameras), expected);
}

// systemd names the stream it connected to a service's standard error in
// JOURNAL_STREAM; a program started from the service inherits the variable,
// not the stream.
void tst_MessageRouter::journalKnownByItsStream()
{
    struct stat info;
    QCOMPARE(fstat(STDERR_FILENO, &info), 0);
    const QByteArray ours = QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
    const QByteArray before = qgetenv("JOURNAL_STREAM");
    qputenv("JOURNAL_STREAM", ours);
#ifdef ZT_TEST_WITH_SYSTEMD
    QVERIFY(CJournalSink::stderrIsJournal());
#else
    QVERIFY(!CJournalSink::stderrIsJournal()); // a build without libsystemd writes no journal
#endif
    qputenv("JOURNAL_STREAM", ours + '1');
    QVERIFY(!CJournalSink::stderrIsJournal());
    qunsetenv("JOURNAL_STREAM");
    QVERIFY(!CJournalSink::stderrIsJournal());
    if (!before.isEmpty())
        qputenv("JOURNAL_STREAM", before);
}

void tst_MessageRouter::displaysNotShownCountedForTheirCamera()
{
    const QLoggingCategory delivery(ztLogCategories::Delivery);
    const QLoggingCategory plugin(ztLogCategories::VirtualCamera);
    CTallySet tallies;
    tallies.add(QStringLiteral("top"), 1);
    tallies.add(QStringLiteral("a: b"), 2); // a key may hold what separates the count
    RecordingSink sink;
    {
        InstalledRouter router(sink);
        // before the host tells the tallies: shown, not counted
        qCWarning(delivery, "Display behind, camera top: 9 images not shown");
        MessageRouter::countDisplaysFor(&tallies);
        qCWarning(delivery, "Display behind, camera top: 3 images not shown");
        qCWarning(delivery, "Display behind, camera top: 4 images not shown");
        qCWarning(delivery, "Display behind, camera a: b: 5 images not shown");
        qCWarning(delivery, "Display behind, camera nobody: 6 images not shown");
        // the same text from a plug-in is no count of the library's
        qCWarning(plugin, "Display behind, camera top: 100 images not shown");
    }
    QCOMPARE(tallies.byKey(QStringLiteral("top"))->notShown(), int64_t(7));
    QCOMPARE(tallies.byKey(QStringLiteral("a: b"))->notShown(), int64_t(5));
    // every line still reaches the host
    QCOMPARE(sink.categoriesOf(QStringLiteral("Display behind")).size(), 6);
}

QTEST_GUILESS_MAIN(tst_MessageRouter)
#include "tst_messagerouter.moc"
