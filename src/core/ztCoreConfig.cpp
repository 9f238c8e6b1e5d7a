#include "core/ztCoreConfig.h"

#include "util/JsonFile.h"

#include <QJsonObject>
#include <QJsonValue>

void ztCoreConfig::load()
{
    const QJsonObject settings = readJsonObject(QStringLiteral("./config/corectrl.json"), nullptr)
                                     .value(QStringLiteral("core_setting"))
                                     .toObject();
    // toInt(0): a text or a fraction counts as absent
    imageThreads = settings.value(QStringLiteral("image_threads")).toInt(0);
    showType = settings.value(QStringLiteral("show_type")).toInt(0);
}

void ztCoreConfig::save()
{
}
