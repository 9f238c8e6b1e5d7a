/*
 * Translates between the structs of CLineProtocol and the topics and JSON members sent over MQTT.
 * The writers return the members alone and leave out optional ones that are empty. The readers
 * first check the shape of the payload and the members that mark its kind, then let other missing
 * members fall back to defaults. They write to out only after those checks, so a refused payload
 * or topic leaves it untouched. No state is kept between calls.
 */
#include "CLineProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace {

const QByteArray Root = QByteArrayLiteral("zt/");

QJsonObject objectOf(const QByteArray& payload, bool* ok)
{
    QJsonParseError error;
    // A payload that does not parse gives an empty object, and an array parses without error but
    // is refused by isObject(), so callers must look at ok before the members.
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    *ok = error.error == QJsonParseError::NoError && document.isObject();
    return document.object();
}

// The record's "time"; invalid when it has none.
QDateTime timeOf(const QJsonObject& record)
{
    return QDateTime::fromString(record.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
}

} // namespace

bool CLineProtocol::isTopicLevel(const QString& text)
{
    // '/' would split the level in two, '+' and '#' are MQTT's wildcards, and MQTT forbids the
    // null character in topics. The limit of 200 counts UTF-16 units, not the bytes of the UTF-8
    // topic.
    return !text.isEmpty() && text.size() <= 200 && !text.contains(QLatin1Char('/'))
           && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('#')) && !text.contains(QChar(0));
}

QByteArray CLineProtocol::stationTopic(const QString& station, const char* leaf)
{
    // The parts are joined unchecked, so station has to satisfy isTopicLevel(). A station "a/b"
    // with the leaf "state" would give zt/a/b/state, which splitTopic() reads as camera b of
    // station a.
    return Root + station.toUtf8() + '/' + leaf;
}

QByteArray CLineProtocol::cameraTopic(const QString& station, const QString& camera, const char* leaf)
{
    return Root + station.toUtf8() + '/' + camera.toUtf8() + '/' + leaf;
}

bool CLineProtocol::splitTopic(const QByteArray& topic, Topic& out)
{
    if (!topic.startsWith(Root))
        return false;
    // "zt/line1/status" leaves two levels, station and leaf; "zt/line1/cam2/result" leaves three,
    // with the camera in the middle. "zt/line1//state" also leaves three, but its empty level is
    // refused below.
    const QList<QByteArray> levels = topic.mid(Root.size()).split('/');
    if (levels.size() < 2 || levels.size() > 3)
        return false;
    for (const QByteArray& level : levels) {
        if (level.isEmpty())
            return false;
    }
    out.station = QString::fromUtf8(levels.first());
    out.camera = levels.size() == 3 ? QString::fromUtf8(levels.at(1)) : QString();
    out.leaf = QString::fromUtf8(levels.last());
    return true;
}

QJsonObject CLineProtocol::stateMembers(const QString& camera, const CameraState& state)
{
    QJsonObject object{{QStringLiteral("camera"), camera},
                       {QStringLiteral("state"), state.state},
                       {QStringLiteral("ok"), state.ok}};
    if (!state.command.isEmpty())
        object.insert(QStringLiteral("command"), state.command);
    return object;
}

bool CLineProtocol::parseState(const QByteArray& payload, CameraState& out)
{
    bool ok = false;
    const QJsonObject object = objectOf(payload, &ok);
    // Only "state" is required. Without "ok" the command counts as succeeded, and without
    // "command" none led to the state.
    if (!ok || !object.value(QStringLiteral("state")).isString())
        return false;
    out.state = object.value(QStringLiteral("state")).toString();
    out.ok = object.value(QStringLiteral("ok")).toBool(true);
    out.command = object.value(QStringLiteral("command")).toString();
    out.time = timeOf(object);
    return true;
}

QJsonObject CLineProtocol::statsMembers(const QString& camera, const CameraStats& stats)
{
    // The casts select QJsonValue's qint64 constructor; where int64_t is a long, the call would be
    // ambiguous without them.
    return QJsonObject({
        {QStringLiteral("camera"), camera},
        {QStringLiteral("images_per_s"), stats.imagesPerSecond},
        {QStringLiteral("images"), qint64(stats.images)},
        {QStringLiteral("results"), qint64(stats.results)},
        {QStringLiteral("ng"), qint64(stats.ng)},
        {QStringLiteral("refused"), qint64(stats.refused)},
        {QStringLiteral("crashes"), qint64(stats.crashes)},
        {QStringLiteral("p99_latency_ms"), stats.p99LatencyMs},
        {QStringLiteral("latency_ms"), QJsonObject::fromVariantMap(stats.latencyMs)},
        {QStringLiteral("lost_triggers"), qint64(stats.lostTriggers)},
        {QStringLiteral("lost_images"), qint64(stats.lostImages)},
    });
}

bool CLineProtocol::parseStats(const QByteArray& payload, CameraStats& out)
{
    bool ok = false;
    const QJsonObject object = objectOf(payload, &ok);
    // A numeric "results" marks the payload as stats; any other number that is missing reads as 0.
    if (!ok || !object.value(QStringLiteral("results")).isDouble())
        return false;
    out.imagesPerSecond = object.value(QStringLiteral("images_per_s")).toDouble();
    // The counts are read through double, which holds whole numbers exactly up to 2^53.
    out.images = qint64(object.value(QStringLiteral("images")).toDouble());
    out.results = qint64(object.value(QStringLiteral("results")).toDouble());
    out.ng = qint64(object.value(QStringLiteral("ng")).toDouble());
    out.refused = qint64(object.value(QStringLiteral("refused")).toDouble());
    out.crashes = qint64(object.value(QStringLiteral("crashes")).toDouble());
    out.p99LatencyMs = object.value(QStringLiteral("p99_latency_ms")).toDouble();
    out.latencyMs = object.value(QStringLiteral("latency_ms")).toObject().toVariantMap();
    out.lostTriggers = qint64(object.value(QStringLiteral("lost_triggers")).toDouble());
    out.lostImages = qint64(object.value(QStringLiteral("lost_images")).toDouble());
    out.time = timeOf(object);
    return true;
}

QJsonObject CLineProtocol::errorMembers(const QByteArray& topic, const QString& error, const QJsonValue& id)
{
    QJsonObject object{{QStringLiteral("topic"), QString::fromUtf8(topic)}, {QStringLiteral("error"), error}};
    // Undefined means that the command had no id. An id of null is a value like any other and is
    // sent back.
    if (!id.isUndefined())
        object.insert(QStringLiteral("id"), id);
    return object;
}

QJsonObject CLineProtocol::replyMembers(const Reply& reply)
{
    // "command" and "ok" are in every reply; the members below appear only when they carry
    // something.
    QJsonObject object{{QStringLiteral("command"), reply.command}, {QStringLiteral("ok"), reply.ok}};
    if (!reply.camera.isEmpty())
        object.insert(QStringLiteral("camera"), reply.camera);
    if (!reply.id.isUndefined())
        object.insert(QStringLiteral("id"), reply.id);
    if (!reply.state.isEmpty())
        object.insert(QStringLiteral("state"), reply.state);
    if (!reply.error.isEmpty())
        object.insert(QStringLiteral("error"), reply.error);
    if (!reply.values.isEmpty())
        object.insert(QStringLiteral("values"), QJsonObject::fromVariantMap(reply.values));
    return object;
}

QJsonObject CLineProtocol::recipeMembers(const RecipeState& state)
{
    // "recipe" and "hash" are written even when empty, so that no recipe in force is said outright
    // rather than by a missing member.
    QJsonObject object{{QStringLiteral("recipe"), state.recipe},
                       {QStringLiteral("hash"), state.hash},
                       {QStringLiteral("ok"), state.ok}};
    if (!state.asked.isEmpty())
        object.insert(QStringLiteral("asked"), state.asked);
    if (!state.error.isEmpty())
        object.insert(QStringLiteral("error"), state.error);
    return object;
}

bool CLineProtocol::parsePart(const QByteArray& payload, PartSummary& out)
{
    bool ok = false;
    const QJsonObject part = objectOf(payload, &ok);
    if (!ok || part.value(QStringLiteral("kind")).toString() != QLatin1String("part") || !part.value(QStringLiteral("name")).isString() || !part.value(QStringLiteral("verdict")).isString())
        return false;
    out.name = part.value(QStringLiteral("name")).toString();
    const QJsonValue id = part.value(QStringLiteral("id"));
    // A numeric id becomes its decimal text, so 17 and "17" both read as "17". An id that is
    // missing, or neither string nor number, reads as "0".
    out.id = id.isString() ? id.toString() : QString::number(qint64(id.toDouble()));
    out.verdict = part.value(QStringLiteral("verdict")).toString();
    out.complete = part.value(QStringLiteral("complete")).toBool();
    return true;
}

QString CLineProtocol::printable(const QString& text)
{
    QString shown = text;
    for (QChar& c : shown) {
        // Other_Control takes in the escape character, tabs and line breaks; Other_Format takes in
        // invisible marks such as those that reverse the reading direction. One '?' stands for
        // each, so the length stays the same.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return shown;
}
