/*
 * Copies the example's configuration into a test's own folder, reads the cameras back from that
 * copy, and works out which painted defects stay visible in a given image. The defects come from
 * virtualDefects(), fed with the camera's seed, size and defect rate, so no image has to be looked
 * at.
 */
#include "DemoCameras.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// A file that is missing or holds no JSON object yields an empty object, so read() then falls back
// to defaults.
QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

bool DemoCameras::copyInto(const TempWorkDir& dir, int imageThreads)
{
    const QDir config(QStringLiteral(ZT_DEMO_DIR "/config"));
    const QStringList names = config.entryList(QDir::Files);
    if (!names.contains(QStringLiteral("camera.json")))
        return false;
    for (const QString& name : names) {
        QFile file(config.filePath(name));
        if (!file.open(QIODevice::ReadOnly) || !dir.writeFile(QStringLiteral("config/") + name, file.readAll()))
            return false;
    }
    // Written after the loop, so that the wanted thread count comes after any corectrl.json copied
    // from the example.
    return dir.writeFile(QStringLiteral("config/corectrl.json"),
                         QStringLiteral(R"({"core_setting": {"image_threads": %1}})").arg(imageThreads).toUtf8());
}

QMap<QString, DemoCameras::Camera> DemoCameras::read(const TempWorkDir& dir)
{
    QMap<QString, Camera> cameras;
    const QJsonObject devices = readObject(dir.path() + QStringLiteral("/config/camera.json"))
                                    .value(QStringLiteral("devices"))
                                    .toObject();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const QJsonObject device = it.value().toObject();
        Camera camera;
        camera.width = device.value(QStringLiteral("width")).toInt();
        camera.height = device.value(QStringLiteral("height")).toInt();
        const QJsonObject file =
            readObject(dir.path() + QLatin1Char('/') + device.value(QStringLiteral("camera_file")).toString());
        // Read as a double because toInt() would give its default for a seed above 2147483647,
        // which uint32_t can hold.
        camera.seed = uint32_t(file.value(QStringLiteral("seed")).toDouble(camera.seed));
        camera.defectRate = file.value(QStringLiteral("defect_rate")).toDouble(camera.defectRate);
        cameras.insert(it.key(), camera);
    }
    return cameras;
}

std::vector<VirtualDefect> DemoCameras::visibleDefects(const Camera& camera, int64_t number)
{
    const std::vector<VirtualDefect> all =
        virtualDefects(camera.seed, number, camera.width, camera.height, camera.defectRate);
    std::vector<VirtualDefect> visible;
    for (size_t i = 0; i < all.size(); ++i) {
        // Hidden means the whole circle lies inside a single later one. Radius 5 at distance 3
        // from a later radius 8 gives 3 + 5 <= 8 and is hidden; at distance 4 it still shows.
        const bool hidden = std::any_of(all.begin() + ptrdiff_t(i) + 1, all.end(), [&](const VirtualDefect& later) {
            const double distance = std::hypot(all[i].x - later.x, all[i].y - later.y);
            return distance + all[i].radius <= later.radius;
        });
        if (!hidden)
            visible.push_back(all[i]);
    }
    return visible;
}

QRect DemoCameras::square(const VirtualDefect& d)
{
    // The 1 counts the centre pixel: x 10 with radius 2 covers 8 to 12, 5 wide.
    return QRect(d.x - d.radius, d.y - d.radius, 2 * d.radius + 1, 2 * d.radius + 1);
}
