#ifndef CALARMPANEL_H
#define CALARMPANEL_H

#include "StationRecord.h"

#include <QWidget>

class CViewerSession;
class QPushButton;
class QTableView;

// The session's alarms (CAlarmList) as the operator sees them: since when,
// what, how often, who acknowledged; standing and unacknowledged ones in
// red, acknowledged or cleared ones plain. "Acknowledge" acknowledges the
// selected row, or the oldest not yet acknowledged.
//
// Host's thread only. The session outlives the panel.
class CAlarmPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CAlarmPanel(CViewerSession* session, QWidget* parent = nullptr);

    QTableView* view() const { return m_view; }
    QPushButton* acknowledgeButton() const { return m_acknowledge; }

signals:
    // The record the station emitted for an acknowledgement.
    void acknowledged(const StationRecord& record);

private:
    void acknowledge();

    CViewerSession* const m_session;
    QTableView* m_view = nullptr;
    QPushButton* m_acknowledge = nullptr;
};

#endif // CALARMPANEL_H
