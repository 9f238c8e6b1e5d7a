#include "DefectSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// One whole number of the file, kept only when it lies in [low, high].
void readInt(const QJsonObject& json, const QString& path, const char* key, int low, int high, int& value)
{
    const QJsonValue field = json.value(QLatin1String(key));
    if (field.isUndefined())
        return;
    const double number = field.toDouble(std::nan(""));
    if (number >= low && number <= high && number == std::floor(number)) {
        value = int(number);
        return;
    }
    qWarning("Bad value in %s: \"%s\" must be a whole number from %d to %d, using %d - DefectSettings::load",
             qUtf8Printable(path), key, low, high, value);
}

} // namespace

DefectSettings DefectSettings::load(const QString& path)
{
    DefectSettings settings;
    QFile file(path);
    if (!file.exists())
        return settings;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Couldn't read %s, using the defaults: %s - DefectSettings::load", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return settings;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        const QString reason = error.error != QJsonParseError::NoError ? error.errorString()
                                                                       : QStringLiteral("not a JSON object");
        qWarning("Malformed %s, using the defaults: %s - DefectSettings::load", qUtf8Printable(path),
                 qUtf8Printable(reason));
        return settings;
    }

    const QJsonObject json = document.object();
    readInt(json, path, "dark_threshold", 1, 255, settings.darkThreshold);
    readInt(json, path, "bright_threshold", 1, 255, settings.brightThreshold);
    readInt(json, path, "min_area", 1, 100000000, settings.minArea);
    readInt(json, path, "background_kernel", 3, 1001, settings.backgroundKernel);
    readInt(json, path, "max_defects", 0, 100000000, settings.maxDefects);
    // a misspelt key would otherwise leave its default in force unnoticed
    static const char* const known[] = {"dark_threshold", "bright_threshold", "min_area", "background_kernel",
                                        "max_defects"};
    for (const QString& key : json.keys()) {
        if (std::none_of(std::begin(known), std::end(known), [&key](const char* name) { return key == name; }))
            qWarning("Unknown key in %s: \"%s\", ignored - DefectSettings::load", qUtf8Printable(path),
                     qUtf8Printable(key));
    }
    return settings;
}
