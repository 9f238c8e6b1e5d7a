/*
 * Turns JSON values into settings and into warnings in one sink. Whatever the typed getters and
 * the checks for unknown or repeated names object to goes through warn(), which counts every
 * problem but writes only the first MaxShown; the destructor reports the rest, so the reader has
 * to live as long as the file is being read. A getter always hands back a usable value, the
 * default when the member is absent or of the wrong type, and so reading never stops at a bad
 * member.
 */
#include "ztJsonReader.h"

#include "JsonFile.h"

#include <QJsonValue>
#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace {

// Edits (a letter replaced, inserted, deleted, or two neighbours swapped)
// that turn a into b: the optimal string alignment distance.
int editDistance(const QString& a, const QString& b)
{
    const int n = a.size();
    const int m = b.size();
    // d[i][j] is the distance between the first i letters of a and the first j of b. Row and
    // column 0 stand for an empty text, reached by deleting or inserting every letter.
    std::vector<std::vector<int>> d(size_t(n) + 1, std::vector<int>(size_t(m) + 1));
    for (int i = 0; i <= n; ++i)
        d[i][0] = i;
    for (int j = 0; j <= m; ++j)
        d[0][j] = j;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours count as one edit: for "ab" and "ba" the plain steps give 2,
            // and d[0][0] + 1 gives 1. The test on i and j keeps the indexes in range.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

} // namespace

ztJsonReader::ztJsonReader(ztLogCategory category, const QString& prefix, const QString& origin)
    : m_category(category)
    , m_prefix(prefix)
    , m_origin(origin)
{
}

ztJsonReader::~ztJsonReader()
{
    // With 23 problems met, 20 were written and this line reports 3.
    if (m_count > MaxShown)
        qCWarning(m_category).noquote().nospace()
            << m_prefix << (m_count - MaxShown) << " more problems not shown"
            << ztLogOrigin(m_origin);
}

QString ztJsonReader::didYouMean(const QString& name, const QStringList& known)
{
    // names in files are short; a long one is no slip of a known name
    if (name.isEmpty() || name.size() > 64)
        return QString();
    const int allowed = name.size() >= 6 ? 2 : 1;
    QString nearest;
    // One above the limit, so only a candidate within it can win. The comparison is strict, so on
    // a tie the name earlier in known stays.
    int best = allowed + 1;
    for (const QString& candidate : known) {
        const int distance = editDistance(name.toLower(), candidate.toLower());
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest.isEmpty() ? QString() : QStringLiteral("; did you mean \"%1\"?").arg(nearest);
}

void ztJsonReader::warnUnknown(const QJsonObject& object, const QString& path, const QStringList& known)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Only the object's own members are checked, not those of objects nested in it.
        if (!known.contains(it.key()))
            warn(QStringLiteral("Unknown key in %1: \"%2\", ignored%3").arg(path, it.key(), didYouMean(it.key(), known)));
    }
}

void ztJsonReader::warn(const QString& problem)
{
    if (++m_count <= MaxShown)
        qCWarning(m_category).noquote().nospace() << m_prefix << problem << ztLogOrigin(m_origin);
}

void ztJsonReader::warnRepeated(const QString& where, const QList<int>& lines)
{
    QStringList numbers;
    for (const int line : lines)
        numbers << QString::number(line);
    const QString last = numbers.takeLast();
    const QString times = lines.size() == 2 ? QStringLiteral("twice") : QStringLiteral("%1 times").arg(lines.size());
    warn(QStringLiteral("%1: named %2, at lines %3 and %4; the one at line %4 is used")
             .arg(where, times, numbers.join(QStringLiteral(", ")), last));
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
    if (value.isUndefined())
        return defaultValue;
    // toInt() takes a whole number only, and only one that fits
    const int number = value.toInt(0);
    // For 2.5 toInt() falls back to 0, which differs from 2.5, so it is refused, while a real 0
    // passes. isDouble() is needed because a text gives 0 from both conversions and would pass as
    // the number 0.
    if (value.isDouble() && value.toDouble() == double(number))
        return number;
    warnType(where, QStringLiteral("a whole number"), value, QString::number(defaultValue));
    return defaultValue;
}

QString ztJsonReader::text(const QJsonObject& object, const QString& name, const QString& defaultValue,
                           const QString& where)
{
    const QJsonValue value = object.value(name);
    // An explicit null is not undefined: it goes on to the type check and is warned about.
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
