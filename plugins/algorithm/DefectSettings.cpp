#include "DefectSettings.h"

#include "JsonFile.h"
#include "ztJsonReader.h"
#include "ztLogCategories.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>

namespace {

// What the plug-in logs: the problems of its settings file.
Q_LOGGING_CATEGORY(lcDefectSettings, ztLogCategories::SampleAlgorithm)

// One whole number of the file, kept only when it lies in [low, high].
void readInt(const QJsonObject& json, const QString& path, const char* key, int low, int high, int& value,
             ztJsonReader& reader)
{
    const QJsonValue field = json.value(QLatin1String(key));
    if (field.isUndefined())
        return;
    const double number = field.toDouble(std::nan(""));
    if (number >= low && number <= high && number == std::floor(number)) {
        value = int(number);
        return;
    }
    reader.warn(QStringLiteral("Bad value in %1: \"%2\" must be a whole number from %3 to %4, using %5")
                    .arg(path, QLatin1String(key))
                    .arg(low)
                    .arg(high)
                    .arg(value));
}

DefectSettings fromContent(const QString& path, const JsonFileContent& content)
{
    DefectSettings settings;
    // a missing file gives the defaults silently
    if (!content.exists)
        return settings;
    // a file of many bad keys warns about the first few only
    ztJsonReader reader(lcDefectSettings, QString(), QStringLiteral("DefectSettings::load"));
    if (!content.isRead()) {
        reader.warn(QStringLiteral("Ignoring %1, using the defaults: it %2").arg(path, content.problem));
        return settings;
    }
    const QJsonObject& json = content.object;
    readInt(json, path, "dark_threshold", 1, 255, settings.darkThreshold, reader);
    readInt(json, path, "bright_threshold", 1, 255, settings.brightThreshold, reader);
    readInt(json, path, "min_area", 1, 100000000, settings.minArea, reader);
    readInt(json, path, "background_kernel", 3, 1001, settings.backgroundKernel, reader);
    readInt(json, path, "max_defects", 0, 100000000, settings.maxDefects, reader);
    // a misspelt key would otherwise leave its default in force unnoticed
    static const char* const known[] = {"dark_threshold", "bright_threshold", "min_area", "background_kernel",
                                        "max_defects"};
    for (const QString& key : json.keys()) {
        if (std::none_of(std::begin(known), std::end(known), [&key](const char* name) { return key == name; }))
            reader.warn(QStringLiteral("Unknown key in %1: \"%2\", ignored").arg(path, key));
    }
    return settings;
}

// What the last reading found, for the workers that come after it.
struct LastReading
{
    bool done = false;
    QString path;
    // two texts that give the same problem are told apart by these
    qint64 size = 0;
    QDateTime modified;
    JsonFileContent content;
    DefectSettings settings;
};
LastReading lastReading;
// the mutex protects lastReading; algorithm objects are made in the workers' threads
std::mutex lastReadingMutex;

} // namespace

DefectSettings DefectSettings::load(const QString& path)
{
    const QFileInfo info(path);
    const JsonFileContent content = readJsonFile(path);
    std::lock_guard<std::mutex> lock(lastReadingMutex);
    const LastReading& last = lastReading;
    if (last.done && last.path == path && last.size == info.size() && last.modified == info.lastModified()
        && last.content.exists == content.exists && last.content.problem == content.problem
        && last.content.object == content.object)
        return last.settings;
    lastReading = LastReading{true, path, info.size(), info.lastModified(), content, fromContent(path, content)};
    return lastReading.settings;
}
