/*
 * Fills the process-wide settings from one JSON file in a single pass. The top level and then the
 * "core_setting" section are checked for misspelt names, and after that the values are read one by
 * one. A value out of range ends in a warning and a usable number, so the caller has no failure to
 * handle. The two reconnect delays must be read in their order, because the limits of the second
 * come from the first.
 */
#include "core/ztCoreConfig.h"

#include "JsonFile.h"
#include "util/ztLogging.h"
#include "util/ztPlatform.h"
#include "ztJsonReader.h"

#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

int ztCoreConfig::maxImageThreads()
{
    // On 8 logical processors this gives 32; from 64 processors up the cap of 256 holds.
    return std::min(4 * logicalProcessorCount(), 256);
}

void ztCoreConfig::load()
{
    const QString path = QStringLiteral("./config/corectrl.json");
    ztJsonReader reader(lcConfig, path + QStringLiteral(": "),
                        QStringLiteral("ztCoreConfig::load"));
    // a missing file is the usual case: the defaults, silently
    const JsonFileContent content = readJsonFile(path);
    if (content.exists && !content.isRead())
        reader.warn(content.problem + QStringLiteral("; using the defaults"));

    // The host may keep settings of its own in the file, so other names are
    // passed over in silence; only a slip of one of ours is named.
    const auto warnSlips = [&reader](const QJsonObject& object, const QStringList& known, const QString& where) {
        for (const QString& name : object.keys()) {
            // A known name gets an empty slip and so no warning.
            const QString slip = known.contains(name) ? QString() : ztJsonReader::didYouMean(name, known);
            if (!slip.isEmpty())
                reader.warn(QStringLiteral("%1\"%2\": unknown, ignored").arg(where, name) + slip);
        }
    };
    warnSlips(content.object, {QStringLiteral("core_setting")}, QString());
    const QJsonValue section = content.object.value(QStringLiteral("core_setting"));
    if (!section.isUndefined() && !section.isObject())
        reader.warn(QStringLiteral("\"core_setting\": expected an object, found %1; using the defaults")
                        .arg(describeJsonValue(section)));
    // toObject() gives an empty object for an absent section or one of another type, so the reads
    // below need no case of their own for it.
    const QJsonObject settings = section.toObject();
    warnSlips(settings,
              {QStringLiteral("image_threads"), QStringLiteral("show_type"), QStringLiteral("trigger_timeout_ms"),
               QStringLiteral("reconnect"), QStringLiteral("reconnect_delay_ms"),
               QStringLiteral("reconnect_max_delay_ms")},
              QStringLiteral("\"core_setting\" / "));
    imageThreads = reader.wholeNumber(settings, QStringLiteral("image_threads"), 0,
                                      QStringLiteral("\"core_setting\" / \"image_threads\""));
    showType = reader.wholeNumber(settings, QStringLiteral("show_type"), 0,
                                  QStringLiteral("\"core_setting\" / \"show_type\""));
    triggerTimeoutMs = reader.wholeNumber(settings, QStringLiteral("trigger_timeout_ms"), 0,
                                          QStringLiteral("\"core_setting\" / \"trigger_timeout_ms\""));
    // 0 passes without a warning, since it already stands for the default.
    if (triggerTimeoutMs < 0) {
        reader.warn(QStringLiteral("\"core_setting\" / \"trigger_timeout_ms\": %1 is below 0; using the "
                                   "default, 200 ms")
                        .arg(triggerTimeoutMs));
        triggerTimeoutMs = 0;
    }

    reconnect = reader.boolean(settings, QStringLiteral("reconnect"), true,
                               QStringLiteral("\"core_setting\" / \"reconnect\""));
    // Reads one delay in ms, both limits included. A value out of range is replaced by the
    // default, not moved to the nearest limit: a longest delay of 700000 with a first delay of 100
    // becomes 1000, not 600000.
    const auto delay = [&](const char* name, int defaultMs, int leastMs) {
        const QString where = QStringLiteral("\"core_setting\" / \"%1\"").arg(QLatin1String(name));
        const int ms = reader.wholeNumber(settings, QLatin1String(name), defaultMs, where);
        if (ms >= leastMs && ms <= MaxReconnectDelayMs)
            return ms;
        reader.warn(QStringLiteral("%1: %2 is not from %3 to %4 ms; using %5")
                        .arg(where)
                        .arg(ms)
                        .arg(leastMs)
                        .arg(MaxReconnectDelayMs)
                        .arg(defaultMs));
        return defaultMs;
    };
    reconnectDelayMs = delay("reconnect_delay_ms", 100, 0);
    // Default and lower limit follow the first delay, so the longest is never below it: with 5000
    // read above and no entry here, both are 5000. The lower limit is at least 1, even when the
    // first delay is 0.
    reconnectMaxDelayMs = delay("reconnect_max_delay_ms", std::max(1000, reconnectDelayMs), std::max(1, reconnectDelayMs));

    // Below 1 means one worker per processor: the value is kept as read, as
    // the interface defines, but what it stands for is said; 0 is the
    // default's own way of saying it.
    if (imageThreads < 0)
        reader.warn(QStringLiteral("\"core_setting\" / \"image_threads\": %1 is below 0; using one image "
                                   "worker per logical processor (%2)")
                        .arg(imageThreads)
                        .arg(logicalProcessorCount()));
    const int most = maxImageThreads();
    // Here the value is cut to the limit, not reset to the default: 50 on 8 logical processors
    // becomes 32.
    if (imageThreads > most) {
        reader.warn(QStringLiteral("\"core_setting\" / \"image_threads\": %1 is more than the %2 image "
                                   "workers allowed (4 per logical processor, at most 256); using %2")
                        .arg(imageThreads)
                        .arg(most));
        imageThreads = most;
    }
}

void ztCoreConfig::save()
{
}
