/*
 * Turns the JSON payload of a command message into a CStationCommand, or refuses it with a text
 * saying what was wrong. Two entry points share the work: parseStation() takes a recipe for the
 * whole station, parse() takes cmd, set or get. Both reset the result, then let commandObject()
 * check the size, parse the JSON and lift out the optional "id", so that what remains must be
 * exactly one key. Anything unexpected is refused rather than ignored.
 */
#include "CStationCommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

// Indexed by Kind: the order must match the enumerators from Open to Trigger, as parse() and
// name() both rely on it.
const char* const CommandNames[] = {"open", "close", "start", "stop", "trigger"};

// A whole number that fits an int; JSON has only doubles.
bool wholeNumber(const QJsonValue& value, int& out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. So 2.0 gives 2, while 2.5 and 3e9 are refused.
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return false;
    out = int(number);
    return true;
}

const QString IdKey = QStringLiteral("id");

// The command's JSON object, its "id" taken out into *id; false with the reason.
bool commandObject(const QByteArray& payload, QJsonObject& out, QJsonValue* id, QString* error)
{
    // Checked before parsing, so an oversized payload costs no JSON work.
    if (payload.size() > CStationCommand::PayloadLimit) {
        *error = QStringLiteral("command of %1 bytes; at most %2").arg(payload.size()).arg(CStationCommand::PayloadLimit);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError
                     ? QStringLiteral("not JSON: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset)
                     : QStringLiteral("not a JSON object");
        return false;
    }
    out = document.object();
    const auto given = out.find(IdKey);
    if (given == out.end())
        return true;
    // Copied out first, since erasing invalidates the iterator. The key goes even when its value
    // is then refused.
    const QJsonValue value = given.value();
    out.erase(given);
    // A null, boolean, array or object fails here too; *id is written only once the value has
    // passed.
    if (!(value.isString() && value.toString().size() <= 200) && !value.isDouble()) {
        *error = QStringLiteral("\"id\" wants a text of at most 200 characters or a number");
        return false;
    }
    *id = value;
    return true;
}

} // namespace

bool CStationCommand::parseStation(const QByteArray& payload, CStationCommand& out, QString* error)
{
    // Clears what an earlier parse may have left. The id is filled in before the recipe is
    // checked, so it is there even when that check fails.
    out = CStationCommand();
    QJsonObject command;
    if (!commandObject(payload, command, &out.id, error))
        return false;
    const QJsonValue recipe = command.value(QStringLiteral("recipe"));
    if (command.size() != 1 || !recipe.isString()) {
        *error = QStringLiteral("a station command is {\"recipe\": \"<name>\"}, nothing else");
        return false;
    }
    out.kind = Recipe;
    out.recipe = recipe.toString();
    return true;
}

bool CStationCommand::parse(const QByteArray& payload, CStationCommand& out, QString* error)
{
    out = CStationCommand();
    QJsonObject command;
    if (!commandObject(payload, command, &out.id, error))
        return false;
    if (command.contains(QStringLiteral("recipe"))) {
        *error = QStringLiteral("a recipe is the whole station's: send it to its own cmd topic");
        return false;
    }
    const bool hasCmd = command.contains(QStringLiteral("cmd"));
    const bool hasSet = command.contains(QStringLiteral("set"));
    const bool hasGet = command.contains(QStringLiteral("get"));
    // Both tests are needed: {"cmd": "open", "x": 1} has one known key but size 2, and {"x": 1}
    // has size 1 but no known key. The "id" no longer counts here.
    if (int(hasCmd) + int(hasSet) + int(hasGet) != 1 || command.size() != 1) {
        *error = QStringLiteral("a command is {\"cmd\": \"open\"|\"close\"|\"start\"|\"stop\"|\"trigger\"}, "
                                "{\"set\": {\"exposure\": N, \"gain\": N}} or {\"get\": [\"exposure\", \"gain\"]}, "
                                "with an \"id\" or not, nothing else");
        return false;
    }

    if (hasGet) {
        const QJsonValue names = command.value(QStringLiteral("get"));
        if (!names.isArray() || names.toArray().isEmpty()) {
            *error = QStringLiteral("\"get\" wants a list of \"exposure\", \"gain\" or both");
            return false;
        }
        out.kind = Get;
        // An entry that is not a string reads as empty text and is refused; a name given twice
        // just sets its flag again.
        for (const QJsonValue& name : names.toArray()) {
            const bool exposure = name.toString() == QLatin1String("exposure");
            if (!exposure && name.toString() != QLatin1String("gain")) {
                *error = QStringLiteral("cannot get \"%1\"; only \"exposure\" and \"gain\"").arg(name.toString());
                return false;
            }
            (exposure ? out.getsExposure : out.getsGain) = true;
        }
        return true;
    }

    if (hasCmd) {
        const QJsonValue name = command.value(QStringLiteral("cmd"));
        // A value that is not a string reads as empty, matches no name and falls through to the
        // error below.
        for (int kind = Open; kind <= Trigger; ++kind) {
            if (name.toString() == QLatin1String(CommandNames[kind])) {
                out.kind = Kind(kind);
                return true;
            }
        }
        *error = name.isString() ? QStringLiteral("unknown cmd \"%1\"").arg(name.toString())
                                 : QStringLiteral("\"cmd\" wants a name");
        return false;
    }

    const QJsonValue set = command.value(QStringLiteral("set"));
    if (!set.isObject() || set.toObject().isEmpty()) {
        *error = QStringLiteral("\"set\" wants an object with \"exposure\", \"gain\" or both");
        return false;
    }
    out.kind = Set;
    const QJsonObject values = set.toObject();
    // Fields are filled as the keys are visited, so a refusal can leave out half set: with
    // {"exposure": 5, "gain": 1.5} exposure is already stored when gain fails. Use the values only
    // after a true return.
    for (auto it = values.begin(); it != values.end(); ++it) {
        int value = 0;
        const bool exposure = it.key() == QLatin1String("exposure");
        if (!exposure && it.key() != QLatin1String("gain")) {
            *error = QStringLiteral("cannot set \"%1\"; only \"exposure\" and \"gain\"").arg(it.key());
            return false;
        }
        if (!wholeNumber(it.value(), value)) {
            *error = QStringLiteral("\"%1\" wants a whole number").arg(it.key());
            return false;
        }
        (exposure ? out.setsExposure : out.setsGain) = true;
        (exposure ? out.exposure : out.gain) = value;
    }
    return true;
}

QString CStationCommand::name() const
{
    // Recipe, Get and Set are sorted out before the table is indexed, because it holds names for
    // Open to Trigger alone.
    if (kind == Recipe)
        return QStringLiteral("recipe");
    if (kind == Get)
        return QStringLiteral("get");
    return kind == Set ? QStringLiteral("set") : QString::fromLatin1(CommandNames[kind]);
}
