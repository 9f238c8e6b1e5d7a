#ifndef CLINETABLE_H
#define CLINETABLE_H

#include "CLineProtocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>

// What ztline knows of the line: every station that said something under
// zt/, whether it is online, for each of its cameras the last state and
// counts it published (while the station is offline, the last it was seen
// in and when: "offline (last seen: Running, 12:03:44)", the station's
// retained states being stale then), and, below the table, its parts: how many of each
// kind came since ztline started, NG and incomplete, and the last. Built from the messages alone, so it shows any
// station of any broker; what does not parse is counted and left out.
//
// A broker is anyone's to fill, so what is kept is bounded: at most RowLimit
// rows, names no longer than a station would take (CLineProtocol::
// isTopicLevel), texts cut to ValueLimit characters. A value longer than
// that is shown cut, ending in "...". notes() says what was left out or cut.
//
// Host's thread only: ztline's main thread, which owns it.
class CLineTable
{
public:
    // Rows (a station's cameras, or the station alone) kept at most; the rest
    // of a plant's broker is counted as ignored.
    static constexpr int RowLimit = 1000;
    // Characters of a name or text shown, at most, the cut one's "..." included.
    static constexpr int ValueLimit = 32;

    // Kinds of part kept per station, at most; the rest are counted as ignored.
    static constexpr int PartKindLimit = 8;

    // One message from zt/+/status, zt/+/+/state, zt/+/+/stats or zt/+/part.
    void take(const QByteArray& topic, const QByteArray& payload);

    // The table as text, one line a row, with its heading; then a line for
    // each kind of part of each station, when parts came.
    QStringList lines() const;
    // "2 stations (1 online), 3 cameras"
    QString census() const;
    // One line for each kind of message left out and for the values cut;
    // none while nothing was.
    QStringList notes() const;

private:
    struct Row
    {
        bool hasState = false;
        CLineProtocol::CameraState state;
        bool hasStats = false;
        CLineProtocol::CameraStats stats;
        QDateTime lastSeen; // the newest record's time of the camera; invalid before one had it
    };
    struct Parts
    {
        int64_t parts = 0;
        int64_t ng = 0;
        int64_t incomplete = 0;
        CLineProtocol::PartSummary last;
    };
    struct Station
    {
        QString status; // "online", "offline", or empty before it said
        QMap<QString, Row> cameras;
        QMap<QString, Parts> parts; // by kind, at most PartKindLimit
    };

    int rows() const;
    // The values of the table that are cut when shown.
    int cutValues() const;

    QMap<QString, Station> m_stations;
    int64_t m_unparsed = 0; // neither a station's status, state nor stats
    int64_t m_overLimit = 0; // of a station or camera beyond RowLimit rows
};

#endif // CLINETABLE_H
