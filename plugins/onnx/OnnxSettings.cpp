/*
 * Turns the parsed JSON of a settings file into an OnnxSettings value. Each key but the model goes
 * through a helper here that gives the default silently when the key is absent, and with a warning
 * when its value has the wrong type or range, so one bad key does not stop the others from being
 * read. Only a problem with the file itself or an empty model makes the settings unusable, and
 * that is reported in problem. The channels have to be read before mean and std, whose permitted
 * list length depends on them.
 */
#include "OnnxSettings.h"

#include "ztJsonReader.h"
#include "ztLogCategories.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QStringList>

#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcOnnxSettings, ztLogCategories::OnnxAlgorithm)

// One of the names, as its index; a warning and the default for any other.
template <typename Enum>
Enum choice(const QJsonObject& json, const QString& path, const char* key, const QStringList& names,
            const QList<Enum>& values, Enum value, ztJsonReader& reader)
{
    const QJsonValue field = json.value(QLatin1String(key));
    if (field.isUndefined())
        return value;
    // names and values run in parallel. A field that is no string matches no name and ends in the
    // warning below.
    const int index = names.indexOf(field.toString());
    if (index >= 0)
        return values.at(index);
    // value has to be among values, because its position there gives the name of the default for
    // the text.
    reader.warn(QStringLiteral("Bad value in %1: \"%2\" must be one of %3, found %4; using \"%5\"")
                    .arg(path, QLatin1String(key), names.join(QStringLiteral(", ")), describeJsonValue(field),
                         names.at(values.indexOf(value))));
    return value;
}

// A number in [low, high]; a warning and the default for anything else.
double number(const QJsonObject& json, const QString& path, const char* key, double low, double high,
              double value, ztJsonReader& reader)
{
    const QJsonValue field = json.value(QLatin1String(key));
    if (field.isUndefined())
        return value;
    // Anything that is not a number becomes NaN, which fails both comparisons, so a wrong type and
    // a value out of range both reach the warning.
    const double found = field.toDouble(std::nan(""));
    if (found >= low && found <= high)
        return found;
    reader.warn(QStringLiteral("Bad value in %1: \"%2\" must be a number from %3 to %4, found %5; using %6")
                    .arg(path, QLatin1String(key))
                    .arg(low)
                    .arg(high)
                    .arg(describeJsonValue(field))
                    .arg(value));
    return value;
}

// number() checks the range first, so the conversion to int cannot overflow, and a whole default
// it falls back to passes without a second warning. For min_area, 2.5 is in range but differs from
// its floor 2, so it is warned about and gives the default 1.
int wholeNumber(const QJsonObject& json, const QString& path, const char* key, int low, int high, int value,
                ztJsonReader& reader)
{
    const double found = number(json, path, key, low, high, value, reader);
    if (found == std::floor(found))
        return int(found);
    reader.warn(QStringLiteral("Bad value in %1: \"%2\" must be a whole number, found %3; using %4")
                    .arg(path, QLatin1String(key))
                    .arg(found)
                    .arg(value));
    return value;
}

// One number for every channel, or a list of one per channel.
std::vector<double> perChannel(const QJsonObject& json, const QString& path, const char* key, int channels,
                               bool nonZero, const std::vector<double>& value, ztJsonReader& reader)
{
    const QJsonValue field = json.value(QLatin1String(key));
    if (field.isUndefined())
        return value;
    // A lone number is checked as a list of one.
    const QJsonArray list = field.isArray() ? field.toArray() : QJsonArray{field};
    std::vector<double> found;
    for (const QJsonValue& entry : list) {
        // Bad entries are dropped here and noticed below by the count: [0.5, "x", 0.5] leaves 2 of
        // 3 and is refused as a whole. nonZero is set for std, which is a divisor.
        if (entry.isDouble() && std::isfinite(entry.toDouble()) && (!nonZero || entry.toDouble() != 0))
            found.push_back(entry.toDouble());
    }
    // An empty list is refused as well. With three channels a list of 1 or 3 passes, with grey
    // only a list of 1.
    if (!found.empty() && found.size() == size_t(list.size()) && (found.size() == 1 || int(found.size()) == channels))
        return found;
    reader.warn(QStringLiteral("Bad value in %1: \"%2\" must be a number%3 or a list of %4 of them, found %5; "
                               "using the default")
                    .arg(path, QLatin1String(key), nonZero ? QStringLiteral(" other than 0") : QString())
                    .arg(channels)
                    .arg(describeJsonValue(field)));
    return value;
}

} // namespace

OnnxSettings OnnxSettings::read(const QString& path, const JsonFileContent& content)
{
    OnnxSettings settings;
    ztJsonReader reader(lcOnnxSettings, QString(), QStringLiteral("OnnxSettings::read"));
    // When the file has a problem no key is read, and the other fields keep their defaults.
    settings.problem = requiredFileProblem(path, content);
    if (settings.problem.isEmpty()) {
        const QJsonObject& json = content.object;
        settings.model = reader.text(json, QStringLiteral("model"), QString(),
                                     QStringLiteral("%1: \"model\"").arg(path));
        // Two names share Task::Anomaly; a warning calls that default "anomaly", the first of
        // them.
        settings.task = choice(json, path, "task", {"classification", "anomaly", "segmentation"},
                               QList<Task>{Task::Classification, Task::Anomaly, Task::Anomaly}, settings.task, reader);
        settings.inputWidth = wholeNumber(json, path, "input_width", 0, 16384, 0, reader);
        settings.inputHeight = wholeNumber(json, path, "input_height", 0, 16384, 0, reader);
        // Also catches a size of which one half was refused above and fell back to 0: a width of
        // 640 with a bad height ends as 0 and 0.
        if ((settings.inputWidth == 0) != (settings.inputHeight == 0)) {
            reader.warn(QStringLiteral("Bad value in %1: \"input_width\" and \"input_height\" must both be 0 or "
                                       "both be set; using the image's size")
                            .arg(path));
            settings.inputWidth = settings.inputHeight = 0;
        }
        settings.channels = choice(json, path, "channels", {"grey", "rgb", "bgr"},
                                   QList<Channels>{Channels::Grey, Channels::Rgb, Channels::Bgr}, settings.channels,
                                   reader);
        settings.scale = number(json, path, "scale", -1e9, 1e9, settings.scale, reader);
        settings.mean = perChannel(json, path, "mean", settings.channelCount(), false, settings.mean, reader);
        settings.std = perChannel(json, path, "std", settings.channelCount(), true, settings.std, reader);
        settings.threshold = number(json, path, "threshold", -1e9, 1e9, settings.threshold, reader);
        settings.ngClass = wholeNumber(json, path, "ng_class", 0, 100000, settings.ngClass, reader);
        settings.logits = choice(json, path, "output", {"logits", "probabilities"}, QList<bool>{true, false},
                                 settings.logits, reader);
        settings.mapChannel = wholeNumber(json, path, "map_channel", 0, 100000, settings.mapChannel, reader);
        settings.minArea = wholeNumber(json, path, "min_area", 1, 100000000, settings.minArea, reader);
        settings.maxDefects = wholeNumber(json, path, "max_defects", 0, 100000000, settings.maxDefects, reader);
        // Has to name each key read above, or a valid one would be handed over as unknown.
        reader.warnUnknown(json, path,
                           {"model", "task", "input_width", "input_height", "channels", "scale", "mean", "std",
                            "threshold", "ng_class", "output", "map_channel", "min_area", "max_defects"});
        if (settings.model.isEmpty())
            settings.problem = QStringLiteral("%1 names no \"model\"").arg(path);
    }
    // OnnxModel::read() does not log a failure that comes from problem, so it is logged here.
    if (!settings.problem.isEmpty())
        reader.warn(QStringLiteral("The ONNX algorithm has no model to run: %1").arg(settings.problem));
    return settings;
}
