#ifndef CALARMLIST_H
#define CALARMLIST_H

#include <QAbstractTableModel>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

// The alarms an operator has to see and acknowledge, one row per cause
// (its id: "camera:<key>", "lost:<key>", "history"), as a line's alarm
// panel keeps them: a cause that comes again raises the row's count, not a
// second row; the operator acknowledges a row; its cause going clears it.
// A row stays while its cause stands or the operator has not acknowledged
// it, so that an alarm that came and went between two looks is still seen;
// it goes once it is both cleared and acknowledged.
//
// Each change worth keeping (raised, acknowledged, cleared; not a repeat)
// hands back the members of an "alarm" record (docs/schema/alarm.json) for
// the host to emit through its session, so the station's history keeps who
// acknowledged what and when; an empty object when there is nothing to keep.
//
// Bounded by construction: the ids are per camera and cause. Host's thread
// only.
class CAlarmList : public QAbstractTableModel
{
public:
    enum Column { Raised, Text, Count, Acknowledged, ColumnCount };

    struct Alarm
    {
        QString id;
        QString camera; // empty for the station's own
        QString text;   // the newest occurrence's
        QDateTime raised; // UTC, the first occurrence
        QDateTime last;   // UTC, the newest
        int64_t count = 1;
        QString acknowledgedBy; // empty while not acknowledged
        QDateTime acknowledgedAt;
        bool cleared = false;
    };

    explicit CAlarmList(QObject* parent = nullptr);

    // The cause of id occurred (again) at at.
    QJsonObject raise(const QString& id, const QString& camera, const QString& text,
                      const QDateTime& at = QDateTime::currentDateTimeUtc());
    // The operator who acknowledges the row; nothing for a row out of range
    // or acknowledged already.
    QJsonObject acknowledge(int row, const QString& who, const QDateTime& at = QDateTime::currentDateTimeUtc());
    // The cause of id went; nothing when no such alarm stands.
    QJsonObject clear(const QString& id);

    const QList<Alarm>& alarms() const { return m_alarms; }
    // -1 when no row has the id.
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The record's members for the alarm at row, as event.
    QJsonObject members(int row, const char* event) const;
    // The row leaves the list once nothing about it is left to see.
    void dropIfDone(int row);
    void changed(int row);

    QList<Alarm> m_alarms; // in the order they were raised
};

#endif // CALARMLIST_H
