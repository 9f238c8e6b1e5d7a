/*
 * Turns the station's JSON file into a value that gives each listed camera its plug-in and
 * settings file. load() reads the file once and passes each camera's object to
 * ztAlgorithmEntry::read(), which judges it without logging; load() then logs what came back. No
 * problem stops the load. An entry that cannot be run is still stored, with its problem text, so
 * that its camera is not taken for one without an entry, which would run vxAlgorithm.
 */
#include "processing/ztAlgorithmStation.h"

#include "JsonFile.h"
#include "util/ztLogging.h"
#include "ztJsonReader.h"
#include "ztPluginNames.h"

#include <QDir>
#include <QJsonValue>

const QString ztAlgorithmStation::Path = QStringLiteral("./config/algorithms.json");

namespace {

// The members of object not in known, each named with a near one.
QStringList unknownMembers(const QJsonObject& object, const QStringList& known, const QString& where)
{
    // where ends in its own separator, so a slip such as "setings" for cam2 reads: "cameras" /
    // "cam2" / "setings": unknown, followed by the hint.
    QStringList unknown;
    for (const QString& name : object.keys()) {
        if (!known.contains(name))
            unknown.append(QStringLiteral("%1\"%2\": unknown").arg(where, name) + ztJsonReader::didYouMean(name, known));
    }
    return unknown;
}

void warnAll(ztJsonReader& reader, const QStringList& problems)
{
    for (const QString& problem : problems)
        reader.warn(problem);
}

} // namespace

// Only the first problem is kept, the plug-in's before the settings'. A refused plug-in name
// leaves the default name in plugin, so test problem before using plugin.
ztAlgorithmEntry ztAlgorithmEntry::read(const QJsonObject& object, const QString& where, const QString& folder,
                                        const QStringList& extra, QStringList* unknown)
{
    const QString pluginKey = QStringLiteral("plugin");
    const QString settingsKey = QStringLiteral("settings");
    *unknown += unknownMembers(object, QStringList{pluginKey, settingsKey} + extra, where);

    ztAlgorithmEntry entry;
    entry.plugin = ztPluginNames::algorithm();
    const QJsonValue plugin = object.value(pluginKey);
    if (!plugin.isUndefined()) {
        if (plugin.isString() && ztPluginNames::isAlgorithmName(plugin.toString()))
            entry.plugin = plugin.toString();
        else
            entry.problem = QStringLiteral("%1\"%2\": expected \"vxAlgorithm\" or \"vxAlgorithm_<name>\" "
                                           "(letters, digits, '_', '-'), found %3")
                                .arg(where, pluginKey, describeJsonValue(plugin));
    }
    // An absolute path ignores folder. With folder "." the path "config/acme-cam2.json" becomes
    // "./config/acme-cam2.json", and cleanPath drops the "./". An empty string is a problem here,
    // not a way to ask for the plug-in's own settings.
    const QJsonValue settings = object.value(settingsKey);
    if (!settings.isUndefined()) {
        if (settings.isString() && !settings.toString().isEmpty())
            entry.settingsFile = QDir::cleanPath(QDir(folder).filePath(settings.toString()));
        else if (entry.problem.isEmpty())
            entry.problem = QStringLiteral("%1\"%2\": expected the path of a file, found %3")
                                .arg(where, settingsKey, describeJsonValue(settings));
    }
    return entry;
}

ztAlgorithmStation ztAlgorithmStation::load()
{
    ztAlgorithmStation station;
    ztJsonReader reader(lcConfig, Path + QStringLiteral(": "), QStringLiteral("ztAlgorithmStation::load"));
    const JsonFileContent content = readJsonFile(Path);
    station.present = content.exists;
    // A missing file is a normal setup and gives no warning. One that exists but does not read is
    // warned about and returns with present set and no cameras.
    if (!content.exists)
        return station;
    if (!content.isRead()) {
        reader.warn(content.problem + QStringLiteral("; every camera runs vxAlgorithm"));
        return station;
    }
    // A QJsonObject holds one value per name, so repeats can be told only from the list the file
    // reader kept.
    for (const JsonRepeatedMember& member : content.repeated)
        reader.warnRepeated((member.path + QStringList{member.name}).join(QStringLiteral(" / ")), member.lines);

    const QString camerasKey = QStringLiteral("cameras");
    const QString recipeKey = QStringLiteral("recipe");
    warnAll(reader, unknownMembers(content.object, {camerasKey, recipeKey}, QString()));
    station.recipe = reader.text(content.object, recipeKey, QString(), QStringLiteral("\"%1\"").arg(recipeKey));
    const QJsonValue cameras = content.object.value(camerasKey);
    if (!cameras.isUndefined() && !cameras.isObject())
        reader.warn(QStringLiteral("\"%1\": expected an object, found %2; every camera runs vxAlgorithm")
                        .arg(camerasKey, describeJsonValue(cameras)));
    // Anything but an object converts to an empty one, so the loop below then adds no camera.
    const QJsonObject byCamera = cameras.toObject();
    for (auto it = byCamera.begin(); it != byCamera.end(); ++it) {
        const QString where = QStringLiteral("\"%1\" / \"%2\" / ").arg(camerasKey, it.key());
        // This entry's plugin stays empty; its problem text is what marks it as not to be run.
        if (!it.value().isObject()) {
            ztAlgorithmEntry broken;
            broken.problem = QStringLiteral("%1expected an object, found %2").arg(where, describeJsonValue(it.value()));
            reader.warn(broken.problem);
            station.cameras.insert(it.key(), broken);
            continue;
        }
        // settings files are named relative to the working folder, as the
        // library's own files are
        QStringList unknown;
        const ztAlgorithmEntry entry =
            ztAlgorithmEntry::read(it.value().toObject(), where, QStringLiteral("."), QStringList(), &unknown);
        // Unknown members do not set problem: with "setings" the camera still runs its plug-in, on
        // the plug-in's own settings.
        warnAll(reader, unknown);
        if (!entry.problem.isEmpty())
            reader.warn(entry.problem);
        station.cameras.insert(it.key(), entry);
    }
    return station;
}
