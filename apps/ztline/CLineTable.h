#ifndef CLINETABLE_H
#define CLINETABLE_H

#include "CLineProtocol.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>

// What ztline knows of the line: every station that said something under
// zt/, whether it is online, and for each of its cameras the last state and
// counts it published. Built from the messages alone, so it shows any
// station of any broker; what does not parse is counted and left out.
//
// The owner's thread only.
class CLineTable
{
public:
    // Rows (a station's cameras, or the station alone) kept at most; the rest
    // of a plant's broker is counted as ignored.
    static constexpr int RowLimit = 1000;

    // One message from zt/+/status, zt/+/+/state or zt/+/+/stats.
    void take(const QByteArray& topic, const QByteArray& payload);

    // The table as text, one line a row, with its heading.
    QStringList lines() const;
    // "2 stations (1 online), 3 cameras"
    QString census() const;
    int64_t ignored() const { return m_ignored; }

private:
    struct Row
    {
        bool hasState = false;
        CLineProtocol::CameraState state;
        bool hasStats = false;
        CLineProtocol::CameraStats stats;
    };
    struct Station
    {
        QString status; // "online", "offline", or empty before it said
        QMap<QString, Row> cameras;
    };

    int rows() const;

    QMap<QString, Station> m_stations;
    int64_t m_ignored = 0;
};

#endif // CLINETABLE_H
