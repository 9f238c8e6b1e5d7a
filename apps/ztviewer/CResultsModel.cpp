/*
 * Keeps result rows in memory and hands them to a Qt view. add() only queues, without telling the
 * view; flush() drops the oldest rows to make room, puts the queue on top and empties it. flush()
 * relies on the bound that add() keeps on the queue.
 */
#include "CResultsModel.h"

#include <QBrush>
#include <QColor>

CResultsModel::CResultsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void CResultsModel::add(const ResultEntry& entry)
{
    m_incoming.push_back(entry);
    // With no flush in between, the oldest queued result gives way and never reaches the table.
    if (m_incoming.size() > size_t(Capacity))
        m_incoming.pop_front();
}

void CResultsModel::flush()
{
    if (m_incoming.empty())
        return;
    const int coming = int(m_incoming.size());
    // Not negative, as the queue holds at most Capacity. With 1000 rows and 30 coming, kept is 970
    // and rows 970 to 999 go.
    const int kept = std::min(int(m_rows.size()), Capacity - coming);
    if (kept < int(m_rows.size())) {
        beginRemoveRows(QModelIndex(), kept, int(m_rows.size()) - 1);
        m_rows.resize(size_t(kept));
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, coming - 1);
    // The queue runs from oldest to newest, so pushing each to the front leaves the newest at row
    // 0.
    for (const ResultEntry& entry : m_incoming)
        m_rows.push_front(entry);
    endInsertRows();
    m_incoming.clear();
}

int CResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return QVariant();
    const ResultEntry& entry = m_rows[size_t(index.row())];
    if (role == Qt::ForegroundRole && index.column() == Verdict)
        return QBrush(entry.ng ? QColor(190, 30, 30) : QColor(30, 140, 60));
    if (role == Qt::TextAlignmentRole && (index.column() == Defects || index.column() == Processing))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case Time: return entry.arrived.toString(QStringLiteral("HH:mm:ss.zzz"));
    case Camera: return entry.cameraKey;
    case Verdict: return entry.verdict;
    case Defects: return entry.defects;
    // A negative time means none was reported and leaves the cell blank; 1.234 reads 1.2.
    case Processing: return entry.processingMs < 0 ? QString() : QString::number(entry.processingMs, 'f', 1);
    default: return QVariant();
    }
}

QVariant CResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Time: return tr("Time");
    case Camera: return tr("Camera");
    case Verdict: return tr("Verdict");
    case Defects: return tr("Defects");
    case Processing: return tr("Processing ms");
    default: return QVariant();
    }
}
