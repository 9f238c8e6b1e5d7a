/*
 * Keeps the alarm rows behind a Qt table model and turns each change worth recording into a JSON
 * object for the caller. raise() and clear() find their row by id, acknowledge() takes its
 * position, and views hear of a change through the begin/end calls or dataChanged. A row carries
 * two conditions, cleared and acknowledged; whichever of clear() and acknowledge() completes the
 * pair removes it through dropIfDone(). A row number held by a caller is therefore good just until
 * the next removal.
 */
#include "CAlarmList.h"

#include "StationRecord.h"

#include <QCoreApplication>

CAlarmList::CAlarmList(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int CAlarmList::rowOf(const QString& id) const
{
    for (int row = 0; row < m_alarms.size(); ++row) {
        if (m_alarms.at(row).id == id)
            return row;
    }
    return -1;
}

QJsonObject CAlarmList::raise(const QString& id, const QString& camera, const QString& text, const QDateTime& at)
{
    const int row = rowOf(id);
    if (row >= 0) {
        // a repeat is counted; it stands again if it had cleared
        Alarm& alarm = m_alarms[row];
        // The acknowledgement is left alone here: a standing row keeps it through repeats, and a
        // cleared row still in the list has none, or dropIfDone() would have taken it.
        ++alarm.count;
        alarm.text = text;
        alarm.last = at.toUTC();
        alarm.cleared = false;
        changed(row);
        return QJsonObject();
    }
    Alarm alarm;
    alarm.id = id;
    alarm.camera = camera;
    alarm.text = text;
    alarm.raised = alarm.last = at.toUTC();
    // The new row's index is the old size, so with three alarms both bounds are 3. Views must be
    // told before the list grows.
    beginInsertRows(QModelIndex(), m_alarms.size(), m_alarms.size());
    m_alarms.append(alarm);
    endInsertRows();
    return members(m_alarms.size() - 1, "raised");
}

QJsonObject CAlarmList::acknowledge(int row, const QString& who, const QDateTime& at)
{
    if (row < 0 || row >= m_alarms.size() || !m_alarms.at(row).acknowledgedBy.isEmpty())
        return QJsonObject();
    Alarm& alarm = m_alarms[row];
    alarm.acknowledgedBy = who;
    alarm.acknowledgedAt = at.toUTC();
    // Taken before dropIfDone(), which removes a row that had cleared already; members() reads the
    // alarm by its row.
    QJsonObject made = members(row, "acknowledged");
    made.insert(QStringLiteral("by"), who);
    changed(row);
    dropIfDone(row);
    return made;
}

QJsonObject CAlarmList::clear(const QString& id)
{
    const int row = rowOf(id);
    if (row < 0 || m_alarms.at(row).cleared)
        return QJsonObject();
    m_alarms[row].cleared = true;
    const QJsonObject made = members(row, "cleared");
    // Announced while the row is still there: after a removal the same number means the next
    // alarm, or none.
    changed(row);
    dropIfDone(row);
    return made;
}

QJsonObject CAlarmList::members(int row, const char* event) const
{
    const Alarm& alarm = m_alarms.at(row);
    QJsonObject made{{QStringLiteral("alarm"), alarm.id},
                     {QStringLiteral("event"), QLatin1String(event)},
                     {QStringLiteral("text"), alarm.text},
                     {QStringLiteral("count"), qint64(alarm.count)},
                     {QStringLiteral("raised"), StationRecord::timeText(alarm.raised)}};
    // A station's own alarm leaves the member out instead of carrying an empty one.
    if (!alarm.camera.isEmpty())
        made.insert(QStringLiteral("camera"), alarm.camera);
    return made;
}

void CAlarmList::dropIfDone(int row)
{
    const Alarm& alarm = m_alarms.at(row);
    if (!alarm.cleared || alarm.acknowledgedBy.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_alarms.removeAt(row);
    endRemoveRows();
}

void CAlarmList::changed(int row)
{
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

int CAlarmList::rowCount(const QModelIndex& parent) const
{
    // The cells of a table have no children, so a valid parent gets 0 rows.
    return parent.isValid() ? 0 : m_alarms.size();
}

int CAlarmList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CAlarmList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_alarms.size())
        return QVariant();
    const Alarm& alarm = m_alarms.at(index.row());
    // The tooltip is the same in each column and is the plain text, without the cleared mark.
    if (role == Qt::ToolTipRole)
        return alarm.text;
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    // Times are stored in UTC and become local only here, for display.
    case Raised: return alarm.raised.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    case Text:
        return alarm.cleared ? QCoreApplication::translate("CAlarmList", "%1 (cleared)").arg(alarm.text) : alarm.text;
    case Count: return qint64(alarm.count);
    case Acknowledged:
        return alarm.acknowledgedBy.isEmpty()
                   ? QString()
                   : QCoreApplication::translate("CAlarmList", "%1 %2")
                         .arg(alarm.acknowledgedBy, alarm.acknowledgedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    default: return QVariant();
    }
}

QVariant CAlarmList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case Raised: return QCoreApplication::translate("CAlarmList", "Since");
    case Text: return QCoreApplication::translate("CAlarmList", "Alarm");
    case Count: return QCoreApplication::translate("CAlarmList", "Count");
    case Acknowledged: return QCoreApplication::translate("CAlarmList", "Acknowledged");
    default: return QVariant();
    }
}
