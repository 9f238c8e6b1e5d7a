#include "JsonFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>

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
