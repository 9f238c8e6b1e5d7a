/*
 * Reads typed values out of a JSON object and gives the caller's default when a member is absent
 * or of another type. An absent member is silent; a wrong type goes through warnType to warn,
 * which logs it with the prefix and origin. All problems of one reader share one count: the first
 * MaxShown are logged as they come, the destructor logs how many more there were.
 */
#include "util/ztJsonReader.h"

#include "util/JsonFile.h"

#include <QJsonValue>
#include <QtGlobal>

ztJsonReader::ztJsonReader(const QString& prefix, const QString& origin)
    : m_prefix(prefix)
    , m_origin(origin)
{
}

ztJsonReader::~ztJsonReader()
{
    if (m_count > MaxShown)
        qWarning("%s%d more problems not shown - %s", qUtf8Printable(m_prefix), m_count - MaxShown,
                 qUtf8Printable(m_origin));
}

void ztJsonReader::warn(const QString& problem)
{
    // Counts on past MaxShown, since the destructor takes the limit off the total.
    if (++m_count <= MaxShown)
        qWarning("%s%s - %s", qUtf8Printable(m_prefix), qUtf8Printable(problem), qUtf8Printable(m_origin));
}

void ztJsonReader::warnType(const QString& where, const QString& expected, const QJsonValue& found,
                            const QString& used)
{
    warn(QStringLiteral("%1: expected %2, found %3; using %4")
             .arg(where, expected, describeJsonValue(found), used));
}

int ztJsonReader::wholeNumber(const QJsonObject& object, const QString& name, int defaultValue,
                              const QString& where)
{
    const QJsonValue value = object.value(name);
    // An explicit null is not undefined, so it gets a warning.
    if (value.isUndefined())
        return defaultValue;
    // toInt() takes a whole number only, and only one that fits
    const int number = value.toInt(0);
    if (value.isDouble() && value.toDouble() == double(number))
        return number;
    warnType(where, QStringLiteral("a whole number"), value, QString::number(defaultValue));
    return defaultValue;
}

QString ztJsonReader::text(const QJsonObject& object, const QString& name, const QString& defaultValue,
                           const QString& where)
{
    const QJsonValue value = object.value(name);
    if (value.isUndefined())
        return defaultValue;
    if (!value.isString()) {
        warnType(where, QStringLiteral("a text"), value, QStringLiteral("\"%1\"").arg(defaultValue));
        return defaultValue;
    }
    return value.toString();
}

bool ztJsonReader::boolean(const QJsonObject& object, const QString& name, bool defaultValue,
                           const QString& where)
{
    const QJsonValue value = object.value(name);
    if (value.isUndefined())
        return defaultValue;
    if (!value.isBool()) {
        warnType(where, QStringLiteral("true or false"), value,
                 defaultValue ? QStringLiteral("true") : QStringLiteral("false"));
        return defaultValue;
    }
    return value.toBool();
}
