/*
 * Turns MQTT messages into a bounded model of stations, cameras and part counts, and renders that
 * model as text. take() is the one way in: it checks the topic, refuses a new row once the table
 * is full, then parses the payload and stores the result, so a payload that fails to parse leaves
 * the stations as they were. lines(), census() and notes() only read what take() left and can be
 * called between messages in any order. A long state is stored one character longer than it is
 * shown, which is how notes() can later tell that it was cut.
 */
#include "CLineTable.h"

#include <algorithm>

namespace {

const QLatin1String Cut("...");

bool isLong(const QString& text)
{
    return text.size() > CLineTable::ValueLimit;
}

// At most ValueLimit characters; a longer text is cut, ending in "...".
QString shown(const QString& text)
{
    // The dots count towards the limit: a text of 40 characters becomes its first 29 plus the
    // three dots, 32 in all. A text of exactly 32 stays whole.
    return isLong(text) ? text.left(CLineTable::ValueLimit - Cut.size()) + Cut : text;
}

// What is kept of a text from the broker: enough to show it and to tell that it was cut.
QString kept(const QString& text)
{
    // The one character beyond the limit keeps isLong() true later: a state of 500 characters is
    // kept as 33, and both shown() and cutValues() still see it as too long. Keeping just 32 would
    // make a cut text look whole.
    return text.left(CLineTable::ValueLimit + 1);
}

// last becomes time when that is newer; a record without a time leaves it
void seen(QDateTime& last, const QDateTime& time)
{
    if (time.isValid() && (!last.isValid() || time > last))
        last = time;
}

QString cell(const QString& text, int width)
{
    // leftJustified() pads but does not truncate here, so a text wider than its column stays whole
    // and pushes the rest of its line to the right. The added space keeps neighbours apart even
    // then.
    return text.leftJustified(width) + QLatin1Char(' ');
}

QString number(const QString& text, int width = 8)
{
    return text.rightJustified(width) + QLatin1Char(' ');
}

} // namespace

void CLineTable::take(const QByteArray& topic, const QByteArray& payload)
{
    CLineProtocol::Topic parts;
    // names no station could have are no station's: a station's own check refuses them
    if (!CLineProtocol::splitTopic(topic, parts) || !CLineProtocol::isTopicLevel(parts.station)
        || (!parts.camera.isEmpty() && !CLineProtocol::isTopicLevel(parts.camera))) {
        ++m_unparsed;
        return;
    }
    // Looked up without operator[], which would create the station before the row limit was
    // checked.
    const auto station = m_stations.constFind(parts.station);
    // a station's first camera takes the row the station had alone
    const bool newRow = station == m_stations.constEnd()
                        || (!parts.camera.isEmpty() && !station->cameras.isEmpty()
                            && !station->cameras.contains(parts.camera));
    // rows() walks all stations, so it is called only when the message would add a row. With the
    // table full, stations and cameras already in it go on being updated.
    if (newRow && rows() >= RowLimit) {
        ++m_overLimit;
        return;
    }

    if (parts.camera.isEmpty() && parts.leaf == QLatin1String("status")) {
        // Just these two exact payloads pass, so lines() can print the stored status without
        // cutting it. An empty payload counts as unparsed.
        if (payload != CLineProtocol::Online && payload != CLineProtocol::Offline) {
            ++m_unparsed;
            return;
        }
        m_stations[parts.station].status = QString::fromLatin1(payload);
        return;
    }
    if (parts.leaf == QLatin1String("state") && !parts.camera.isEmpty()) {
        CLineProtocol::CameraState state;
        if (!CLineProtocol::parseState(payload, state)) {
            ++m_unparsed;
            return;
        }
        // Cut here, while kept still names the function: the reference declared below hides it for
        // the rest of the block.
        state.state = kept(state.state);
        state.command = kept(state.command);
        Row& kept = m_stations[parts.station].cameras[parts.camera];
        kept.hasState = true;
        kept.state = state;
        seen(kept.lastSeen, state.time);
        return;
    }
    if (parts.leaf == QLatin1String("part") && parts.camera.isEmpty()) {
        CLineProtocol::PartSummary part;
        if (!CLineProtocol::parsePart(payload, part)) {
            ++m_unparsed;
            return;
        }
        QMap<QString, Parts>& kinds = m_stations[parts.station].parts;
        // The cut name is the key, so two kinds that agree in their first 33 characters are
        // counted as one.
        const QString name = kept(part.name);
        if (!kinds.contains(name) && kinds.size() >= PartKindLimit) {
            ++m_overLimit;
            return;
        }
        Parts& kind = kinds[name];
        ++kind.parts;
        kind.ng += part.verdict == QLatin1String("NG") ? 1 : 0;
        // Counted apart from NG: a part that is both adds one to each, so the two can sum to more
        // than the parts.
        kind.incomplete += part.complete ? 0 : 1;
        part.id = kept(part.id);
        part.verdict = kept(part.verdict);
        kind.last = part;
        return;
    }
    if (parts.leaf == QLatin1String("stats") && !parts.camera.isEmpty()) {
        CLineProtocol::CameraStats stats;
        if (!CLineProtocol::parseStats(payload, stats)) {
            ++m_unparsed;
            return;
        }
        // State and stats fill the same row and leave each other's fields alone, so either may
        // come first; lastSeen is the newest time of both.
        Row& kept = m_stations[parts.station].cameras[parts.camera];
        kept.hasStats = true;
        kept.stats = stats;
        seen(kept.lastSeen, stats.time);
        return;
    }
    ++m_unparsed;
}

// A station without cameras still takes one line: a station with three cameras and one with none
// make 4 rows. This has to agree with what lines() prints and with the newRow test in take().
int CLineTable::rows() const
{
    int count = 0;
    for (const Station& station : m_stations)
        count += std::max(1, int(station.cameras.size()));
    return count;
}

// Counted afresh from what the table holds now, so a long state that is followed by a short one no
// longer counts.
int CLineTable::cutValues() const
{
    int cut = 0;
    for (auto it = m_stations.begin(); it != m_stations.end(); ++it) {
        cut += int(isLong(it.key()));
        for (auto c = it.value().cameras.begin(); c != it.value().cameras.end(); ++c)
            cut += int(isLong(c.key())) + int(c.value().hasState && isLong(c.value().state.state));
    }
    return cut;
}

QStringList CLineTable::lines() const
{
    int stationWidth = 7;
    int cameraWidth = 6;
    for (auto it = m_stations.begin(); it != m_stations.end(); ++it) {
        stationWidth = std::max(stationWidth, int(it.key().size()));
        for (auto c = it.value().cameras.begin(); c != it.value().cameras.end(); ++c)
            cameraWidth = std::max(cameraWidth, int(c.key().size()));
    }
    // shown() gives at most 32 characters, so a name of 60 needs a column of 32, not 60.
    stationWidth = std::min(stationWidth, int(ValueLimit));
    cameraWidth = std::min(cameraWidth, int(ValueLimit));

    QStringList lines;
    lines.append((cell(QStringLiteral("station"), stationWidth) + cell(QStringLiteral("camera"), cameraWidth)
                 + cell(QStringLiteral("online"), 7) + cell(QStringLiteral("state"), 14) + number(QStringLiteral("img/s"))
                 + number(QStringLiteral("yield")) + number(QStringLiteral("NG")) + number(QStringLiteral("refused"))).trimmed());
    for (auto it = m_stations.begin(); it != m_stations.end(); ++it) {
        const QString station = CLineProtocol::printable(shown(it.key()));
        const QString online = it.value().status.isEmpty() ? QStringLiteral("?") : it.value().status;
        if (it.value().cameras.isEmpty()) {
            lines.append((cell(station, stationWidth) + cell(QStringLiteral("-"), cameraWidth) + online).trimmed());
            continue;
        }
        for (auto c = it.value().cameras.begin(); c != it.value().cameras.end(); ++c) {
            const Row& row = c.value();
            QString state = row.hasState ? shown(row.state.state) : QStringLiteral("?");
            // Appended after the cut, so the mark survives even behind a state of 32 characters.
            if (row.hasState && !row.state.ok)
                state += QStringLiteral(" (failed)");
            // a station gone: its retained state is only the last it told
            if (row.hasState && it.value().status == QLatin1String(CLineProtocol::Offline))
                state = row.lastSeen.isValid()
                            ? QStringLiteral("offline (last seen: %1, %2)")
                                  .arg(state, row.lastSeen.toLocalTime().toString(QStringLiteral("HH:mm:ss")))
                            : QStringLiteral("offline (last seen: %1)").arg(state);
            QString line = cell(station, stationWidth) + cell(CLineProtocol::printable(shown(c.key())), cameraWidth)
                           + cell(online, 7) + cell(CLineProtocol::printable(state), 14);
            if (row.hasStats) {
                const CLineProtocol::CameraStats& s = row.stats;
                // NG results and crashes both lower the yield: 200 results with 6 NG and 2 crashes
                // give 192 / 200, 96.0%. No results give a dash, which avoids a division by zero.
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
    for (auto it = m_stations.begin(); it != m_stations.end(); ++it) {
        for (auto p = it.value().parts.begin(); p != it.value().parts.end(); ++p) {
            const Parts& kind = p.value();
            lines.append(CLineProtocol::printable(QStringLiteral("parts of %1, %2: %3, %4 NG, %5 incomplete; the last: %6 %7")
                                                      .arg(shown(it.key()), shown(p.key()))
                                                      .arg(kind.parts)
                                                      .arg(kind.ng)
                                                      .arg(kind.incomplete)
                                                      .arg(shown(kind.last.id), shown(kind.last.verdict))));
        }
    }
    return lines;
}

QString CLineTable::census() const
{
    int online = 0;
    int cameras = 0;
    for (const Station& station : m_stations) {
        if (station.status == QLatin1String(CLineProtocol::Online))
            ++online;
        cameras += int(station.cameras.size());
    }
    return QStringLiteral("%1 stations (%2 online), %3 cameras").arg(m_stations.size()).arg(online).arg(cameras);
}

QStringList CLineTable::notes() const
{
    QStringList notes;
    // The two counters only grow, so once such a line is there it stays; the line about cut values
    // can go away again.
    if (m_unparsed > 0)
        notes.append(QStringLiteral("left out: %1 messages that were no station's status, state, stats or part: another "
                                    "topic or payload than a station sends")
                         .arg(m_unparsed));
    if (m_overLimit > 0)
        notes.append(QStringLiteral("left out: %1 messages of stations and cameras beyond the first %2 rows, or "
                                    "of kinds of part beyond a station's first %3")
                         .arg(m_overLimit)
                         .arg(RowLimit)
                         .arg(PartKindLimit));
    const int cut = cutValues();
    if (cut > 0)
        notes.append(QStringLiteral("cut: %1 names or states longer than %2 characters, shown ending in \"...\"")
                         .arg(cut)
                         .arg(ValueLimit));
    return notes;
}
