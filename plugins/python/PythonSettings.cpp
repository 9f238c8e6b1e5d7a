/*
 * Turns the settings file into a PythonSettings value in which a bad key costs a warning and keeps
 * its default, while an unusable file or an empty module name sets problem. The file is judged
 * first, its keys are read when that went well, and a remaining problem is logged at the end, so a
 * caller needs to test problem alone.
 */
#include "PythonSettings.h"

#include "JsonFile.h"
#include "ztJsonReader.h"
#include "ztLogCategories.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcPythonSettings, ztLogCategories::PythonAlgorithm)
} // namespace

PythonSettings PythonSettings::load(const QString& path)
{
    PythonSettings settings;
    ztJsonReader reader(lcPythonSettings, QString(), QStringLiteral("PythonSettings::load"));
    const JsonFileContent content = readJsonFile(path);
    settings.problem = requiredFileProblem(path, content);
    if (settings.problem.isEmpty()) {
        const QJsonObject& json = content.object;
        auto where = [&path](const char* key) { return QStringLiteral("%1: \"%2\"").arg(path, QLatin1String(key)); };
        settings.module = reader.text(json, QStringLiteral("module"), QString(), where("module"));
        settings.path = reader.text(json, QStringLiteral("path"), settings.path, where("path"));
        settings.writableImage =
            reader.boolean(json, QStringLiteral("writable_image"), false, where("writable_image"));
        const int calls = reader.wholeNumber(json, QStringLiteral("parallel_calls"), settings.parallelCalls,
                                             where("parallel_calls"));
        // settings.parallelCalls still holds its default here, so a file with 0 is warned about
        // and keeps 4. With a capacity below 1 no PythonCallGate::Turn would ever get in.
        if (calls >= 1)
            settings.parallelCalls = calls;
        else
            reader.warn(QStringLiteral("%1: must be 1 or more, found %2; using %3")
                            .arg(where("parallel_calls"))
                            .arg(calls)
                            .arg(settings.parallelCalls));
        // An absent key is undefined and passes silently; an explicit null is neither an object
        // nor undefined, so it is warned about and the object stays empty.
        const QJsonValue extra = json.value(QStringLiteral("settings"));
        if (extra.isObject())
            settings.settings = extra.toObject();
        else if (!extra.isUndefined())
            reader.warn(QStringLiteral("%1: expected an object, found %2; ignored")
                            .arg(where("settings"), describeJsonValue(extra)));
        reader.warnUnknown(json, path,
                           {QStringLiteral("module"), QStringLiteral("path"), QStringLiteral("writable_image"),
                            QStringLiteral("settings"), QStringLiteral("parallel_calls")});
        if (settings.module.isEmpty())
            settings.problem = QStringLiteral("%1 names no \"module\"").arg(path);
    }
    if (!settings.problem.isEmpty())
        reader.warn(QStringLiteral("The Python algorithm has nothing to run: %1").arg(settings.problem));
    return settings;
}
