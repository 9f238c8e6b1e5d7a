#ifndef ZTJSONREADER_H
#define ZTJSONREADER_H

#include "ztLogOrigin.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Reads the members of one settings file and warns about what does not read
// as expected. Each problem is written once, as "<prefix><problem> -
// <origin>"; after the first MaxShown of them the rest are only counted, and
// the count is written when the reader goes, so a hostile file cannot flood
// the log. Its warnings go to the category of the code that reads the file
// (the library's configuration, a plug-in's settings), so that a host filters
// them with the rest of that code's lines. One thread at a time.
class ztJsonReader
{
public:
    static constexpr int MaxShown = 20;

    // prefix names the file, origin the code that reads it, category where
    // that code logs.
    ztJsonReader(ztLogCategory category, const QString& prefix, const QString& origin);
    ~ztJsonReader();
    ztJsonReader(const ztJsonReader&) = delete;
    ztJsonReader& operator=(const ztJsonReader&) = delete;

    void warn(const QString& problem);
    // A member named more than once in one object, at lines (the last is
    // the one read): "<where>: named twice, at lines 3 and 7; the one at
    // line 7 is used".
    void warnRepeated(const QString& where, const QList<int>& lines);
    // Problems met so far, shown or not.
    int count() const { return m_count; }

    // The member name of object. Absent: defaultValue, silently. Of another
    // JSON type (or for a number, not a whole one in the range of int): a
    // warning that starts with where, and defaultValue.
    int wholeNumber(const QJsonObject& object, const QString& name, int defaultValue, const QString& where);
    QString text(const QJsonObject& object, const QString& name, const QString& defaultValue,
                 const QString& where);
    bool boolean(const QJsonObject& object, const QString& name, bool defaultValue, const QString& where);

    // Warns about each member of object that is none of known, naming the
    // file at path and the known name it looks like a slip of: a misspelt
    // key would otherwise leave its default in force unnoticed.
    void warnUnknown(const QJsonObject& object, const QString& path, const QStringList& known);

    // "; did you mean "<known name>"?" when name looks like a slip of one of
    // known (a letter wrong, missing, extra or two swapped, or two such for
    // names of six letters or more; case aside), the nearest one; else empty.
    static QString didYouMean(const QString& name, const QStringList& known);

private:
    void warnType(const QString& where, const QString& expected, const QJsonValue& found,
                  const QString& used);

    ztLogCategory m_category;
    QString m_prefix;
    QString m_origin;
    int m_count = 0;
};

#endif // ZTJSONREADER_H
