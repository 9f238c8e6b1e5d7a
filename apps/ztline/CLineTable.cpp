/*
 * Folds MQTT messages into a sorted map of stations and their cameras, and renders that map as
 * text. take() is the one writer: it splits the topic, applies the row limit, and stores a payload
 * once it has parsed, so a message it refuses changes nothing but the ignored count. lines() and
 * census() read the same map and can be called between any two messages. A later message for the
 * same camera and leaf replaces the earlier one; no history is kept.
 */
#include "CLineTable.h"

#include <algorithm>

namespace {

// Text longer than width is kept whole, not cut, so a long name pushes the rest of its own line to
// the right.
QString cell(const QString& text, int width)
{
    return text.leftJustified(width) + QLatin1Char(' ');
}

// Right-aligned so that the digits of a column line up under its heading.
QString number(const QString& text, int width = 8)
{
    return text.rightJustified(width) + QLatin1Char(' ');
}

} // namespace

void CLineTable::take(const QByteArray& topic, const QByteArray& payload)
{
    CLineProtocol::Topic parts;
    if (!CLineProtocol::splitTopic(topic, parts)) {
        ++m_ignored;
        return;
    }
    // contains() comes before operator[], which would insert an empty station for a message that
    // may still be ignored.
    const bool known = m_stations.contains(parts.station)
                       && (parts.camera.isEmpty() || m_stations[parts.station].cameras.contains(parts.camera));
    // At the limit, stations and cameras already in the table go on updating; a message that names
    // a new one is refused.
    if (!known && rows() >= RowLimit) {
        ++m_ignored;
        return;
    }

    // Just the two exact payloads count. Anything else, an empty payload included, leaves the last
    // status standing.
    if (parts.camera.isEmpty() && parts.leaf == QLatin1String("status")) {
        if (payload != CLineProtocol::Online && payload != CLineProtocol::Offline) {
            ++m_ignored;
            return;
        }
        m_stations[parts.station].status = QString::fromLatin1(payload);
        return;
    }
    if (parts.leaf == QLatin1String("state") && !parts.camera.isEmpty()) {
        // Parsed into a local first, so a payload that fails leaves the row with its last good
        // state.
        CLineProtocol::CameraState state;
        if (!CLineProtocol::parseState(payload, state)) {
            ++m_ignored;
            return;
        }
        // operator[] creates the station and the camera on their first message, so a camera can be
        // listed before its station has sent a status.
        Row& kept = m_stations[parts.station].cameras[parts.camera];
        kept.hasState = true;
        kept.state = state;
        return;
    }
    if (parts.leaf == QLatin1String("stats") && !parts.camera.isEmpty()) {
        CLineProtocol::CameraStats stats;
        if (!CLineProtocol::parseStats(payload, stats)) {
            ++m_ignored;
            return;
        }
        // State and stats have a flag each because either may arrive first; storing one leaves the
        // other alone.
        Row& kept = m_stations[parts.station].cameras[parts.camera];
        kept.hasStats = true;
        kept.stats = stats;
        return;
    }
    ++m_ignored;
}

int CLineTable::rows() const
{
    int count = 0;
    // A station without cameras counts as one because lines() prints one row for it: stations with
    // 3 and 0 cameras make 4 rows.
    for (const Station& station : m_stations)
        count += std::max(1, int(station.cameras.size()));
    return count;
}

QStringList CLineTable::lines() const
{
    // The starting widths are the lengths of the headings "station" and "camera".
    int stationWidth = 7;
    int cameraWidth = 6;
    for (auto it = m_stations.begin(); it != m_stations.end(); ++it) {
        stationWidth = std::max(stationWidth, int(it.key().size()));
        for (auto c = it.value().cameras.begin(); c != it.value().cameras.end(); ++c)
            cameraWidth = std::max(cameraWidth, int(c.key().size()));
    }
    // The cap keeps one very long name from widening the column for the whole table.
    stationWidth = std::min(stationWidth, 32);
    cameraWidth = std::min(cameraWidth, 32);

    QStringList lines;
    lines.append((cell(QStringLiteral("station"), stationWidth) + cell(QStringLiteral("camera"), cameraWidth)
                 + cell(QStringLiteral("online"), 7) + cell(QStringLiteral("state"), 14) + number(QStringLiteral("img/s"))
                 + number(QStringLiteral("yield")) + number(QStringLiteral("NG")) + number(QStringLiteral("refused"))).trimmed());
    for (auto it = m_stations.begin(); it != m_stations.end(); ++it) {
        const QString station = CLineProtocol::printable(it.key());
        const QString online = it.value().status.isEmpty() ? QStringLiteral("?") : it.value().status;
        if (it.value().cameras.isEmpty()) {
            lines.append((cell(station, stationWidth) + cell(QStringLiteral("-"), cameraWidth) + online).trimmed());
            continue;
        }
        for (auto c = it.value().cameras.begin(); c != it.value().cameras.end(); ++c) {
            const Row& row = c.value();
            QString state = row.hasState ? row.state.state : QStringLiteral("?");
            if (row.hasState && !row.state.ok)
                state += QStringLiteral(" (failed)");
            QString line = cell(station, stationWidth) + cell(CLineProtocol::printable(c.key()), cameraWidth)
                           + cell(online, 7) + cell(CLineProtocol::printable(state), 14);
            if (row.hasStats) {
                const CLineProtocol::CameraStats& s = row.stats;
                // With 200 results, 6 NG and 4 crashes this gives 100 * 190 / 200 = 95.0%. Without
                // results there is nothing to divide by, so a dash stands in.
                const QString yield = s.results > 0 ? QStringLiteral("%1%").arg(100.0 * double(s.results - s.ng - s.crashes)
                                                                                     / double(s.results),
                                                                                 0, 'f', 1)
                                                    : QStringLiteral("-");
                line += number(QString::number(s.imagesPerSecond, 'f', 1)) + number(yield) + number(QString::number(s.ng))
                        + number(QString::number(s.refused));
            }
            lines.append(line.trimmed());
        }
    }
    return lines;
}

QString CLineTable::census() const
{
    int online = 0;
    int cameras = 0;
    for (const Station& station : m_stations) {
        // A station that has not sent its status yet is in the total but not among the online
        // ones.
        if (station.status == QLatin1String(CLineProtocol::Online))
            ++online;
        cameras += int(station.cameras.size());
    }
    return QStringLiteral("%1 stations (%2 online), %3 cameras").arg(m_stations.size()).arg(online).arg(cameras);
}
