#ifndef CVIEWERWINDOW_H
#define CVIEWERWINDOW_H

#include "CViewerSession.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QTimer>

class CAlarmPanel;
class CCameraFeed;
class CCameraTile;
class CEngineerLog;
class CResultsModel;
class CYieldChart;
class QCheckBox;
class QComboBox;
class QLabel;
class QSortFilterProxyModel;
class QTableView;

// The viewer's window: a tile per camera, the results table, the alarms
// (CAlarmPanel), the engineer's log of every message (CEngineerLog) and the
// yield chart; the status bar tells the viewer's own notices. One timer at screen rate drives everything that shows: it takes in
// the logged messages, repaints the tiles whose shown image changed, and now
// and then the counts, the table and the chart. A delivery from the library
// only stores what it brings, so painting never queues behind the cameras.
//
// Host's thread only. The window owns the session.
class CViewerWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit CViewerWindow(QWidget* parent = nullptr);
    ~CViewerWindow() override;

    // Starts the session and builds the tiles; false with the reason in *error.
    bool start(const ViewerOptions& options, QString* error);
    // Stops the session: the cameras stop, the window stays as it was.
    void stop();

    CViewerSession* session() { return &m_session; }
    CCameraTile* tile(const QString& key) const;
    const QList<CCameraTile*>& tiles() const { return m_tiles; }
    CResultsModel* results() const { return m_results; }
    QTableView* resultsView() const { return m_resultsView; }
    QCheckBox* ngOnlyBox() const { return m_ngOnly; }
    CYieldChart* yieldChart() const { return m_chart; }
    CAlarmPanel* alarmPanel() const { return m_alarms; }
    CEngineerLog* engineerLog() const { return m_log; }
    // The newest part's verdict across the tiles; null without a parts file.
    QLabel* partBanner() const { return m_part; }
    // Opens, or raises, the inspect dialog of a camera.
    void inspect(CCameraFeed* feed);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildTiles();
    void tick();
    void saveConfiguration();
    void showMessage(const QString& line);
    // The recipe box: the working folder's recipes, the one in force shown.
    void fillRecipes();
    void chooseRecipe(int index);
    void showPart(const PartBanner& banner);

    CViewerSession m_session;
    QList<CCameraTile*> m_tiles;
    CResultsModel* m_results = nullptr;
    QSortFilterProxyModel* m_filter = nullptr;
    QTableView* m_resultsView = nullptr;
    QCheckBox* m_ngOnly = nullptr;
    CYieldChart* m_chart = nullptr;
    CAlarmPanel* m_alarms = nullptr;
    CEngineerLog* m_log = nullptr;
    QWidget* m_tileArea = nullptr;
    QLabel* m_message = nullptr;
    QComboBox* m_recipes = nullptr;
    QLabel* m_line = nullptr; // the broker's state, with --mqtt
    QLabel* m_recording = nullptr; // what the recorder wrote and dropped, while it records
    QLabel* m_part = nullptr; // the newest part's verdict across the tiles, with a parts file
    QTimer m_tick;
    QElapsedTimer m_sinceStatus;
    QElapsedTimer m_sinceChart;
};

#endif // CVIEWERWINDOW_H
