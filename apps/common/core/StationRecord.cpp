/*
 * Numbers the records of a run and stamps the envelope on them. Run::begin() sets the identity,
 * then each make() advances the counter in the Run it is given, so the records of one start must
 * share one Run, not copies of it.
 */
#include "StationRecord.h"

#include <QJsonDocument>
#include <QUuid>

namespace {

// Indexed by Kind, so the order must follow the enum; the assert below checks the number of names,
// not their order.
const char* const KindNames[] = {"result", "part", "lost", "state", "stats", "reply", "error", "station", "alarm"};
static_assert(sizeof(KindNames) / sizeof(KindNames[0]) == StationRecord::Alarm + 1,
              "a name for every kind of record");

} // namespace

StationRecord::Run StationRecord::Run::begin(const QString& station)
{
    Run run;
    run.station = station;
    run.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.started = QDateTime::currentDateTimeUtc();
    return run;
}

QString StationRecord::Run::label() const
{
    // Fixed width and in UTC, so that names sort by time as plain text.
    return started.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) + QLatin1Char('-') + id;
}

StationRecord StationRecord::make(Run& run, Kind kind, QJsonObject members, const QDateTime& time)
{
    StationRecord record;
    record.m_kind = kind;
    record.m_seq = ++run.lastSeq;
    members.insert(QStringLiteral("schema"), Schema);
    members.insert(QStringLiteral("kind"), QLatin1String(kindName(kind)));
    members.insert(QStringLiteral("station"), run.station);
    members.insert(QStringLiteral("run"), run.id);
    members.insert(QStringLiteral("seq"), qint64(record.m_seq));
    members.insert(QStringLiteral("time"), timeText(time));
    // Must come before the move below, which empties members.
    record.m_json = QJsonDocument(members).toJson(QJsonDocument::Compact);
    record.m_members = std::move(members);
    return record;
}

const char* StationRecord::kindName(Kind kind)
{
    return kind >= Result && kind <= Alarm ? KindNames[kind] : nullptr;
}

QString StationRecord::timeText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}
