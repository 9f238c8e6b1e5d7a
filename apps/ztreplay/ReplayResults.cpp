/*
 * Holds result maps by camera and image number and turns them into lines of JSON and back. Maps
 * come in through add(), straight from a run or from read(), and lose their run-dependent members
 * there; addVerdict() stores a map with the verdict alone. Nothing is replaced: several maps for
 * one image stay in order of arrival, and last() gives the one that counts. The sorted QMap gives
 * toBytes() its fixed line order.
 */
#include "ReplayResults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Verdict = QStringLiteral("verdict");

} // namespace

// Works on a copy, so the caller's map keeps its "frame" entry; names that are absent are simply
// passed over.
QVariantMap ReplayResults::stableMap(const QVariantMap& result)
{
    QVariantMap stable = result;
    for (const char* name : {"frame", "processing_us", "image_tag", "image_key"})
        stable.remove(QLatin1String(name));
    return stable;
}

// "ui_error" decides before the verdict is looked at, so a map with both it and "OK" is an error.
// Any other text than OK or NG also becomes "error", while a missing verdict stays empty, which
// compare() treats differently.
QString ReplayResults::verdictOf(const QVariantMap& result)
{
    if (result.contains(QStringLiteral("ui_error")))
        return QStringLiteral("error");
    const QString verdict = result.value(Verdict).toString();
    if (verdict == QLatin1String("OK") || verdict == QLatin1String("NG"))
        return verdict;
    return verdict.isEmpty() ? QString() : QStringLiteral("error");
}

void ReplayResults::add(const QString& camera, int64_t number, const QVariantMap& result)
{
    m_results[Key(camera, number)].append(stableMap(result));
}

void ReplayResults::addVerdict(const QString& camera, int64_t number, const QString& verdict)
{
    // The map has no "defects" member, and compareDefects() relies on that to tell a bare verdict
    // from a result that found nothing.
    m_results[Key(camera, number)].append(QVariantMap{{Verdict, verdict}});
}

QVariantMap ReplayResults::last(const Key& key) const
{
    const auto found = m_results.constFind(key);
    // The iterator test must come first, since found may not be dereferenced at the end.
    return found == m_results.constEnd() || found->isEmpty() ? QVariantMap() : found->last();
}

QByteArray ReplayResults::toBytes() const
{
    QByteArray bytes;
    for (auto it = m_results.cbegin(); it != m_results.cend(); ++it) {
        for (const QVariantMap& map : it.value()) {
            // QJsonObject keeps its members in key order: the same map gives the same bytes
            const QJsonObject line{{QStringLiteral("camera"), it.key().first},
                                   {QStringLiteral("number"), qint64(it.key().second)},
                                   {QStringLiteral("result"), QJsonObject::fromVariantMap(map)}};
            bytes += QJsonDocument(line).toJson(QJsonDocument::Compact);
            bytes += '\n';
        }
    }
    return bytes;
}

// Adds to what is already held and does not clear it. When a line fails, the results of the lines
// before it stay in the object.
bool ReplayResults::read(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Counted before blank lines are skipped, so the number in the message is the line's place
        // in the file.
        ++lineNumber;
        if (line.isEmpty())
            continue;
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        if (!doc.isObject()) {
            *error = QStringLiteral("%1:%2: no JSON object (%3)").arg(path).arg(lineNumber).arg(parse.errorString());
            return false;
        }
        const QJsonObject object = doc.object();
        const QString camera = object.value(QStringLiteral("camera")).toString();
        const QJsonValue result = object.value(QStringLiteral("result"));
        // a station's record carries its image's number in "image"
        QJsonValue number = object.value(QStringLiteral("number"));
        // isDouble() is true for any JSON number and false for a missing member. If "image" is
        // missing or no object, toObject() gives an empty one and the line is passed over below.
        if (!number.isDouble())
            number = object.value(QStringLiteral("image")).toObject().value(QStringLiteral("number"));
        if (camera.isEmpty() || !result.isObject() || !number.isDouble())
            continue;
        add(camera, int64_t(number.toDouble()), result.toObject().toVariantMap());
    }
    return true;
}
