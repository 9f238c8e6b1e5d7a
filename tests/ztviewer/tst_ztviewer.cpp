// The viewer as an operator sees it: its window in a real X server, on a copy
// of examples/demo run through the shipped library, plug-ins and algorithm,
// judged by what the window shows.
//
// One viewer serves every test: the library reads config/camera.json once a
// process. Besides the demo's two cameras the copy has two that are not
// opened at the start: "broken", whose camera_file points nowhere, and
// "fast", 500 images a second; and "held", whose device another application
// holds, so that it never opens (tests/fakes/heldcam).
#include "CAlarmList.h"
#include "CAlarmPanel.h"
#include "CCameraFeed.h"
#include "CCameraTally.h"
#include "CCameraTile.h"
#include "CDetailDialog.h"
#include "CEngineerLog.h"
#include "CResultsModel.h"
#include "CSettingsDialog.h"
#include "CTileCanvas.h"
#include "CViewerWindow.h"
#include "CYieldChart.h"
#include "CZoomView.h"
#include "DemoCameras.h"
#include "DisplayColour.h"
#include "StationRecords.h"
#include "TempWorkDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QStatusBar>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QListWidget>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QThread>
#include <QtTest>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC ships no header declaring the sanitizers' allocator statistics
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The tests wait on the library's threads; under the sanitizers they run
// many times slower.
const int Patience = 60000;

struct Colour
{
    uchar r, g, b;
};

// An image as the library hands it out: the camera's bytes in the container
// its format gets.
QImage container(int pixelFormat, Colour c)
{
    const int w = 4, h = 3;
    QImage image;
    switch (pixelFormat) {
    case PixelFormat::GRAY8:
        image = QImage(w, h, QImage::Format_Indexed8);
        image.setColorCount(256);
        for (int i = 0; i < 256; ++i)
            image.setColor(i, qRgb(i, i, i));
        image.fill(c.r);
        return image;
    case PixelFormat::GRAY16: {
        image = QImage(w, h, QImage::Format_RGB555);
        const quint16 level = quint16(c.r << 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(image.scanLine(y) + 2 * x, &level, 2);
        return image;
    }
    default: break;
    }
    const bool wide = pixelFormat == PixelFormat::RGB32 || pixelFormat == PixelFormat::BGR32;
    const bool rgb = pixelFormat == PixelFormat::RGB24 || pixelFormat == PixelFormat::RGB32;
    image = QImage(w, h, wide ? QImage::Format_RGB32 : QImage::Format_RGB888);
    const int size = wide ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uchar* p = image.scanLine(y) + size * x;
            p[0] = rgb ? c.r : c.b;
            p[1] = c.g;
            p[2] = rgb ? c.b : c.r;
            if (wide)
                p[3] = 0xff;
        }
    }
    return image;
}

// The bytes the program has from malloc and has not given back: what it
// holds. Its resident size would tell the most it ever held instead: neither
// glibc nor a sanitizer's allocator hands freed blocks back to the system at
// once, and a sanitizer's shadow of them stays, so a new peak of images in
// flight raises it for good.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

qint64 least(const QList<qint64>& values)
{
    return values.isEmpty() ? -1 : *std::min_element(values.begin(), values.end());
}

// The mean grey level of an 8-bit grey display image.
double meanGrey(const QImage& image)
{
    if (image.format() != QImage::Format_Indexed8 || image.isNull())
        return -1;
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); x += 4)
            sum += line[x];
    }
    return sum / (double((image.height() + 3) / 4) * double((image.width() + 3) / 4));
}

// A strongly coloured pixel within radius of point: the grey web has none,
// the boxes are red or blue.
bool colouredNear(const QImage& grab, QPoint point, int radius)
{
    const QRect around = QRect(point - QPoint(radius, radius), point + QPoint(radius, radius)).intersected(grab.rect());
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            const QColor c = grab.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 100)
                return true;
        }
    }
    return false;
}

// Burns time in every paint of the widget it watches: a slow screen.
class SlowPainting : public QObject
{
public:
    explicit SlowPainting(int ms)
        : m_ms(ms)
    {
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            QThread::msleep(m_ms);
        }
        return false;
    }

private:
    const int m_ms;
};

// A viewer on a working directory, shown.
struct Viewer
{
    std::unique_ptr<CViewerWindow> window = std::make_unique<CViewerWindow>();

    bool start(const TempWorkDir& dir, QString* error)
    {
        ViewerOptions options;
        options.workdir = dir.path();
        options.library = QStringLiteral(ZT_CORE_LIBRARY);
        if (!window->start(options, error))
            return false;
        window->resize(1400, 900);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    CCameraTile* tile(const QString& key) const { return window->tile(key); }
    QString state(const QString& key) const { return tile(key)->findChild<QLabel*>(QStringLiteral("state"))->text(); }
    void click(const QString& key, const QString& button) const
    {
        QTest::mouseClick(tile(key)->findChild<QPushButton*>(button), Qt::LeftButton);
    }
};

} // namespace

class tst_ztviewer : public QObject
{
    Q_OBJECT

private slots:
    void showsTrueColour_data();
    void showsTrueColour();

    // one viewer for these, in this order
    void demoReachesRunning();
    void namesWhyACameraDidNotStart();
    void namesTheLibrary();
    void showsThePartAcrossTheTiles();
    void liveViewChanges();
    void boxesInjectedDefects();
    void listsResults();
    void inspectsAnImage();
    void savesASnapshot();
    void recordsACameraWithItsButton();
    void exposureBrightens();
    void stopPausesTheCamera();
    void showsWhyACommandFailed_data();
    void showsWhyACommandFailed();
    void showsARefusedExposure();
    void editsAndSavesTheSettings();
    void choosesARecipe();
    void memoryStaysFlatUnderAFastCamera();
    void raisesAnAlarmOnceAcknowledgedCleared();
    void displayBehindIsNoAlarm();
    void cleanupTestCase();

private:
    std::unique_ptr<TempWorkDir> m_demoDir;
    std::unique_ptr<Viewer> m_demo;
    QMap<QString, DemoCameras::Camera> m_cameras;

    bool demoStarted();
};

void tst_ztviewer::showsTrueColour_data()
{
    QTest::addColumn<int>("pixelFormat");
    QTest::addColumn<QRgb>("expected");
    QTest::addColumn<QString>("value");
    const Colour c{200, 100, 30};
    QTest::newRow("GRAY8") << int(PixelFormat::GRAY8) << qRgb(200, 200, 200) << QStringLiteral("200");
    QTest::newRow("GRAY16") << int(PixelFormat::GRAY16) << qRgb(200, 200, 200) << QString::number(200 << 8);
    QTest::newRow("RGB24") << int(PixelFormat::RGB24) << qRgb(c.r, c.g, c.b) << QStringLiteral("R 200 G 100 B 30");
    QTest::newRow("BGR24") << int(PixelFormat::BGR24) << qRgb(c.r, c.g, c.b) << QStringLiteral("R 200 G 100 B 30");
    QTest::newRow("RGB32") << int(PixelFormat::RGB32) << qRgb(c.r, c.g, c.b) << QStringLiteral("R 200 G 100 B 30");
    QTest::newRow("BGR32") << int(PixelFormat::BGR32) << qRgb(c.r, c.g, c.b) << QStringLiteral("R 200 G 100 B 30");
}

void tst_ztviewer::showsTrueColour()
{
    QFETCH(int, pixelFormat);
    QFETCH(QRgb, expected);
    QFETCH(QString, value);
    const QImage display = container(pixelFormat, Colour{200, 100, 30});
    const QImage shown = DisplayColour::toRgb32(display, pixelFormat);
    QCOMPARE(shown.format(), QImage::Format_RGB32);
    QCOMPARE(shown.size(), display.size());
    QCOMPARE(QColor(shown.pixel(3, 2)), QColor(expected));
    QCOMPARE(DisplayColour::pixelText(display, pixelFormat, 3, 2), value);
    // a container that does not fit the format is not shown at all, rather than in wrong colours
    QVERIFY(DisplayColour::toRgb32(display.convertToFormat(QImage::Format_Grayscale8), pixelFormat).isNull());
}

bool tst_ztviewer::demoStarted()
{
    if (m_demo)
        return true;
    m_demoDir = std::make_unique<TempWorkDir>();
    if (!DemoCameras::copyInto(*m_demoDir, 2))
        return false;
    m_cameras = DemoCameras::read(*m_demoDir);
    QByteArray config = m_demoDir->readFile(QStringLiteral("config/camera.json"));
    const int devices = config.indexOf("\"devices\": {") + int(qstrlen("\"devices\": {"));
    config.insert(devices, R"(
        "broken": {"id": 3, "type": 100, "width": 320, "height": 240, "format": "GRAY8",
                   "auto_open": false, "camera_file": "config/nowhere.json"},
        "fast": {"id": 4, "type": 100, "width": 320, "height": 240, "format": "GRAY8",
                 "auto_open": false, "camera_file": "config/vcam-fast.json"},
        "held": {"id": 5, "type": 310, "width": 320, "height": 240, "format": "GRAY8"},)");
    if (!m_demoDir->writeFile(QStringLiteral("config/camera.json"), config)
        || !m_demoDir->writeFile(QStringLiteral("config/vcam-fast.json"), R"({"fps": 500, "defect_rate": 1})")
        // a recipe, and one that cannot be read, for the recipe box
        || !m_demoDir->writeFile(QStringLiteral("config/recipes/strict/recipe.json"), R"({"cameras": {}})")
        || !m_demoDir->writeFile(QStringLiteral("config/recipes/unreadable/recipe.json"), "{\"cameras\": ")
        // each area image a part of its own, so that parts come at its rate
        || !m_demoDir->writeFile(QStringLiteral("config/parts.json"),
                                 R"({"parts": {"name": "sheet", "cameras": ["area"], "match": "frame_id"}})"))
        return false;
    m_demo = std::make_unique<Viewer>();
    QString error;
    if (!m_demo->start(*m_demoDir, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

void tst_ztviewer::demoReachesRunning()
{
    QVERIFY(demoStarted());
    QCOMPARE(m_cameras.keys(), QStringList({QStringLiteral("area"), QStringLiteral("linescan")}));
    QCOMPARE(m_demo->window->tiles().size(), 5);
    for (const QString& key : m_cameras.keys())
        QTRY_COMPARE_WITH_TIMEOUT(m_demo->state(key), QStringLiteral("Running"), Patience);
    QVERIFY(m_demo->state(QStringLiteral("fast")) != QStringLiteral("Running"));
}

// Its tile names the cause, though the library and the plug-in go on to
// log consequences (the start refused, the parameters the tile reads back);
// a command given to it then shows that command's own outcome.
void tst_ztviewer::namesWhyACameraDidNotStart()
{
    QVERIFY(demoStarted());
    const QString key = QStringLiteral("held");
    CCameraTile* tile = m_demo->tile(key);
    QVERIFY(tile);
    QCOMPARE(m_demo->state(key), QStringLiteral("Closed"));
    const QString cause = QStringLiteral("held: cannot open device HeldCam-0: the device is held by another application");
    QVERIFY2(tile->notice().startsWith(QStringLiteral("Closed after the start; the first warning about it: ") + cause),
             qPrintable(tile->notice()));
    // a consequence has reached the camera's feed, and the cause still stands
    QTRY_VERIFY_WITH_TIMEOUT(tile->feed()->lastMessage().contains(QStringLiteral("IGetParam on a camera that is not open")),
                             Patience);
    m_demo->window->session()->drainMessages();
    QVERIFY2(tile->notice().contains(cause), qPrintable(tile->notice()));

    m_demo->click(key, QStringLiteral("Start"));
    QTRY_VERIFY2_WITH_TIMEOUT(tile->notice().startsWith(QStringLiteral("Start failed: ")), qPrintable(tile->notice()),
                              Patience);
    QVERIFY2(tile->notice().contains(QStringLiteral("held: IStartCapture on a camera that is not open")),
             qPrintable(tile->notice()));
}

// By its file's name and version: a picture of the window shows no folder
// of the machine it ran on.
void tst_ztviewer::namesTheLibrary()
{
    QVERIFY(demoStarted());
    const QLabel* library = m_demo->window->findChild<QLabel*>(QStringLiteral("library"));
    QVERIFY(library);
    QCOMPARE(library->text(), QStringLiteral("library: %1 " ZT_VERSION).arg(QFileInfo(ZT_CORE_LIBRARY).fileName()));
    QCOMPARE(library->toolTip(), QStringLiteral(ZT_CORE_LIBRARY));
}

// Above the tiles, as wide as all of them: the newest part, its verdict in
// its colour, and the parts so far.
void tst_ztviewer::showsThePartAcrossTheTiles()
{
    QVERIFY(demoStarted());
    const QLabel* banner = m_demo->window->partBanner();
    QVERIFY(banner);
    QCOMPARE(banner->objectName(), QStringLiteral("part"));
    QTRY_VERIFY_WITH_TIMEOUT(banner->text().startsWith(QStringLiteral("sheet ")), Patience);
    QVERIFY2(banner->text().contains(QRegularExpression(QStringLiteral("^sheet \\d+ (OK|NG) \\(area (OK|NG)\\)    -    \\d+ parts, \\d+ NG, 0 incomplete$"))),
             qPrintable(banner->text()));
    QVERIFY2(banner->styleSheet().contains(QStringLiteral("#2e7d32")) || banner->styleSheet().contains(QStringLiteral("#c62828")),
             qPrintable(banner->styleSheet()));
    QVERIFY(banner->width() > m_demo->tile(QStringLiteral("area"))->width());
}

void tst_ztviewer::liveViewChanges()
{
    QVERIFY(demoStarted());
    CCameraTally* area = m_demo->tile(QStringLiteral("area"))->feed()->tally();
    QTRY_VERIFY_WITH_TIMEOUT(area->results() > 0, Patience);
    const QImage before = m_demo->window->grab().toImage();
    // about a second of the area camera's 30 images a second
    const int64_t images = area->images();
    QTRY_VERIFY_WITH_TIMEOUT(area->images() >= images + 30, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(m_demo->window->grab().toImage() != before, Patience);
}

void tst_ztviewer::boxesInjectedDefects()
{
    QVERIFY(demoStarted());
    for (const QString& key : m_cameras.keys()) {
        CCameraTile* tile = m_demo->tile(key);
        const DemoCameras::Camera camera = m_cameras.value(key);
        // A shown image with defects where the camera put them, each with a
        // box drawn around it on the tile; the camera puts none in some images.
        int checked = 0;
        auto boxed = [&]() {
            const ShownFrame& shown = tile->feed()->shown();
            const std::vector<VirtualDefect> defects = DemoCameras::visibleDefects(camera, shown.number);
            if (!shown.hasResult || defects.empty())
                return false;
            const QImage grab = tile->canvas()->grab().toImage();
            const QTransform toCanvas = tile->canvas()->imageToWidget();
            const double scale = toCanvas.m11();
            for (const VirtualDefect& d : defects) {
                // the box lies some way outside the blob; look as far as it may
                const int reach = int((d.radius + std::max(4, camera.width / 160)) * scale) + 8;
                if (!colouredNear(grab, toCanvas.map(QPoint(d.x, d.y)), reach))
                    return false;
            }
            checked = int(defects.size());
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(boxed(), Patience);
        QVERIFY(checked > 0);
    }
}

void tst_ztviewer::listsResults()
{
    QVERIFY(demoStarted());
    CResultsModel* results = m_demo->window->results();
    QTRY_VERIFY_WITH_TIMEOUT(results->rowCount() >= 20, Patience);
    QVERIFY(results->rowCount() <= CResultsModel::Capacity);
    // newest first
    const QString newest = results->data(results->index(0, CResultsModel::Time), Qt::DisplayRole).toString();
    const QString older = results->data(results->index(19, CResultsModel::Time), Qt::DisplayRole).toString();
    QVERIFY2(newest >= older, qPrintable(newest + QStringLiteral(" before ") + older));

    QTableView* view = m_demo->window->resultsView();
    m_demo->window->ngOnlyBox()->setChecked(true);
    const int ngRows = view->model()->rowCount();
    QVERIFY(ngRows > 0 && ngRows < results->rowCount());
    for (int row = 0; row < ngRows; ++row)
        QCOMPARE(view->model()->index(row, CResultsModel::Verdict).data().toString(), QStringLiteral("NG"));
    m_demo->window->ngOnlyBox()->setChecked(false);
    QCOMPARE(view->model()->rowCount(), results->rowCount());

    // this minute's NG rate, as the chart draws it: the demo injects defects into half the images or more
    const double rate = m_demo->window->yieldChart()->ngPercent(QStringLiteral("linescan"), QDateTime::currentDateTime());
    const double earlier = m_demo->window->yieldChart()->ngPercent(QStringLiteral("linescan"),
                                                                   QDateTime::currentDateTime().addSecs(-60));
    QVERIFY2(std::max(rate, earlier) > 20 && std::max(rate, earlier) <= 100, qPrintable(QString::number(rate)));
}

void tst_ztviewer::inspectsAnImage()
{
    QVERIFY(demoStarted());
    CCameraTile* tile = m_demo->tile(QStringLiteral("linescan"));
    // a shown image with defects, to inspect
    QTRY_VERIFY_WITH_TIMEOUT(tile->feed()->shown().result.value(QStringLiteral("defect_count")).toInt() > 0, Patience);
    QTest::mouseDClick(tile->canvas(), Qt::LeftButton, Qt::NoModifier, tile->canvas()->rect().center());
    CDetailDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = m_demo->window->findChild<CDetailDialog*>(QStringLiteral("inspect-linescan"))));
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QList<QVariant> defects = dialog->frame().result.value(QStringLiteral("defects")).toList();
    QCOMPARE(dialog->defectList()->count(), defects.size());
    QVERIFY(defects.size() > 0);

    CZoomView* view = dialog->view();
    const double fitted = view->zoom();
    QWheelEvent wheel(QPointF(view->rect().center()), QPointF(view->mapToGlobal(view->rect().center())), QPoint(),
                      QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    QVERIFY2(view->zoom() > fitted * 1.4, qPrintable(QString::number(view->zoom())));

    // a click on a defect puts it in the middle of the view
    dialog->defectList()->setCurrentRow(defects.size() - 1);
    const QVariantMap last = defects.last().toMap();
    const QPointF centre(last.value(QStringLiteral("x")).toInt() + last.value(QStringLiteral("width")).toInt() / 2.0,
                         last.value(QStringLiteral("y")).toInt() + last.value(QStringLiteral("height")).toInt() / 2.0);
    const QPointF onView = view->imageToWidget().map(centre);
    QVERIFY2((onView - QPointF(view->rect().center())).manhattanLength() < 4,
             qPrintable(QStringLiteral("%1,%2").arg(onView.x()).arg(onView.y())));

    // the pixel under the cursor, as the camera sent it
    QTest::mouseMove(view, view->rect().center());
    QTRY_VERIFY(dialog->findChild<QLabel*>(QStringLiteral("pixel"))->text().startsWith(QStringLiteral("x ")));
    dialog->close();
}

void tst_ztviewer::savesASnapshot()
{
    QVERIFY(demoStarted());
    CCameraTile* tile = m_demo->tile(QStringLiteral("area"));
    const QString path = tile->saveSnapshot();
    QVERIFY2(!path.isEmpty(), qPrintable(tile->notice()));
    QVERIFY(path.startsWith(m_demoDir->path() + QStringLiteral("/snapshots/area-")));
    const QImage saved(path);
    QCOMPARE(saved.size(), QSize(m_cameras.value(QStringLiteral("area")).width,
                                 m_cameras.value(QStringLiteral("area")).height));
    QVERIFY(tile->notice().contains(path));
}

void tst_ztviewer::recordsACameraWithItsButton()
{
    QVERIFY(demoStarted());
    QPushButton* record = m_demo->tile(QStringLiteral("area"))->findChild<QPushButton*>(QStringLiteral("Record"));
    QVERIFY(record && record->isCheckable() && !record->isChecked());
    m_demo->click(QStringLiteral("area"), QStringLiteral("Record"));
    QVERIFY(record->isChecked());
    QVERIFY(!m_demo->tile(QStringLiteral("linescan"))->findChild<QPushButton*>(QStringLiteral("Record"))->isChecked());
    const QDir recordings(m_demoDir->path() + QStringLiteral("/out/recordings"));
    QTRY_COMPARE_WITH_TIMEOUT(recordings.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1, Patience);
    const QString index = recordings.filePath(recordings.entryList(QDir::Dirs | QDir::NoDotAndDotDot).first())
                          + QStringLiteral("/index.ztrec");
    QVERIFY(index.contains(QStringLiteral("-area/")));
    // the area camera's images go in, and the line-scan camera's do not
    auto lines = [&index](const char* camera) {
        QFile file(index);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count(QByteArray("\"camera\":\"") + camera + '"')) : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lines("area") >= 5, Patience);
    QCOMPARE(lines("linescan"), 0);
    QLabel* status = m_demo->window->findChild<QLabel*>(QStringLiteral("recording"));
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("rec ")), Patience);
    m_demo->click(QStringLiteral("area"), QStringLiteral("Record"));
    QVERIFY(!record->isChecked());
}

void tst_ztviewer::exposureBrightens()
{
    QVERIFY(demoStarted());
    CCameraFeed* feed = m_demo->tile(QStringLiteral("area"))->feed();
    QTRY_VERIFY_WITH_TIMEOUT(meanGrey(feed->shown().display) > 0, Patience);
    const double before = meanGrey(feed->shown().display);
    QSpinBox* exposure = m_demo->tile(QStringLiteral("area"))->findChild<QSpinBox*>(QStringLiteral("exposure"));
    // twice the camera's reference exposure
    exposure->setValue(20000);
    QTRY_VERIFY_WITH_TIMEOUT(meanGrey(feed->shown().display) > before * 1.5, Patience);
    QCOMPARE(exposure->value(), 20000);
}

void tst_ztviewer::stopPausesTheCamera()
{
    QVERIFY(demoStarted());
    CCameraTally* area = m_demo->tile(QStringLiteral("area"))->feed()->tally();
    CCameraTally* linescan = m_demo->tile(QStringLiteral("linescan"))->feed()->tally();
    m_demo->click(QStringLiteral("area"), QStringLiteral("Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(m_demo->state(QStringLiteral("area")), QStringLiteral("Paused"), Patience);
    const int64_t stoppedAt = area->images();
    // the other camera's images tell that time went by
    const int64_t other = linescan->images();
    QTRY_VERIFY_WITH_TIMEOUT(linescan->images() >= other + 10, Patience);
    QCOMPARE(area->images(), stoppedAt);

    m_demo->click(QStringLiteral("area"), QStringLiteral("Start"));
    QTRY_COMPARE_WITH_TIMEOUT(m_demo->state(QStringLiteral("area")), QStringLiteral("Running"), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(area->images() > stoppedAt, Patience);
}

void tst_ztviewer::showsWhyACommandFailed_data()
{
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("states"); // the state after each button
    QTest::addColumn<QStringList>("reason"); // what the notice says, in parts

    QTest::newRow("open with camera_file nowhere")
        << QStringList{QStringLiteral("Open")} << QStringList{QStringLiteral("Opened")}
        << QStringList{QStringLiteral("broken: camera_file \"config/nowhere.json\" cannot be read")};
    QTest::newRow("start while closed")
        << QStringList{QStringLiteral("Close"), QStringLiteral("Start")}
        << QStringList{QStringLiteral("Closed"), QStringLiteral("Closed")}
        << QStringList{QStringLiteral("Start failed: "), QStringLiteral("IStartCapture on a camera that is not open")};
}

void tst_ztviewer::showsWhyACommandFailed()
{
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, states);
    QFETCH(QStringList, reason);
    QVERIFY(demoStarted());
    const QString key = QStringLiteral("broken");
    CCameraTile* tile = m_demo->tile(key);
    QVERIFY(tile);
    for (int i = 0; i < buttons.size(); ++i) {
        m_demo->click(key, buttons.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(m_demo->state(key), states.at(i), Patience);
    }
    for (const QString& part : reason)
        QTRY_VERIFY2_WITH_TIMEOUT(tile->notice().contains(part), qPrintable(tile->notice()), Patience);
}

void tst_ztviewer::showsARefusedExposure()
{
    QVERIFY(demoStarted());
    // closed since the last test: the camera cannot take the value now
    CCameraTile* tile = m_demo->tile(QStringLiteral("broken"));
    QCOMPARE(m_demo->state(QStringLiteral("broken")), QStringLiteral("Closed"));
    QSpinBox* exposure = tile->findChild<QSpinBox*>(QStringLiteral("exposure"));
    const int before = exposure->value();
    exposure->setValue(before + 5000);
    const QString refused = QStringLiteral("Exposure %1 µs refused: ").arg(before + 5000);
    QVERIFY2(tile->notice().startsWith(refused), qPrintable(tile->notice()));
    // what was logged for this call, not the failed start before it
    QVERIFY2(!tile->notice().contains(QStringLiteral("IStartCapture")), qPrintable(tile->notice()));
    // the box shows what the camera keeps, not what was asked
    QCOMPARE(exposure->value(), before);
}

void tst_ztviewer::choosesARecipe()
{
    QVERIFY(demoStarted());
    QComboBox* box = m_demo->window->findChild<QComboBox*>(QStringLiteral("recipe"));
    QVERIFY(box);
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->itemText(1), QStringLiteral("strict"));
    QCOMPARE(box->itemText(2), QStringLiteral("unreadable"));
    QLabel* message = m_demo->window->statusBar()->findChild<QLabel*>();
    QVERIFY(message);

    emit box->activated(1);
    QCOMPARE(m_demo->window->session()->recipe(), QStringLiteral("strict"));
    QCOMPARE(box->currentText(), QStringLiteral("strict"));
    QCOMPARE(message->text(), QStringLiteral("Recipe strict in force"));

    // refused: the reason shown, the one in force stays in the box
    emit box->activated(2);
    QCOMPARE(m_demo->window->session()->recipe(), QStringLiteral("strict"));
    QCOMPARE(box->currentText(), QStringLiteral("strict"));
    QVERIFY2(message->text().startsWith(
                 QStringLiteral("Recipe unreadable refused: ./config/recipes/unreadable/recipe.json: is not valid JSON")),
             qPrintable(message->text()));

    emit box->activated(0);
    QCOMPARE(m_demo->window->session()->recipe(), QString());
    QCOMPARE(box->currentIndex(), 0);
}

void tst_ztviewer::editsAndSavesTheSettings()
{
    QVERIFY(demoStarted());
    CCameraTile* tile = m_demo->tile(QStringLiteral("broken"));
    bool edited = false;
    // the dialog is modal: it is filled in from inside its own event loop
    QTimer::singleShot(100, [&edited]() {
        auto* dialog = qobject_cast<CSettingsDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->findChild<QLineEdit*>(QStringLiteral("showname"))->setText(QStringLiteral("Renamed camera"));
        edited = true;
        dialog->accept();
    });
    m_demo->click(QStringLiteral("broken"), QStringLiteral("Settings"));
    QVERIFY(edited);
    QCOMPARE(tile->feed()->record().showname, QStringLiteral("Renamed camera"));
    QVERIFY2(tile->notice().startsWith(QStringLiteral("Settings taken")), qPrintable(tile->notice()));

    QAction* save = nullptr;
    for (QAction* action : m_demo->window->findChild<QToolBar*>()->actions()) {
        if (action->text() == QStringLiteral("Save configuration"))
            save = action;
    }
    QVERIFY(save);
    save->trigger();
    const QJsonObject devices = QJsonDocument::fromJson(m_demoDir->readFile(QStringLiteral("config/camera.json")))
                                    .object()
                                    .value(QStringLiteral("devices"))
                                    .toObject();
    QCOMPARE(devices.value(QStringLiteral("broken")).toObject().value(QStringLiteral("showname")).toString(),
             QStringLiteral("Renamed camera"));
    QCOMPARE(devices.size(), 5);
}

void tst_ztviewer::memoryStaysFlatUnderAFastCamera()
{
    QVERIFY(demoStarted());
    const QString key = QStringLiteral("fast");
    CCameraTile* tile = m_demo->tile(key);
    QVERIFY(tile);
    SlowPainting slow(40);
    tile->canvas()->installEventFilter(&slow);
    m_demo->click(key, QStringLiteral("Open"));
    QTRY_COMPARE_WITH_TIMEOUT(m_demo->state(key), QStringLiteral("Opened"), Patience);
    m_demo->click(key, QStringLiteral("Start"));
    QTRY_COMPARE_WITH_TIMEOUT(m_demo->state(key), QStringLiteral("Running"), Patience);

    // the heap in use four times a second for four seconds, after a second to settle
    CCameraTally* tally = tile->feed()->tally();
    QTRY_VERIFY_WITH_TIMEOUT(tally->images() >= 500, Patience);
    QList<qint64> samples;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, [&samples]() { samples.append(heapInUse()); });
    QElapsedTimer clock;
    clock.start();
    const int64_t imagesBefore = tally->images();
    sampler.start(250);
    QTRY_VERIFY_WITH_TIMEOUT(samples.size() >= 16, Patience);
    sampler.stop();
    const double rate = double(tally->images() - imagesBefore) * 1000.0 / double(clock.elapsed());
    // The images in flight come and go by the megabyte, and a loaded machine
    // holds up their threads for a second at a time, so even a second's
    // median swings by tens of megabytes; the least of the first and of the
    // last second, what the viewer holds between such waves, tell a trend.
    const qint64 first = least(samples.mid(0, 4));
    const qint64 last = least(samples.mid(samples.size() - 4));
    std::printf("fast camera: %.0f images/s, %d slow paints, heap in use at least %.1f MiB in the first second, "
                "%.1f MiB in the last of %.1f s\n",
                rate, slow.paints, double(first) / 1048576.0, double(last) / 1048576.0,
                double(clock.elapsed()) / 1000.0);
    m_demo->click(key, QStringLiteral("Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(m_demo->state(key), QStringLiteral("Paused"), Patience);

    QVERIFY(first > 0);
    // Were the images of those seconds held, by the viewer or by deliveries
    // queued behind the slow paints, the heap would grow by 75 KiB each.
    const qint64 held = (tally->images() - imagesBefore) * 320 * 240;
    const qint64 allowed = std::max<qint64>(32 * 1048576, held / 4);
    QVERIFY2(last - first < allowed, qPrintable(QStringLiteral("The heap in use grew from %1 to %2 bytes; holding the images "
                                                               "would have cost %3")
                                                     .arg(first)
                                                     .arg(last)
                                                     .arg(held)));
    // about 500 a second; far fewer under the sanitizers
    QVERIFY2(rate > 50, qPrintable(QString::number(rate)));
    QVERIFY(slow.paints > 0);
}

// Two warnings about a camera raise its one alarm's count by two (the camera,
// not yet opened, has one already: its parameters could not be read); the operator,
// as the user running the viewer, acknowledges it, which the station
// records; the camera reaching Running clears it, and, acknowledged, it goes.
void tst_ztviewer::raisesAnAlarmOnceAcknowledgedCleared()
{
    QVERIFY(demoStarted());
    const QString key = QStringLiteral("fast");
    CViewerSession* session = m_demo->window->session();
    const CAlarmList* alarms = session->alarms();
    const QString id = QStringLiteral("camera:") + key;
    const int64_t before = alarms->rowOf(id) < 0 ? 0 : alarms->alarms().at(alarms->rowOf(id)).count;
    for (int i = 0; i < 2; ++i) {
        qWarning("fast: the lens is fogged");
        session->drainMessages();
    }
    QVERIFY(alarms->rowOf(id) >= 0);
    const CAlarmList::Alarm& raised = alarms->alarms().at(alarms->rowOf(id));
    QCOMPARE(raised.count, before + 2);
    QCOMPARE(raised.text, QStringLiteral("fast: the lens is fogged"));
    QCOMPARE(std::count_if(alarms->alarms().begin(), alarms->alarms().end(),
                           [key](const CAlarmList::Alarm& alarm) { return alarm.camera == key; }),
             1);

    CAlarmPanel* panel = m_demo->window->alarmPanel();
    panel->view()->selectRow(alarms->rowOf(id));
    QList<QByteArray> records;
    connect(panel, &CAlarmPanel::acknowledged, this,
            [&records](const StationRecord& record) { records.append(record.json()); });
    QTest::mouseClick(panel->acknowledgeButton(), Qt::LeftButton);
    QCOMPARE(records.size(), 1);
    const QString who = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME", QStringLiteral("unknown")));
    QCOMPARE(alarms->alarms().at(alarms->rowOf(id)).acknowledgedBy, who);
    const QJsonObject record = StationRecords::objectOf(records.first());
    QCOMPARE(record.value(QStringLiteral("kind")).toString(), QStringLiteral("alarm"));
    QCOMPARE(record.value(QStringLiteral("event")).toString(), QStringLiteral("acknowledged"));
    QCOMPARE(record.value(QStringLiteral("by")).toString(), who);
    QCOMPARE(record.value(QStringLiteral("count")).toInt(), int(before + 2));
    QCOMPARE(StationRecords::schemaProblems(records), QString());

    m_demo->click(key, QStringLiteral("Start"));
    QTRY_COMPARE_WITH_TIMEOUT(m_demo->state(key), QStringLiteral("Running"), Patience);
    QVERIFY2(alarms->rowOf(id) == -1, qPrintable(alarms->alarms().at(alarms->rowOf(id)).text));
    m_demo->click(key, QStringLiteral("Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(m_demo->state(key), QStringLiteral("Paused"), Patience);
}

// The library's word that the screen repaints slower than the camera is
// information: in the engineer's log as such, never an alarm nor a
// camera's warning.
void tst_ztviewer::displayBehindIsNoAlarm()
{
    QVERIFY(demoStarted());
    CViewerSession* session = m_demo->window->session();
    const QString behind = QStringLiteral("Display behind, camera area: 987654 images not shown");
    {
        const QLoggingCategory delivery("zt.delivery");
        qCWarning(delivery, "%s", qPrintable(behind));
    }
    session->drainMessages();
    for (const CAlarmList::Alarm& alarm : session->alarms()->alarms())
        QVERIFY2(!alarm.text.contains(QStringLiteral("Display behind")), qPrintable(alarm.text));
    QVERIFY(!m_demo->tile(QStringLiteral("area"))->feed()->lastMessage().contains(behind));

    CEngineerLog* log = m_demo->window->engineerLog();
    const QList<QListWidgetItem*> found = log->lines()->findItems(behind, Qt::MatchContains);
    QCOMPARE(found.size(), 1);
    QVERIFY(!found.first()->isHidden());
    QCOMPARE(found.first()->foreground(), QBrush());
    // shown with the information, left out from warnings up
    log->levelBox()->setCurrentIndex(2);
    QVERIFY(found.first()->isHidden());
    log->levelBox()->setCurrentIndex(1);
    log->searchBox()->setText(QStringLiteral("DISPLAY BEHIND, camera area"));
    // the library's own lines of the run before are found too, nothing else
    QVERIFY(log->shownCount() >= 1);
    QVERIFY(log->shownCount() < log->lines()->count());
    log->searchBox()->clear();
}

void tst_ztviewer::cleanupTestCase()
{
    m_demo.reset();
    m_demoDir.reset();
}

QTEST_MAIN(tst_ztviewer)
#include "tst_ztviewer.moc"
