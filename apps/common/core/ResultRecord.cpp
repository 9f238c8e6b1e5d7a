#include "ResultRecord.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray ResultRecord::json(const QString& cameraKey, int64_t number, double latencyMs, const QVariantMap& result)
{
    const QJsonObject record{
        {QStringLiteral("camera"), cameraKey},
        {QStringLiteral("number"), qint64(number)},
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("latency_ms"), latencyMs},
        {QStringLiteral("result"), QJsonObject::fromVariantMap(result)},
    };
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

QByteArray ResultRecord::lostJson(const QString& cameraKey, const QVariantMap& lost)
{
    const QJsonObject record{
        {QStringLiteral("camera"), cameraKey},
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("lost"), QJsonObject::fromVariantMap(lost)},
    };
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}
