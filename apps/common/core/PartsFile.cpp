/*
 * Turns the JSON of a parts file into PartDefinitions and refuses the file as a whole when
 * anything in it does not read. read() works from the outside in: the members at the top, then
 * each definition through readDefinition(), which hands the camera list to readCameras() and the
 * times to milliseconds(). A bad value does not stop the walk: the problems go to one
 * ztJsonReader, and its count() decides at the end. checkCameras() is a separate step for
 * definitions already read, since it needs the configured keys.
 */
#include "PartsFile.h"

#include "JsonFile.h"
#include "ztJsonReader.h"

#include <QJsonArray>
#include <QSet>

Q_LOGGING_CATEGORY(PartsFile::lcParts, "zt.host.parts")

namespace {

const char* const Origin = "PartsFile";
// Both limits are inclusive: a window of 60000 ms is accepted, one of 60001 is not.
const double MaxWindowMs = 60000;
const double MaxResultWaitMs = 600000;
const int MaxNameLength = 200;

// Serves only the spelling suggestions. Which keys are accepted is decided by the branches of
// readDefinition(), so a new key has to be added in both places.
const QStringList& knownKeys()
{
    static const QStringList keys{QStringLiteral("name"), QStringLiteral("cameras"), QStringLiteral("match"),
                                  QStringLiteral("window_ms"), QStringLiteral("result_wait_ms")};
    return keys;
}

// "parts" for a file of one definition, "parts[2]" for one of several.
QString placeOf(int index, int count)
{
    // An array holding a single definition is called "parts" too, since only the count is looked
    // at.
    return count == 1 ? QStringLiteral("parts") : QStringLiteral("parts[%1]").arg(index);
}

// A milliseconds value in (low, high] or [low, high]; false, with the
// problem warned, for anything else.
bool milliseconds(ztJsonReader& reader, const QString& where, const QJsonValue& value, double low, bool lowIncluded,
                  double high, double* out)
{
    const double number = value.toDouble();
    if (value.isDouble() && (number > low || (lowIncluded && number == low)) && number <= high) {
        *out = number;
        return true;
    }
    // The first arg() fills %1 and %2 together; the calls after it take %3, %4 and %5 in turn.
    reader.warn(QStringLiteral("%1: must be a number %2 %3 and at most %4, found %5")
                    .arg(where, lowIncluded ? QStringLiteral("of") : QStringLiteral("above"))
                    .arg(low)
                    .arg(high)
                    .arg(describeJsonValue(value)));
    return false;
}

// Keeps the valid keys in the order of the file and goes on after a bad entry, so that one run
// names them all. Of ["top", "", "top"] one "top" is kept, and two problems are warned about: the
// empty key at [1] and the repeat at [2].
void readCameras(ztJsonReader& reader, const QString& where, const QJsonValue& value, PartDefinition& definition)
{
    if (!value.isArray() || value.toArray().isEmpty()) {
        reader.warn(QStringLiteral("%1: must be an array of camera keys, at least one, found %2")
                        .arg(where, describeJsonValue(value)));
        return;
    }
    const QJsonArray cameras = value.toArray();
    // Checked before the loop, so that an overlong list gives one warning and none of its entries
    // is taken.
    if (cameras.size() > PartDefinition::MaxCameras) {
        reader.warn(QStringLiteral("%1: %2 cameras; at most %3").arg(where).arg(cameras.size()).arg(PartDefinition::MaxCameras));
        return;
    }
    for (int i = 0; i < cameras.size(); ++i) {
        const QJsonValue camera = cameras.at(i);
        const QString place = QStringLiteral("%1[%2]").arg(where).arg(i);
        if (!camera.isString() || camera.toString().isEmpty())
            reader.warn(QStringLiteral("%1: must be a camera key, found %2").arg(place, describeJsonValue(camera)));
        else if (definition.cameras.contains(camera.toString()))
            reader.warn(QStringLiteral("%1: camera \"%2\" is listed twice").arg(place, camera.toString()));
        else
            definition.cameras << camera.toString();
    }
}

// Starts from the defaults of PartDefinition and overwrites them only with values that pass, so a
// key left out or refused leaves its default in place.
PartDefinition readDefinition(ztJsonReader& reader, const QString& place, const QJsonObject& object)
{
    PartDefinition definition;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString& name = it.key();
        const QJsonValue value = it.value();
        const QString where = QStringLiteral("%1 \"%2\"").arg(place, name);
        if (name == QLatin1String("name")) {
            if (value.isString() && !value.toString().isEmpty() && value.toString().size() <= MaxNameLength)
                definition.name = value.toString();
            else
                reader.warn(QStringLiteral("%1: must be a text of 1 to %2 characters, found %3")
                                .arg(where)
                                .arg(MaxNameLength)
                                .arg(describeJsonValue(value)));
        } else if (name == QLatin1String("cameras")) {
            readCameras(reader, where, value, definition);
        } else if (name == QLatin1String("match")) {
            // A value that is not a string comes out empty here and so ends in the warning below.
            const QString match = value.toString();
            if (match == QLatin1String("trigger"))
                definition.match = PartDefinition::Match::Trigger;
            else if (match == QLatin1String("frame_id"))
                definition.match = PartDefinition::Match::FrameId;
            else if (match == QLatin1String("time"))
                definition.match = PartDefinition::Match::Time;
            else
                reader.warn(QStringLiteral("%1: must be \"trigger\", \"frame_id\" or \"time\", found %2")
                                .arg(where, describeJsonValue(value)));
        } else if (name == QLatin1String("window_ms")) {
            // The window must be above 0, while a result wait of exactly 0 is allowed.
            milliseconds(reader, where, value, 0, false, MaxWindowMs, &definition.windowMs);
        } else if (name == QLatin1String("result_wait_ms")) {
            milliseconds(reader, where, value, 0, true, MaxResultWaitMs, &definition.resultWaitMs);
        } else {
            reader.warn(QStringLiteral("%1: unknown key%2").arg(where, ztJsonReader::didYouMean(name, knownKeys())));
        }
    }
    // Asked of the object rather than of definition.cameras: a list that is there but bad has had
    // its own warning and is not missing.
    if (!object.contains(QStringLiteral("cameras")))
        reader.warn(QStringLiteral("%1: \"cameras\" is missing: which cameras see the part").arg(place));
    return definition;
}

} // namespace

// Empties definitions before anything can fail, and again when a problem was found, so the caller
// gets either the whole file or nothing.
bool PartsFile::read(const QString& path, QList<PartDefinition>* definitions)
{
    definitions->clear();
    ztJsonReader reader(lcParts, path + QStringLiteral(": "), QString::fromLatin1(Origin));
    const JsonFileContent content = readJsonFile(path);
    if (!content.isRead()) {
        reader.warn(content.exists ? content.problem : QStringLiteral("cannot be read (no such file)"));
        return false;
    }
    // A QJsonObject holds one value per key, so a key written twice cannot be seen in
    // content.object; the repeats come in a list of their own.
    for (const JsonRepeatedMember& repeated : content.repeated) {
        QStringList where = repeated.path;
        where << QStringLiteral("\"%1\"").arg(repeated.name);
        reader.warnRepeated(where.join(QLatin1Char(' ')), repeated.lines);
    }
    for (auto it = content.object.constBegin(); it != content.object.constEnd(); ++it) {
        if (it.key() != QLatin1String("parts"))
            reader.warn(QStringLiteral("\"%1\": unknown key%2")
                            .arg(it.key(), ztJsonReader::didYouMean(it.key(), {QStringLiteral("parts")})));
    }
    // A single object is wrapped in an array so that the loop below serves both forms. A missing
    // "parts" is an undefined value and fails both tests; like an empty array it ends in the
    // warning, and the loop then has nothing to do.
    const QJsonValue parts = content.object.value(QStringLiteral("parts"));
    QJsonArray list;
    if (parts.isObject())
        list.append(parts);
    else if (parts.isArray() && !parts.toArray().isEmpty())
        list = parts.toArray();
    else
        reader.warn(QStringLiteral("\"parts\": must be a part definition or an array of them, found %1")
                        .arg(describeJsonValue(parts)));

    QSet<QString> names;
    QHash<QString, QString> cameraOwner; // camera key: the definition that lists it
    for (int i = 0; i < list.size(); ++i) {
        const QString place = placeOf(i, int(list.size()));
        if (!list.at(i).isObject()) {
            reader.warn(QStringLiteral("%1: must be a part definition (an object), found %2")
                            .arg(place, describeJsonValue(list.at(i))));
            continue;
        }
        const PartDefinition definition = readDefinition(reader, place, list.at(i).toObject());
        // Two definitions that both leave out their name share the default one and collide here as
        // well.
        if (names.contains(definition.name))
            reader.warn(QStringLiteral("%1 \"name\": \"%2\" names another definition too; each needs its own")
                            .arg(place, definition.name));
        names.insert(definition.name);
        // one result would otherwise count in two parts, and neither would
        // know of the other
        for (const QString& camera : definition.cameras) {
            // The first definition to list a camera stays its owner, so a third mention names the
            // first one too. Repeats within one definition do not get here, as readCameras() has
            // left them out.
            if (cameraOwner.contains(camera))
                reader.warn(QStringLiteral("%1 \"cameras\": camera \"%2\" is in part \"%3\" already")
                                .arg(place, camera, cameraOwner.value(camera)));
            else
                cameraOwner.insert(camera, definition.name);
        }
        definitions->append(definition);
    }
    // The list may hold definitions with refused values by now, so its size says nothing about
    // success.
    if (reader.count() == 0)
        return true;
    definitions->clear();
    return false;
}

// Has a reader of its own, so that only what is found here decides the answer. Keys are compared
// exactly, and an empty list of definitions passes.
bool PartsFile::checkCameras(const QString& path, const QList<PartDefinition>& definitions, const QStringList& keys)
{
    ztJsonReader reader(lcParts, path + QStringLiteral(": "), QString::fromLatin1(Origin));
    for (const PartDefinition& definition : definitions) {
        for (const QString& camera : definition.cameras) {
            if (!keys.contains(camera))
                reader.warn(QStringLiteral("part \"%1\": camera \"%2\" is not configured in config/camera.json%3")
                                .arg(definition.name, camera, ztJsonReader::didYouMean(camera, keys)));
        }
    }
    return reader.count() == 0;
}
