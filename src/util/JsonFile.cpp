/*
 * Reads a whole JSON file and parses it in one go.
 */
#include "util/JsonFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

QJsonObject readJsonObject(const QString& path, int* parseError)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (parseError)
        *parseError = error.error;
    file.close();
    // For an array or a failed parse, object() is already empty, so neither needs a test.
    return document.object();
}
