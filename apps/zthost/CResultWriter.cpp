#include "CResultWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

bool CResultWriter::open(const QString& path, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_file.setFileName(path);
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, m_file.errorString());
    return false;
}

void CResultWriter::write(const QString& cameraKey, int64_t number, double latencyMs, const QVariantMap& result)
{
    if (!m_file.isOpen())
        return;
    const QJsonObject line{
        {QStringLiteral("camera"), cameraKey},
        {QStringLiteral("number"), qint64(number)},
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("latency_ms"), latencyMs},
        {QStringLiteral("result"), QJsonObject::fromVariantMap(result)},
    };
    m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    m_file.flush();
    ++m_lines;
}
