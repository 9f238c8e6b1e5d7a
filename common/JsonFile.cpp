#include "JsonFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <vector>

namespace {

// Line and column (both from 1, the column in characters) of a byte offset
// into UTF-8 text.
QString positionOf(const QByteArray& text, int offset)
{
    const QByteArray before = text.left(offset);
    const int lineStart = before.lastIndexOf('\n') + 1;
    return QStringLiteral("line %1, column %2")
        .arg(before.count('\n') + 1)
        .arg(QString::fromUtf8(before.mid(lineStart)).size() + 1);
}

// The members named more than once in each object of text, which the parser
// has read as valid JSON: only what separates members and nests objects is
// looked at.
QList<JsonRepeatedMember> repeatedMembers(const QByteArray& text)
{
    // one open object or array
    struct Open
    {
        bool object = false;
        QStringList path;
        int elements = 0;          // of an array, so far
        bool expectingName = true; // of an object: the next string is a name
        QString member;            // of an object: the name whose value comes
        QHash<QString, QList<int>> lines;
        QStringList order; // the names, in order of first appearance
    };
    QList<JsonRepeatedMember> repeated;
    std::vector<Open> open;
    int line = 1;
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const char c = text.at(i);
        if (c == '\n') {
            ++line;
        } else if (c == '"') {
            const int start = i;
            bool escaped = false;
            for (++i; i < size && text.at(i) != '"'; ++i) {
                if (text.at(i) == '\\') {
                    escaped = true;
                    ++i;
                }
            }
            if (!open.empty() && open.back().object && open.back().expectingName) {
                Open& object = open.back();
                const QByteArray token = text.mid(start, i - start + 1);
                // the parser decodes the escapes
                const QString name = escaped ? QJsonDocument::fromJson("[" + token + "]").array().at(0).toString()
                                             : QString::fromUtf8(token.mid(1, token.size() - 2));
                QList<int>& at = object.lines[name];
                if (at.isEmpty())
                    object.order << name;
                at << line;
                object.member = name;
                object.expectingName = false;
            }
        } else if (c == '{' || c == '[') {
            Open inner;
            inner.object = c == '{';
            if (!open.empty()) {
                const Open& outer = open.back();
                inner.path = outer.path;
                inner.path << (outer.object ? outer.member : QStringLiteral("[%1]").arg(outer.elements));
            }
            open.push_back(std::move(inner));
        } else if ((c == '}' || c == ']') && !open.empty()) {
            const Open& closed = open.back();
            for (const QString& name : closed.order) {
                const QList<int>& at = closed.lines[name];
                if (at.size() > 1)
                    repeated.append(JsonRepeatedMember{closed.path, name, at});
            }
            open.pop_back();
        } else if (c == ',' && !open.empty()) {
            if (open.back().object)
                open.back().expectingName = true;
            else
                ++open.back().elements;
        }
    }
    std::stable_sort(repeated.begin(), repeated.end(),
                     [](const JsonRepeatedMember& a, const JsonRepeatedMember& b) {
                         return a.lines.first() < b.lines.first();
                     });
    return repeated;
}

} // namespace

SettingsFileText readSettingsFileText(const QString& path)
{
    SettingsFileText content;
    const QFileInfo info(path);
    if (!info.exists())
        return content;
    content.exists = true;
    // opening a FIFO waits for a writer, and a device may never end
    if (!info.isFile()) {
        content.problem = QStringLiteral("is not a regular file");
        return content;
    }
    const QString tooLarge = QStringLiteral("is larger than %1 MiB").arg(MaxJsonFileBytes >> 20);
    if (info.size() > MaxJsonFileBytes) {
        content.problem = tooLarge;
        return content;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        content.problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return content;
    }
    // one byte more than the size found above tells a file that grew since
    content.text = file.read(info.size() + 1);
    if (file.error() != QFileDevice::NoError) {
        content.problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        content.text.clear();
        return content;
    }
    if (content.text.size() > MaxJsonFileBytes) {
        content.problem = tooLarge;
        content.text.clear();
    }
    return content;
}

JsonFileContent readJsonFile(const QString& path)
{
    JsonFileContent content;
    const SettingsFileText file = readSettingsFileText(path);
    content.exists = file.exists;
    content.problem = file.problem;
    if (!file.isRead())
        return content;
    const QByteArray& text = file.text;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    content.parseError = error.error;
    if (error.error != QJsonParseError::NoError) {
        // the parser's offset mostly lies just past the character it stopped at
        content.problem = QStringLiteral("is not valid JSON: %1 at %2")
                              .arg(error.errorString(), positionOf(text, std::max(0, error.offset - 1)));
        return content;
    }
    if (!document.isObject()) {
        content.problem = QStringLiteral("holds an array, not a JSON object");
        return content;
    }
    content.object = document.object();
    content.repeated = repeatedMembers(text);
    return content;
}

QString describeJsonValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QStringLiteral("the number %1")
            .arg(QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
    case QJsonValue::String: return QStringLiteral("the text \"%1\"").arg(value.toString());
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

QString requiredFileProblem(const QString& path, const JsonFileContent& content)
{
    if (!content.exists)
        return QStringLiteral("%1 does not exist").arg(path);
    return content.isRead() ? QString() : QStringLiteral("%1 %2").arg(path, content.problem);
}
