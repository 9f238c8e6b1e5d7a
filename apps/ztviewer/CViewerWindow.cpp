/*
 * Runs the viewer's main window from one timer: start() brings up the session, builds the widgets
 * from its feeds and then starts the timer. From there tick() pulls messages, changed images, the
 * newest part and the counts out of the session, so drawing keeps its own pace, whatever the rate
 * at which cameras deliver. Results are the exception: a signal passes them to the table model and
 * the chart as they come, and tick() refreshes both views later. stop() halts the timer and then
 * the session but leaves the widgets standing, so user actions can still arrive after it.
 */
#include "CViewerWindow.h"

#include "CAlarmPanel.h"
#include "CCameraFeed.h"
#include "CCameraTile.h"
#include "CDetailDialog.h"
#include "CEngineerLog.h"
#include "CResultsModel.h"
#include "CTileCanvas.h"
#include "CYieldChart.h"

#include "ICoreCtrl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// How often the counts and the table change, and the chart.
const qint64 StatusMs = 500;
// Both periods are lower bounds, tested only when tick() runs: with a 17 ms timer the 500 ms work
// falls due on the 30th tick, at about 510 ms.
const qint64 ChartMs = 5000;

} // namespace

// The log is made and connected here, before start(), so that it exists for the first drain;
// buildTiles() later moves it into a tab.
CViewerWindow::CViewerWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("ztviewer"));
    connect(&m_tick, &QTimer::timeout, this, &CViewerWindow::tick);
    m_log = new CEngineerLog(this);
    connect(&m_session, &CViewerSession::messageLogged, m_log, &CEngineerLog::add);
}

// Members are destroyed before the base class deletes the child widgets, so m_session is already
// gone when the tiles and panels are destroyed: their destructors must not use it.
CViewerWindow::~CViewerWindow()
{
    stop();
}

bool CViewerWindow::start(const ViewerOptions& options, QString* error)
{
    // After a failure no widget of buildTiles() exists and the timer is not running; the pointers
    // to them are still null.
    if (!m_session.start(options, error))
        return false;
    setWindowTitle(tr("ztviewer - %1").arg(QDir::toNativeSeparators(options.workdir)));
    // Needs the started session for its feeds and parts, and must come before the connection
    // below, whose lambda uses m_results and m_chart unchecked.
    buildTiles();
    fillRecipes();
    connect(&m_session, &CViewerSession::resultArrived, this, [this](const ResultEntry& entry) {
        m_results->add(entry);
        m_chart->count(entry.cameraKey, entry.arrived, entry.ng);
    });
    // An empty status means there is no broker; m_line then stays null, which tick() tests before
    // each update.
    if (!m_session.lineStatus().isEmpty()) {
        m_line = new QLabel(m_session.lineStatus(), this);
        m_line->setObjectName(QStringLiteral("line"));
        statusBar()->addPermanentWidget(m_line);
    }
    m_recording = new QLabel(m_session.recordingStatus(), this);
    m_recording->setObjectName(QStringLiteral("recording"));
    statusBar()->addPermanentWidget(m_recording);
    // The file's name and version say which library runs; the path, which
    // names this machine's folders, only in the tooltip.
    const QString version = m_session.libraryVersion();
    auto* library = new QLabel(tr("library: %1 %2")
                                   .arg(QFileInfo(m_session.libraryFile()).fileName(),
                                        version.isEmpty() ? tr("(older than 0.2)") : version),
                               this);
    library->setObjectName(QStringLiteral("library"));
    library->setToolTip(m_session.libraryFile());
    statusBar()->addPermanentWidget(library);
    // at most at the screen's rate: more paints could not be seen
    const double rate = screen() ? screen()->refreshRate() : 60;
    // The rate is held to 10..120 Hz, then turned into whole milliseconds: 60 Hz gives 16.7,
    // rounded to 17; 144 Hz counts as 120 and gives 8; a reported 0 counts as 10 and gives 100. It
    // is read once, so moving the window to another screen does not change the interval.
    m_tick.start(std::max(8, int(std::lround(1000.0 / std::clamp(rate, 10.0, 120.0)))));
    // Both clocks must be started before the first tick, since elapsed() on a QElapsedTimer that
    // was never started is undefined.
    m_sinceStatus.start();
    m_sinceChart.start();
    return true;
}

// The timer goes first, so no tick runs against a stopped session. Closing the window and then
// destroying it comes through here twice.
void CViewerWindow::stop()
{
    m_tick.stop();
    m_session.stop();
}

void CViewerWindow::buildTiles()
{
    auto* central = new QSplitter(Qt::Vertical, this);
    m_tileArea = new QWidget(central);
    auto* grid = new QGridLayout(m_tileArea);
    grid->setContentsMargins(4, 4, 4, 4);
    const QList<CCameraFeed*>& feeds = m_session.feeds();
    // One column for a single camera, two for up to four, three beyond. With five cameras and a
    // part banner, the last one (i = 4) lands in row 1 + 4 / 3 = 2, column 4 % 3 = 1.
    const int columns = feeds.size() <= 1 ? 1 : feeds.size() <= 4 ? 2 : 3;
    // one part is seen by several tiles: its verdict goes across them
    const int firstRow = m_session.hasParts() ? 1 : 0;
    if (m_session.hasParts()) {
        m_part = new QLabel(tr("no part yet"), m_tileArea);
        m_part->setObjectName(QStringLiteral("part"));
        m_part->setAlignment(Qt::AlignCenter);
        m_part->setMargin(4);
        QFont font = m_part->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.3);
        m_part->setFont(font);
        grid->addWidget(m_part, 0, 0, 1, columns);
    }
    for (int i = 0; i < feeds.size(); ++i) {
        auto* tile = new CCameraTile(feeds.at(i), &m_session, m_tileArea);
        connect(tile, &CCameraTile::inspectRequested, this, &CViewerWindow::inspect);
        grid->addWidget(tile, firstRow + i / columns, i % columns);
        m_tiles.append(tile);
    }
    if (feeds.isEmpty())
        grid->addWidget(new QLabel(m_session.noCameraText(), m_tileArea), 0, 0, Qt::AlignCenter);

    auto* bottom = new QSplitter(Qt::Horizontal, central);
    auto* tabs = new QTabWidget(bottom);
    auto* table = new QWidget(tabs);
    auto* tableLayout = new QVBoxLayout(table);
    tableLayout->setContentsMargins(4, 0, 4, 4);
    m_ngOnly = new QCheckBox(tr("NG only"), table);
    tableLayout->addWidget(m_ngOnly);
    m_results = new CResultsModel(this);
    m_filter = new QSortFilterProxyModel(this);
    m_filter->setSourceModel(m_results);
    m_filter->setFilterKeyColumn(CResultsModel::Verdict);
    // The anchors make the whole verdict match, and crash reports ("error") count as not good. An
    // empty pattern matches every row, which turns the filter off.
    connect(m_ngOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_filter->setFilterRegularExpression(on ? QStringLiteral("^(NG|error)$") : QString());
    });
    m_resultsView = new QTableView(table);
    m_resultsView->setModel(m_filter);
    m_resultsView->verticalHeader()->hide();
    m_resultsView->verticalHeader()->setDefaultSectionSize(20);
    m_resultsView->horizontalHeader()->setStretchLastSection(true);
    m_resultsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultsView->setColumnWidth(CResultsModel::Time, 100);
    tableLayout->addWidget(m_resultsView);
    QStringList keys;
    for (CCameraFeed* feed : feeds)
        keys.append(feed->key());
    m_chart = new CYieldChart(keys, bottom);
    tabs->addTab(table, tr("Results"));
    tabs->addTab(m_log, tr("Log"));
    m_alarms = new CAlarmPanel(&m_session, bottom);
    connect(m_alarms, &CAlarmPanel::acknowledged, this, [this](const StationRecord& record) {
        showMessage(tr("Alarm acknowledged by %1: %2")
                        .arg(record.members().value(QLatin1String("by")).toString(),
                             record.members().value(QLatin1String("text")).toString()));
    });
    bottom->addWidget(m_alarms);
    bottom->addWidget(tabs);
    bottom->addWidget(m_chart);
    bottom->setStretchFactor(0, 1);
    bottom->setStretchFactor(1, 1);
    bottom->setStretchFactor(2, 1);
    central->addWidget(m_tileArea);
    central->addWidget(bottom);
    central->setStretchFactor(0, 2);
    central->setStretchFactor(1, 1);
    // Starting heights in the same 2:1 ratio as the stretch factors, which share out later changes
    // of size.
    central->setSizes({600, 300});
    setCentralWidget(central);

    QToolBar* tools = addToolBar(tr("Configuration"));
    tools->setMovable(false);
    tools->addAction(tr("Save configuration"), this, &CViewerWindow::saveConfiguration);
    tools->addSeparator();
    tools->addWidget(new QLabel(tr("Recipe "), this));
    m_recipes = new QComboBox(this);
    m_recipes->setObjectName(QStringLiteral("recipe"));
    m_recipes->setToolTip(tr("The recipe the algorithms inspect under: a folder of config/recipes"));
    m_recipes->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    tools->addWidget(m_recipes);
    // activated() fires only when the user picks an entry. With currentIndexChanged(), the
    // clearing and refilling in fillRecipes() would call chooseRecipe() again.
    connect(m_recipes, QOverload<int>::of(&QComboBox::activated), this, &CViewerWindow::chooseRecipe);
    m_message = new QLabel(this);
    statusBar()->addWidget(m_message, 1);
}

CCameraTile* CViewerWindow::tile(const QString& key) const
{
    for (CCameraTile* tile : m_tiles) {
        if (tile->feed()->key() == key)
            return tile;
    }
    return nullptr;
}

// update() only schedules a repaint, so the painting itself happens after this returns. The slower
// work restarts its clock when it runs, so a late tick does it once and does not catch up on
// missed periods.
void CViewerWindow::tick()
{
    m_session.drainMessages();
    for (CCameraTile* tile : m_tiles) {
        if (tile->feed()->takeDirty())
            tile->canvas()->update();
    }
    PartBanner part;
    if (m_part && m_session.takePart(&part))
        showPart(part);
    if (m_sinceStatus.elapsed() >= StatusMs) {
        m_sinceStatus.restart();
        for (CCameraTile* tile : m_tiles)
            tile->refreshStatus();
        m_results->flush();
        m_session.checkHistory();
        if (m_line)
            m_line->setText(m_session.lineStatus());
        m_recording->setText(m_session.recordingStatus());
    }
    if (m_sinceChart.elapsed() >= ChartMs) {
        m_sinceChart.restart();
        m_chart->refresh();
    }
}

// The object name is what keeps it to one dialog per camera: findChild() finds the open one by it.
// Closing deletes the dialog, so the next call builds a new one.
void CViewerWindow::inspect(CCameraFeed* feed)
{
    const QString name = QStringLiteral("inspect-") + feed->key();
    if (auto* open = findChild<CDetailDialog*>(name)) {
        open->takeNewest();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new CDetailDialog(feed, this);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// Success is read from silence. The first drain takes in whatever was waiting, so the count moves
// only for messages from the save onwards: 10 before and 10 after reports the file as saved, 11
// leaves the notice out and the reason in the log. core() is null once the session has stopped,
// while the button is still there.
void CViewerWindow::saveConfiguration()
{
    if (!m_session.core())
        return;
    m_session.drainMessages();
    const int64_t before = m_session.messagesShown();
    m_session.core()->ISaveConfig();
    m_session.drainMessages();
    // the library says nothing when it wrote the file, and why when it did not
    if (m_session.messagesShown() == before)
        showMessage(tr("Saved %1").arg(QDir::current().absoluteFilePath(QStringLiteral("config/camera.json"))));
}

void CViewerWindow::fillRecipes()
{
    const QString inForce = m_session.recipe();
    QStringList names = CCoreSession::recipeNames();
    // one the library has in force but the folder no longer lists still shows
    if (!inForce.isEmpty() && !names.contains(inForce))
        names.append(inForce);
    m_recipes->clear();
    // item 0 is none: the station's own settings
    m_recipes->addItem(tr("(none)"));
    m_recipes->addItems(names);
    // The recipe in force is in the list by now, added above if need be, so findText() finds it:
    // with recipes a and b and b in force, the index is 2.
    m_recipes->setCurrentIndex(inForce.isEmpty() ? 0 : m_recipes->findText(inForce));
}

// Item 0 becomes an empty name, which asks for no recipe. After a refusal the refill also puts the
// box back from the user's pick to the recipe still in force.
void CViewerWindow::chooseRecipe(int index)
{
    const QString name = index <= 0 ? QString() : m_recipes->itemText(index);
    QString reason;
    if (m_session.selectRecipe(name, &reason))
        showMessage(name.isEmpty() ? tr("No recipe in force") : tr("Recipe %1 in force").arg(name));
    else
        showMessage(tr("Recipe %1 refused: %2").arg(name, reason));
    // the folder may have changed meanwhile; the box shows what is in force
    fillRecipes();
}

// The label exists only once buildTiles() has run; a notice before that is dropped.
void CViewerWindow::showMessage(const QString& line)
{
    if (m_message)
        m_message->setText(line);
}

// Called only when m_part exists, which tick() checks. A verdict other than OK or NG, such as
// "incomplete", gets the orange.
void CViewerWindow::showPart(const PartBanner& banner)
{
    m_part->setText(tr("%1    -    %2 parts, %3 NG, %4 incomplete")
                        .arg(banner.text)
                        .arg(banner.parts)
                        .arg(banner.ng)
                        .arg(banner.incomplete));
    const char* colour = banner.verdict == QLatin1String("OK") ? "#2e7d32"
                         : banner.verdict == QLatin1String("NG") ? "#c62828"
                                                                  : "#ef6c00";
    m_part->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; }").arg(QLatin1String(colour)));
}

// The session is stopped before the close is accepted, and the close is never refused.
void CViewerWindow::closeEvent(QCloseEvent* event)
{
    stop();
    event->accept();
}
