#include "camera/ztCameraConfig.h"

#include "camera/CameraNames.h"
#include "util/JsonFile.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegExp>
#include <QSaveFile>

#include <memory>

namespace {

QString cameraFilePath()
{
    return QStringLiteral("./config/camera.json");
}

// An optional run of word characters, perhaps followed by "*", then one of
// the image extensions.
bool isValidSuffix(const QString& suffix)
{
    static const QRegExp pattern = [] {
        QRegExp rx(QStringLiteral("(\\w*|\\w*\\*)\\.(?:bmp|jpeg|jpg|png)"), Qt::CaseInsensitive,
                   QRegExp::RegExp);
        // compiles the pattern now, so that the copies below only share it
        rx.isValid();
        return rx;
    }();
    // QRegExp keeps its match state in the object: match on a copy of our own
    QRegExp rx(pattern);
    return rx.exactMatch(suffix);
}

std::unique_ptr<CameraRecord> recordFromJson(const QString& key, const QJsonObject& camera)
{
    auto rec = std::make_unique<CameraRecord>();
    rec->key = key;
    // toInt(): anything but a whole JSON number gives the default
    rec->id = camera.value(QStringLiteral("id")).toInt(0);
    rec->type = camera.value(QStringLiteral("type")).toInt(0);
    rec->showname = camera.value(QStringLiteral("showname")).toString();
    rec->width = camera.value(QStringLiteral("width")).toInt(1280);
    rec->height = camera.value(QStringLiteral("height")).toInt(960);
    rec->format = pixelFormatFromName(camera.value(QStringLiteral("format")).toString());
    rec->zoom = camera.value(QStringLiteral("zoom")).toInt(0);
    rec->folder = camera.value(QStringLiteral("folder")).toString(QStringLiteral(".\\"));
    rec->save_img_suffix = camera.value(QStringLiteral("save_img_suffix")).toString();
    if (!isValidSuffix(rec->save_img_suffix))
        rec->save_img_suffix = QStringLiteral(".BMP");
    rec->algorithm = camera.value(QStringLiteral("algorithm")).toInt(rec->id);
    rec->rely_on_camera = camera.value(QStringLiteral("rely_on_camera")).toString();
    rec->exposure = camera.value(QStringLiteral("exposure")).toInt(0);
    rec->gain = camera.value(QStringLiteral("gain")).toInt(0);
    rec->loop = uint8_t(camera.value(QStringLiteral("loop")).toInt(0));
    rec->auto_open = camera.value(QStringLiteral("auto_open")).toBool(true);
    rec->camera_file = camera.value(QStringLiteral("camera_file")).toString();
    // written since the first release but read back only now, so that a save
    // and a restart lose nothing
    rec->save = uint8_t(camera.value(QStringLiteral("save")).toInt(0));
    rec->board_type = camera.value(QStringLiteral("board_type")).toInt(0);
    rec->board_num = camera.value(QStringLiteral("board_num")).toInt(0);
    rec->state = CameraState::Uninitialized;
    return rec;
}

QJsonObject recordToJson(const CameraRecord& rec)
{
    QJsonObject camera;
    camera.insert(QStringLiteral("id"), rec.id);
    camera.insert(QStringLiteral("type"), rec.type);
    camera.insert(QStringLiteral("showname"), rec.showname);
    camera.insert(QStringLiteral("width"), rec.width);
    camera.insert(QStringLiteral("height"), rec.height);
    camera.insert(QStringLiteral("format"),
                  pixelFormatNames.value(rec.format, QStringLiteral("None")));
    camera.insert(QStringLiteral("folder"), rec.folder);
    camera.insert(QStringLiteral("zoom"), rec.zoom);
    camera.insert(QStringLiteral("save"), int(rec.save));
    camera.insert(QStringLiteral("save_img_suffix"), rec.save_img_suffix);
    camera.insert(QStringLiteral("algorithm"), rec.algorithm);
    camera.insert(QStringLiteral("rely_on_camera"), rec.rely_on_camera);
    camera.insert(QStringLiteral("board_type"), rec.board_type);
    camera.insert(QStringLiteral("board_num"), rec.board_num);
    camera.insert(QStringLiteral("loop"), int(rec.loop));
    camera.insert(QStringLiteral("exposure"), rec.exposure);
    camera.insert(QStringLiteral("gain"), rec.gain);
    // without these a camera taken out of automatic opening opens by itself
    // after a save and a restart
    camera.insert(QStringLiteral("auto_open"), rec.auto_open);
    camera.insert(QStringLiteral("camera_file"), rec.camera_file);
    return camera;
}

// Writes bytes to an open file and commits it. QSaveFile by itself renames a
// file cut short by a partial write or a failed flush over the old one, so
// those cancel the writing and the old file stays.
bool commitWhole(QSaveFile& file, const QByteArray& bytes)
{
    if (file.write(bytes) != bytes.size() || !file.flush())
        file.cancelWriting();
    return file.commit();
}

// Copies the file at path to copyPath, replacing an older copy. True when
// there is nothing to copy.
bool keepCopy(const QString& path, const QString& copyPath)
{
    QFile original(path);
    if (!original.exists())
        return true;
    if (!original.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = original.readAll();
    QSaveFile copy(copyPath);
    return copy.open(QIODevice::WriteOnly) && commitWhole(copy, bytes);
}

} // namespace

ztCameraConfig::ztCameraConfig()
{
    load();
}

ztCameraConfig::~ztCameraConfig()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    qDeleteAll(m_records);
}

void ztCameraConfig::load()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const QString path = cameraFilePath();
    int parseError = QJsonParseError::NoError; // stays so when the file does not open
    const QJsonObject root = readJsonObject(path, &parseError);
    m_keepUnreadable = parseError != QJsonParseError::NoError;
    if (root.isEmpty()) {
        qDebug("fail to read camera.json");
        return;
    }
    const QJsonValue devices = root.value(QStringLiteral("devices"));
    if (!devices.isObject())
        return;
    const QJsonObject cameras = devices.toObject();
    for (auto it = cameras.begin(); it != cameras.end(); ++it) {
        qDebug("Camera key:%s", it.key().toLocal8Bit().constData());
        if (!it.value().isObject() || m_records.contains(it.key()))
            continue;
        m_records.insert(it.key(), recordFromJson(it.key(), it.value().toObject()).release());
    }
}

void ztCameraConfig::save()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QJsonObject devices;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
        devices.insert(it.key(), recordToJson(*it.value()));

    const QString path = cameraFilePath();
    if (m_keepUnreadable) {
        // the file did not parse, but it holds the operator's cameras: never
        // replace it by one written from what we could read, unless it is kept
        const QString copyPath = path + QStringLiteral(".bak");
        if (!keepCopy(path, copyPath)) {
            qWarning() << "Couldn't keep unreadable file - " << path << " - "
                       << "ztCameraConfig::save";
            return;
        }
        m_keepUnreadable = false;
    }
    QJsonObject root;
    root.insert(QStringLiteral("devices"), devices);
    saveJsonToFile(root, path);
}

bool ztCameraConfig::saveJsonToFile(const QJsonObject& root, const QString& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // QSaveFile writes a temporary file beside path and renames it over path
    // on commit, so a crash or a full disk leaves the old file
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Couldn't open save file - " << path << " - "
                   << "ztCameraConfig::saveJsonToFile";
        return false;
    }
    // true even when the writing fails: the file could be opened, and the
    // old one is still in place
    commitWhole(file, QJsonDocument(root).toJson());
    return true;
}

QStringList ztCameraConfig::keys() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_records.keys();
}

bool ztCameraConfig::getCamera(const QString& key, CameraRecord& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const CameraRecord* rec = m_records.value(key, nullptr);
    if (!rec)
        return false;
    out = *rec;
    return true;
}

bool ztCameraConfig::updateCamera(const QString& key, const CameraRecord& rec)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CameraRecord* stored = m_records.value(key, nullptr);
    if (!stored)
        return false;
    *stored = rec;
    return true;
}

void ztCameraConfig::setCamera(const QString& key, const CameraRecord& rec)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CameraRecord* stored = m_records.value(key, nullptr);
    if (!stored) {
        m_records.insert(key, new CameraRecord(rec));
        return;
    }
    const int32_t state = stored->state;
    *stored = rec;
    stored->state = state;
}

void ztCameraConfig::removeCamera(const QString& key)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    delete m_records.take(key);
}

CameraRecord* ztCameraConfig::cameraRecord(const QString& key) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_records.value(key, nullptr);
}

QMap<QString, QString> ztCameraConfig::cameraNames() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QMap<QString, QString> names;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
        names.insert(it.key(), it.value()->showname);
    return names;
}
