#ifndef CRESULTSMODEL_H
#define CRESULTSMODEL_H

#include "CViewerSession.h"

#include <QAbstractTableModel>

#include <deque>

// The newest results of all cameras, newest first, at most Capacity of them:
// time, camera, verdict, defect count, processing time. Results are taken
// in as they come and shown in batches at flush(), so a fast camera costs
// one row insertion per flush, not one per result.
//
// Host's thread only.
class CResultsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Camera, Verdict, Defects, Processing, ColumnCount };
    static constexpr int Capacity = 1000;

    explicit CResultsModel(QObject* parent = nullptr);

    void add(const ResultEntry& entry);
    // Shows what add() took since the last flush.
    void flush();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::deque<ResultEntry> m_rows;     // newest first
    std::deque<ResultEntry> m_incoming; // oldest first, at most Capacity
};

#endif // CRESULTSMODEL_H
