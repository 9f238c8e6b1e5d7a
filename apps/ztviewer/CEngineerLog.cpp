/*
 * Keeps log lines as list items that carry their level, and hides those the filters reject instead
 * of removing them. add() stores a line, drops the oldest at the limit and tests the new row
 * alone, while a change of either filter tests all rows again. Both ask passes(), so a line is
 * shown by the same rule whenever it arrived.
 */
#include "CEngineerLog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// A line's level as the filter orders them, in the item's user role.
enum Level { Debug, Info, Warning, Critical };

// A warning marked as information drops to Info, so it gets no colour and "Warnings and above"
// hides it. Critical and fatal messages both take the default.
Level levelOf(QtMsgType type, bool information)
{
    switch (type) {
    case QtDebugMsg: return Debug;
    case QtInfoMsg: return Info;
    case QtWarningMsg: return information ? Info : Warning;
    default: return Critical;
    }
}

} // namespace

CEngineerLog::CEngineerLog(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("log"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    auto* filters = new QHBoxLayout;
    m_level = new QComboBox(this);
    m_level->setObjectName(QStringLiteral("level"));
    // The entries must stand in the order of Level, because passes() compares an item's level with
    // the box's index: index 2 shows levels 2 and 3.
    m_level->addItems({tr("Debug and above"), tr("Information and above"), tr("Warnings and above"),
                       tr("Critical only")});
    m_level->setCurrentIndex(Info);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(tr("Search"));
    filters->addWidget(new QLabel(tr("Show"), this));
    filters->addWidget(m_level);
    filters->addWidget(m_search, 1);
    layout->addLayout(filters);
    m_lines = new QListWidget(this);
    m_lines->setUniformItemSizes(true);
    layout->addWidget(m_lines);
    connect(m_level, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CEngineerLog::filter);
    connect(m_search, &QLineEdit::textChanged, this, &CEngineerLog::filter);
}

void CEngineerLog::add(QtMsgType type, const QString& line, bool information)
{
    const Level level = levelOf(type, information);
    auto* item = new QListWidgetItem(line);
    item->setData(Qt::UserRole, int(level));
    if (level >= Warning)
        item->setForeground(level == Critical ? QColor(180, 30, 30) : QColor(160, 100, 0));
    // At 5000 rows the oldest goes before the new one is added, so the count stays within
    // MaxLines. takeItem() hands over ownership, hence the delete.
    if (m_lines->count() >= MaxLines)
        delete m_lines->takeItem(0);
    m_lines->addItem(item);
    const int row = m_lines->count() - 1;
    // Hiding works by row, so the item has to be in the list first.
    m_lines->setRowHidden(row, !passes(row));
    m_lines->scrollToBottom();
}

int CEngineerLog::shownCount() const
{
    int shown = 0;
    for (int row = 0; row < m_lines->count(); ++row)
        shown += m_lines->isRowHidden(row) ? 0 : 1;
    return shown;
}

bool CEngineerLog::passes(int row) const
{
    const QListWidgetItem* item = m_lines->item(row);
    return item->data(Qt::UserRole).toInt() >= m_level->currentIndex()
           && (m_search->text().isEmpty() || item->text().contains(m_search->text(), Qt::CaseInsensitive));
}

void CEngineerLog::filter()
{
    for (int row = 0; row < m_lines->count(); ++row)
        m_lines->setRowHidden(row, !passes(row));
}
