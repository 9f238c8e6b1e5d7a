/*
 * Turns an assembled part into JSON members and into a one-line summary. members() has
 * cameraObject() build one object per camera and adds the part's own fields around them. Both
 * outputs show the part's number where it has no id. Values that are not there, such as a camera's
 * verdict or the part's key, are left out rather than written as null.
 */
#include "PartRecord.h"

#include "StationRecord.h"

#include <QJsonArray>

namespace {

// What of a camera's result the part carries: its verdict and defects, and
// why it could not be inspected. The whole result, frame entry included, is
// the per-image record's.
const char* const CarriedKeys[] = {"defect_count", "defects", "error", "ui_error"};

QJsonObject cameraObject(const PartRecord::Camera& camera)
{
    QJsonObject object{{QStringLiteral("state"), camera.state}};
    if (!camera.verdict.isEmpty())
        object.insert(QStringLiteral("verdict"), camera.verdict);
    // 0 is a valid image number and is written; a negative one means there is none.
    if (camera.imageNumber >= 0)
        object.insert(QStringLiteral("number"), qint64(camera.imageNumber));
    for (const char* key : CarriedKeys) {
        const QString name = QString::fromLatin1(key);
        const auto it = camera.result.constFind(name);
        if (it != camera.result.constEnd())
            object.insert(name, QJsonValue::fromVariant(it.value()));
    }
    if (!camera.lost.isEmpty())
        object.insert(QStringLiteral("lost"), QJsonObject::fromVariantMap(camera.lost));
    return object;
}

} // namespace

QJsonObject PartRecord::members(const QDateTime& time) const
{
    QJsonObject cameraObjects;
    // The object is keyed by camera, so a second entry with the same key would replace the first.
    for (const Camera& camera : cameras)
        cameraObjects.insert(camera.key, cameraObject(camera));
    QJsonObject part{
        {QStringLiteral("part"), id.isEmpty() ? QString::number(number) : id},
        {QStringLiteral("name"), name},
        {QStringLiteral("number"), qint64(number)},
        {QStringLiteral("match"), match},
        {QStringLiteral("verdict"), verdict},
        {QStringLiteral("complete"), complete},
        {QStringLiteral("missing"), QJsonArray::fromStringList(missing)},
        {QStringLiteral("lost"), QJsonArray::fromStringList(lost)},
        {QStringLiteral("cameras"), cameraObjects},
        {QStringLiteral("first_arrival_monotonic_us"), qint64(firstArrivalUs)},
        {QStringLiteral("timestamp"), StationRecord::timeText(time)},
    };
    // "part" is text either way, but "id" changes type: number 17 without an id gives "part" as
    // "17" and "id" as the number 17.
    if (id.isEmpty())
        part.insert(QStringLiteral("id"), qint64(number));
    else
        part.insert(QStringLiteral("id"), id);
    if (hasKey)
        part.insert(QStringLiteral("key"), qint64(key));
    if (hasLastResult) {
        part.insert(QStringLiteral("last_result_monotonic_us"), qint64(lastResultUs));
        // Microseconds to milliseconds with the fraction kept: from 1000000 to 1045500 gives 45.5.
        part.insert(QStringLiteral("duration_ms"), double(lastResultUs - firstArrivalUs) / 1000.0);
    }
    return part;
}

QString PartRecord::summary() const
{
    QStringList said;
    // A camera shows its verdict only if its state is "result" and the verdict is not empty;
    // otherwise it shows the state itself.
    for (const Camera& camera : cameras)
        said << camera.key + QLatin1Char(' ') + (camera.state == QLatin1String("result") && !camera.verdict.isEmpty()
                                                      ? camera.verdict
                                                      : camera.state);
    // This form of arg() fills all places in one pass, so a "%1" inside a name or id is not
    // replaced in its turn.
    return QStringLiteral("%1 %2 %3 (%4)")
        .arg(name, id.isEmpty() ? QString::number(number) : id, verdict, said.join(QStringLiteral(", ")));
}
