/*
 * Shows the session's alarm list in a table and lets the operator acknowledge one alarm at a time.
 * The list stays in the session; a proxy model between it and the view adds only the text colour.
 * A click picks a row, hands it to the session and signals the record that comes back.
 */
#include "CAlarmPanel.h"

#include "CViewerSession.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Red for what stands and waits for the operator, and only for that: red
// that means nothing teaches to overlook red.
class AlarmColours : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Answers the text colour itself and passes every other role on. An empty QVariant leaves the
    // view its normal colour, so acknowledging or clearing an alarm takes the red away.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::ForegroundRole) {
            // The cast is unchecked and holds because the constructor sets session->alarms() as
            // the source; another kind of source model would break it.
            const auto* list = static_cast<const CAlarmList*>(sourceModel());
            const CAlarmList::Alarm& alarm = list->alarms().at(mapToSource(index).row());
            if (!alarm.cleared && alarm.acknowledgedBy.isEmpty())
                return QColor(180, 30, 30);
            return QVariant();
        }
        return QIdentityProxyModel::data(index, role);
    }
};

} // namespace

CAlarmPanel::CAlarmPanel(CViewerSession* session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("alarms"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    auto* colours = new AlarmColours(this);
    colours->setSourceModel(session->alarms());
    m_view = new QTableView(this);
    m_view->setModel(colours);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setDefaultSectionSize(20);
    m_view->horizontalHeader()->setSectionResizeMode(CAlarmList::Text, QHeaderView::Stretch);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setWordWrap(false);
    layout->addWidget(m_view);
    auto* buttons = new QHBoxLayout;
    m_acknowledge = new QPushButton(tr("Acknowledge"), this);
    m_acknowledge->setObjectName(QStringLiteral("acknowledge"));
    m_acknowledge->setAutoDefault(false);
    connect(m_acknowledge, &QPushButton::clicked, this, &CAlarmPanel::acknowledge);
    buttons->addStretch(1);
    buttons->addWidget(m_acknowledge);
    layout->addLayout(buttons);
}

void CAlarmPanel::acknowledge()
{
    // The proxy keeps the order of rows, so a row of the view is also an index into alarms().
    const QModelIndexList selected = m_view->selectionModel()->selectedRows();
    int row = selected.isEmpty() ? -1 : selected.first().row();
    const QList<CAlarmList::Alarm>& alarms = m_session->alarms()->alarms();
    // Runs only without a selection and stops at the first unacknowledged alarm, cleared or not.
    // When there is none, row stays -1.
    for (int i = 0; row < 0 && i < alarms.size(); ++i) {
        if (alarms.at(i).acknowledgedBy.isEmpty())
            row = i;
    }
    const StationRecord record = m_session->acknowledgeAlarm(row);
    if (!record.isNull())
        emit acknowledged(record);
}
