/*
 * Turns a record's JSON bytes into the columns the history stores, and defect kinds into the text
 * their column is searched by. fromRecord parses, checks the members it requires, then fills in
 * the optional ones, which keep their empty or -1 defaults when absent. defectsColumn and
 * defectPattern must agree on the commas around each kind, or searches stop matching what was
 * stored.
 */
#include "HistoryRow.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// The "kind" of each map of a "defects" list.
void collectDefects(const QJsonValue& defects, QStringList& kinds)
{
    // A missing or differently typed member reads as an empty array, so records without defects
    // need no check of their own.
    const QJsonArray list = defects.toArray();
    for (const QJsonValue& defect : list) {
        const QString kind = defect.toObject().value(QLatin1String("kind")).toString();
        if (!kind.isEmpty() && !kinds.contains(kind))
            kinds.append(kind);
    }
}

// A result keeps the algorithm's map under "result", with its defects where
// the algorithm put them; a part has each camera's under "cameras".
QStringList defectKinds(const QJsonObject& record)
{
    QStringList kinds;
    collectDefects(record.value(QLatin1String("result")).toObject().value(QLatin1String("defects")), kinds);
    const QJsonObject cameras = record.value(QLatin1String("cameras")).toObject();
    for (auto it = cameras.begin(); it != cameras.end(); ++it)
        collectDefects(it.value().toObject().value(QLatin1String("defects")), kinds);
    // Sorted so that the same set of kinds gives the same column text, whatever order the defects
    // came in.
    kinds.sort();
    return kinds;
}

// A number or a string of digits: a part's id is a string, an image number a number.
QString text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    // 17 significant digits tell any two doubles apart, and a whole number such as 42 still comes
    // out as "42".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return QString();
}

} // namespace

bool HistoryRow::fromRecord(const QByteArray& json, HistoryRow* row, QString* error)
{
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON (%1 at byte %2)").arg(parse.errorString()).arg(parse.offset);
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject record = document.object();
    // Filled apart and moved to *row only at the end, so that a failed check leaves the caller's
    // row alone.
    HistoryRow made;
    made.station = record.value(QLatin1String("station")).toString();
    made.run = record.value(QLatin1String("run")).toString();
    made.kind = record.value(QLatin1String("kind")).toString();
    const QJsonValue seq = record.value(QLatin1String("seq"));
    made.seq = seq.toVariant().toLongLong();
    const QString time = record.value(QLatin1String("time")).toString();
    // A time without Z or an offset is read as local time of the machine that runs this.
    const QDateTime at = QDateTime::fromString(time, Qt::ISODateWithMs);
    if (made.station.isEmpty() || made.run.isEmpty() || made.kind.isEmpty()) {
        *error = QStringLiteral("no \"station\", \"run\" or \"kind\"");
        return false;
    }
    // The type is checked as well as the value, since a string "5" would convert to 5 too.
    if (!seq.isDouble() || made.seq < 1) {
        *error = QStringLiteral("no \"seq\" of 1 or more");
        return false;
    }
    if (!at.isValid()) {
        *error = QStringLiteral("\"time\" is no ISO 8601 time: \"%1\"").arg(time);
        return false;
    }
    made.timeMs = at.toMSecsSinceEpoch();
    made.camera = record.value(QLatin1String("camera")).toString();
    made.part = text(record.value(QLatin1String("part")));
    const QJsonValue number = record.value(QLatin1String("image")).toObject().value(QLatin1String("number"));
    if (number.isDouble())
        made.imageNumber = number.toVariant().toLongLong();
    made.verdict = record.value(QLatin1String("verdict")).toString();
    made.defects = defectKinds(record);
    // Cameras without a usable image number are passed over, as there is no result to find by
    // them.
    if (made.kind == QLatin1String("part")) {
        const QJsonObject cameras = record.value(QLatin1String("cameras")).toObject();
        for (auto it = cameras.begin(); it != cameras.end(); ++it) {
            const QJsonValue image = it.value().toObject().value(QLatin1String("number"));
            if (image.isDouble() && image.toDouble() >= 0)
                made.partImages.append({it.key(), image.toVariant().toLongLong()});
        }
    }
    // Writing the parsed document out again could change the order of members and the spelling of
    // numbers.
    made.record = json;
    *row = std::move(made);
    return true;
}

QString HistoryRow::defectsColumn() const
{
    // No lone commas for an empty list: the insert turns the empty text into NULL.
    if (defects.isEmpty())
        return QString();
    return QLatin1Char(',') + defects.join(QLatin1Char(',')) + QLatin1Char(',');
}

QString HistoryRow::defectPattern(const QString& kind)
{
    QString escaped = kind;
    // Backslashes go first, or those put before % and _ would be doubled in turn. The kind
    // "edge_chip" becomes %,edge\_chip,% and so does not match "edgeXchip". SQLite's LIKE has no
    // escape character by default, so a statement using this pattern there must name the backslash
    // with ESCAPE.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QStringLiteral("%,") + escaped + QStringLiteral(",%");
}
