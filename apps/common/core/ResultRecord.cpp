/*
 * Builds the members of result and lost records as JSON and keeps no state; the envelope is added
 * by StationRecord::make().
 */
#include "ResultRecord.h"

#include "StationRecord.h"

QJsonObject ResultRecord::members(const QString& cameraKey, int64_t number, double latencyMs,
                                  const QVariantMap& result, const QDateTime& time)
{
    QJsonObject image{{QStringLiteral("number"), qint64(number)}};
    const auto frame = result.constFind(QStringLiteral("frame"));
    // Without a "frame" entry the image has its number alone, not an empty frame.
    if (frame != result.constEnd())
        image.insert(QStringLiteral("frame"), QJsonObject::fromVariantMap(frame.value().toMap()));
    // Qt writes a latency that is not finite as null, since JSON has no such number.
    return QJsonObject{
        {QStringLiteral("camera"), cameraKey},
        {QStringLiteral("number"), qint64(number)},
        {QStringLiteral("timestamp"), StationRecord::timeText(time)},
        {QStringLiteral("latency_ms"), latencyMs},
        {QStringLiteral("image"), image},
        {QStringLiteral("verdict"), verdict(result)},
        {QStringLiteral("result"), QJsonObject::fromVariantMap(result)},
    };
}

QJsonObject ResultRecord::lostMembers(const QString& cameraKey, const QVariantMap& lost, const QDateTime& time)
{
    return QJsonObject{
        {QStringLiteral("camera"), cameraKey},
        {QStringLiteral("timestamp"), StationRecord::timeText(time)},
        {QStringLiteral("lost"), QJsonObject::fromVariantMap(lost)},
    };
}

QString ResultRecord::verdict(const QVariantMap& result)
{
    // Looked at first, so that a crash report that also says "OK" still gives "error".
    if (result.contains(QStringLiteral("ui_error")))
        return QStringLiteral("error");
    const QString said = result.value(QStringLiteral("verdict")).toString();
    // Compared exactly: "ok", or a missing verdict, which reads as an empty text, gives "error".
    if (said == QLatin1String("OK") || said == QLatin1String("NG"))
        return said;
    return QStringLiteral("error");
}
