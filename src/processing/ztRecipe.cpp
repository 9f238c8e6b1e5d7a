/*
 * Turns a recipe name into a checked and hashed recipe in memory. load() puts the name through
 * isName() before it forms a path, parses recipe.json, then goes through the cameras once,
 * checking each entry and reading its settings file on the way. One running SHA-256 takes the
 * bytes in the order the files are read. The result builds up in a local recipe that reaches the
 * caller only after the last check.
 */
#include "processing/ztRecipe.h"

#include "JsonFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

namespace {

// The member name of object as a whole number, into *out; false with
// *problem when it is there and is none.
bool readWhole(const QJsonObject& object, const QString& name, const QString& where, bool* given, int* out,
               QString* problem)
{
    const QJsonValue value = object.value(name);
    if (value.isUndefined())
        return true;
    const int number = value.toInt(0);
    if (!value.isDouble() || value.toDouble() != double(number)) {
        *problem = QStringLiteral("%1\"%2\": expected a whole number, found %3").arg(where, name, describeJsonValue(value));
        return false;
    }
    *given = true;
    *out = number;
    return true;
}

} // namespace

bool ztRecipe::isName(const QString& name)
{
    // The first character has a class of its own without the dot, which rules out "." and "..",
    // and no slash matches, so the name stays one folder below recipes. One character plus up to
    // 63 more makes the limit of 64; an empty name fails.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,63}$"));
    return pattern.match(name).hasMatch();
}

bool ztRecipe::load(const QString& name, ztRecipe& out, QString* reason)
{
    // Cleared before the first check, so a refused load leaves an empty recipe here and not the
    // one from an earlier call.
    out = ztRecipe();
    if (!isName(name)) {
        *reason = QStringLiteral("\"%1\" is not a recipe name (letters, digits, '_', '-' and '.', at most 64, "
                                 "not beginning with '.')")
                      .arg(name);
        return false;
    }
    ztRecipe recipe;
    recipe.name = name;
    recipe.folder = QStringLiteral("./config/recipes/") + name;
    const QString file = recipe.folder + QStringLiteral("/recipe.json");
    // Returns false itself, so that each check below can set the reason and leave in one
    // statement.
    const auto fail = [reason, &file](const QString& problem) {
        *reason = file + QStringLiteral(": ") + problem;
        return false;
    };

    // read once: the hash is that of the very bytes the recipe is made of
    const SettingsFileText text = readSettingsFileText(file);
    if (!text.exists)
        return fail(QStringLiteral("does not exist"));
    if (!text.isRead())
        return fail(text.problem);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("is not valid JSON: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isObject())
        return fail(QStringLiteral("expected an object"));
    const QJsonObject top = document.object();
    // An unknown member refuses the recipe, so a misspelt one is reported instead of being
    // silently ignored.
    for (const QString& member : top.keys()) {
        if (member != QLatin1String("cameras"))
            return fail(QStringLiteral("\"%1\": unknown").arg(member));
    }
    // A missing member comes back as an undefined value, which the same test refuses. An empty
    // object passes and gives a recipe without cameras.
    const QJsonValue cameras = top.value(QStringLiteral("cameras"));
    if (!cameras.isObject())
        return fail(QStringLiteral("\"cameras\": expected an object, found %1").arg(describeJsonValue(cameras)));

    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(text.text);
    const QJsonObject byCamera = cameras.toObject();
    // QJsonObject iterates in key order, whatever the order in the file: "side" comes before
    // "top", so side.json is hashed before top.json. The combined hash depends on this.
    for (auto it = byCamera.begin(); it != byCamera.end(); ++it) {
        const QString where = QStringLiteral("\"cameras\" / \"%1\" / ").arg(it.key());
        if (!it.value().isObject())
            return fail(QStringLiteral("%1expected an object, found %2").arg(where, describeJsonValue(it.value())));
        const QJsonObject object = it.value().toObject();
        Camera camera;
        QStringList unknown;
        camera.algorithm = ztAlgorithmEntry::read(object, where, recipe.folder,
                                                  {QStringLiteral("exposure"), QStringLiteral("gain")}, &unknown);
        if (!camera.algorithm.problem.isEmpty())
            return fail(camera.algorithm.problem);
        if (!unknown.isEmpty())
            return fail(unknown.first());
        camera.pluginGiven = object.contains(QStringLiteral("plugin"));
        const QString settings = object.value(QStringLiteral("settings")).toString();
        if (object.contains(QStringLiteral("settings")) &&
            (settings.contains(QLatin1Char('/')) || settings == QLatin1String(".") || settings == QLatin1String("..")))
            return fail(QStringLiteral("%1\"settings\": \"%2\" is not a file name of the recipe's folder").arg(where, settings));
        QString problem;
        if (!readWhole(object, QStringLiteral("exposure"), where, &camera.setsExposure, &camera.exposure, &problem) ||
            !readWhole(object, QStringLiteral("gain"), where, &camera.setsGain, &camera.gain, &problem))
            return fail(problem);
        // A camera without a settings file adds nothing to the hash beyond its entry in
        // recipe.json.
        if (!camera.algorithm.settingsFile.isEmpty()) {
            const QString& path = camera.algorithm.settingsFile;
            const SettingsFileText settingsText = readSettingsFileText(path);
            if (!settingsText.exists)
                return fail(QStringLiteral("%1settings file %2 does not exist").arg(where, path));
            if (!settingsText.isRead())
                return fail(QStringLiteral("%1settings file %2 %3").arg(where, path, settingsText.problem));
            // Two cameras that share a file feed its bytes in twice, yet leave one entry in
            // settingsHashes, which is keyed by path.
            hash.addData(settingsText.text);
            recipe.settingsHashes.insert(path, QCryptographicHash::hash(settingsText.text, QCryptographicHash::Sha256).toHex());
        }
        recipe.cameras.insert(it.key(), camera);
    }
    recipe.hash = hash.result().toHex();
    out = recipe;
    return true;
}
