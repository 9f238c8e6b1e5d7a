#include "camera/ztCameraConfig.h"

#include "JsonFile.h"
#include "PixelFormatInfo.h"
#include "util/ztLogging.h"
#include "ztJsonReader.h"

#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegExp>
#include <QRegularExpression>
#include <QSaveFile>

#include <memory>
#include <variant>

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

// Reads one camera object; what does not read as expected is warned about
// through reader and replaced by its default.
class CameraReader
{
public:
    CameraReader(const QString& key, const QJsonObject& camera, ztJsonReader& reader)
        : m_key(key)
        , m_camera(camera)
        , m_reader(reader)
    {
    }

    int number(const char* name, int defaultValue)
    {
        return m_reader.wholeNumber(m_camera, QLatin1String(name), defaultValue, where(name));
    }
    QString text(const char* name, const QString& defaultValue = QString())
    {
        return m_reader.text(m_camera, QLatin1String(name), defaultValue, where(name));
    }
    bool boolean(const char* name, bool defaultValue)
    {
        return m_reader.boolean(m_camera, QLatin1String(name), defaultValue, where(name));
    }
    // Only the low 8 bits are stored.
    uint8_t byte(const char* name)
    {
        const int value = number(name, 0);
        if (value < 0 || value > 255)
            bad(name, QStringLiteral("a whole number from 0 to 255"), QString::number(uint8_t(value)));
        return uint8_t(value);
    }
    // hint follows the warning, such as a name the value may have meant.
    void bad(const char* name, const QString& expected, const QString& used, const QString& hint = QString())
    {
        m_reader.warn(QStringLiteral("%1: expected %2, found %3; using %4")
                          .arg(where(name), expected,
                               describeJsonValue(m_camera.value(QLatin1String(name))), used)
                      + hint);
    }
    void unknownMembers(const QStringList& known)
    {
        for (const QString& name : m_camera.keys()) {
            if (!known.contains(name))
                m_reader.warn(QStringLiteral("camera \"%1\", member \"%2\": unknown, not kept by a save")
                                  .arg(m_key, name)
                              + ztJsonReader::didYouMean(name, known));
        }
    }

private:
    QString where(const char* name) const
    {
        return QStringLiteral("camera \"%1\", member \"%2\"").arg(m_key, QLatin1String(name));
    }

    const QString& m_key;
    const QJsonObject& m_camera;
    ztJsonReader& m_reader;
};

// Where in camera.json a member is, as the other warnings about the file
// name it: "camera "<key>"" for a camera, "camera "<key>", member "<name>""
// for one of its members, "member "<name>"" and its path for the rest.
QString placeOf(const JsonRepeatedMember& member)
{
    const QStringList& path = member.path;
    const bool inDevices = !path.isEmpty() && path.first() == QLatin1String("devices");
    if (inDevices && path.size() == 1)
        return QStringLiteral("camera \"%1\"").arg(member.name);
    if (inDevices && path.size() == 2)
        return QStringLiteral("camera \"%1\", member \"%2\"").arg(path.at(1), member.name);
    QString place = QStringLiteral("member ");
    for (const QString& outer : path)
        place += QStringLiteral("\"%1\" / ").arg(outer);
    return place + QStringLiteral("\"%1\"").arg(member.name);
}

// The members of a camera object, in the order a load reads them (and so
// warns about them). Each is a field of the record; most are copied as they
// are, the few whose value is more than that are read (and written) by a
// function of their own.
using Field = std::variant<int32_t CameraRecord::*, uint8_t CameraRecord::*, bool CameraRecord::*,
                           QString CameraRecord::*>;

struct CameraMember
{
    const char* name;
    Field field;
    int defaultNumber = 0;           // of a number or a boolean
    const char* defaultText = nullptr; // of a text
    void (*read)(CameraReader& in, CameraRecord& rec) = nullptr;
    QJsonValue (*write)(const CameraRecord& rec) = nullptr;
};

template <class... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

void readFormat(CameraReader& in, CameraRecord& rec)
{
    const QString format = in.text("format", QStringLiteral("None"));
    const PixelFormatInfo* formatInfo = PixelFormatInfo::find(format);
    rec.format = formatInfo ? formatInfo->code : int(PixelFormat::None);
    if (!formatInfo) {
        const QStringList names = PixelFormatInfo::imageFormatNames();
        in.bad("format", QStringLiteral("one of \"%1\"").arg(names.join(QStringLiteral("\", \""))),
               QStringLiteral("\"None\""), ztJsonReader::didYouMean(format, names));
    }
}

QJsonValue writeFormat(const CameraRecord& rec)
{
    const PixelFormatInfo* formatInfo = PixelFormatInfo::find(rec.format);
    return QLatin1String(formatInfo ? formatInfo->name : "None");
}

void readSuffix(CameraReader& in, CameraRecord& rec)
{
    rec.save_img_suffix = in.text("save_img_suffix");
    if (!isValidSuffix(rec.save_img_suffix)) {
        // empty is what a record made without a suffix is saved with
        if (!rec.save_img_suffix.isEmpty())
            in.bad("save_img_suffix", QStringLiteral("a suffix such as \".bmp\" or \"left*.png\""),
                   QStringLiteral("\".BMP\""));
        rec.save_img_suffix = QStringLiteral(".BMP");
    }
}

void readAlgorithm(CameraReader& in, CameraRecord& rec)
{
    // the camera's own number unless it says otherwise; "id" is read first
    rec.algorithm = in.number("algorithm", rec.id);
}

const CameraMember cameraMembers[] = {
    {"id", &CameraRecord::id},
    {"type", &CameraRecord::type},
    {"showname", &CameraRecord::showname},
    {"width", &CameraRecord::width, 1280},
    {"height", &CameraRecord::height, 960},
    {"format", &CameraRecord::format, 0, nullptr, readFormat, writeFormat},
    {"zoom", &CameraRecord::zoom},
    {"folder", &CameraRecord::folder, 0, ".\\"},
    {"save_img_suffix", &CameraRecord::save_img_suffix, 0, nullptr, readSuffix},
    {"algorithm", &CameraRecord::algorithm, 0, nullptr, readAlgorithm},
    {"rely_on_camera", &CameraRecord::rely_on_camera},
    {"exposure", &CameraRecord::exposure},
    {"gain", &CameraRecord::gain},
    {"loop", &CameraRecord::loop},
    // without it a camera taken out of automatic opening opens by itself
    // after a save and a restart
    {"auto_open", &CameraRecord::auto_open, 1},
    {"camera_file", &CameraRecord::camera_file},
    // read back as well as written, so that a save and a restart lose nothing
    {"save", &CameraRecord::save},
    {"board_type", &CameraRecord::board_type},
    {"board_num", &CameraRecord::board_num},
};

// Every member a camera object may hold; a save writes all of them.
const QStringList& knownCameraMembers()
{
    static const QStringList names = [] {
        QStringList list;
        for (const CameraMember& member : cameraMembers)
            list << QLatin1String(member.name);
        return list;
    }();
    return names;
}

// Every field of a record but its state. The state is written by the pool
// from the host's thread and the command thread at once, with atomic stores,
// so a copy of a record never writes or reads it plainly.
void copySettings(CameraRecord& to, const CameraRecord& from)
{
    for (const CameraMember& member : cameraMembers)
        std::visit([&](auto field) { to.*field = from.*field; }, member.field);
    // the two fields a file does not hold
    to.key = from.key;
    to.userFlag = from.userFlag;
}

std::unique_ptr<CameraRecord> recordFromJson(const QString& key, const QJsonObject& camera,
                                             ztJsonReader& reader)
{
    CameraReader in(key, camera, reader);
    auto rec = std::make_unique<CameraRecord>();
    rec->key = key;
    for (const CameraMember& member : cameraMembers) {
        if (member.read) {
            member.read(in, *rec);
            continue;
        }
        std::visit(Overloaded{
                       [&](int32_t CameraRecord::*f) { rec.get()->*f = in.number(member.name, member.defaultNumber); },
                       [&](uint8_t CameraRecord::*f) { rec.get()->*f = in.byte(member.name); },
                       [&](bool CameraRecord::*f) { rec.get()->*f = in.boolean(member.name, member.defaultNumber != 0); },
                       [&](QString CameraRecord::*f) {
                           rec.get()->*f = in.text(member.name, QString::fromLatin1(member.defaultText));
                       },
                   },
                   member.field);
    }
    rec->state = CameraState::Uninitialized;
    in.unknownMembers(knownCameraMembers());
    return rec;
}

QJsonObject recordToJson(const CameraRecord& rec)
{
    QJsonObject camera;
    for (const CameraMember& member : cameraMembers) {
        const QJsonValue value =
            member.write ? member.write(rec)
                         : std::visit(Overloaded{
                                          [&](int32_t CameraRecord::*f) { return QJsonValue(rec.*f); },
                                          [&](uint8_t CameraRecord::*f) { return QJsonValue(int(rec.*f)); },
                                          [&](bool CameraRecord::*f) { return QJsonValue(rec.*f); },
                                          [&](QString CameraRecord::*f) { return QJsonValue(rec.*f); },
                                      },
                                      member.field);
        camera.insert(QLatin1String(member.name), value);
    }
    return camera;
}

// Writes all of bytes. A short write is followed by another, so that a
// failure comes with the system's reason (the first only stops short).
bool writeAll(QSaveFile& file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Commits a save file after writing to it; the reason it failed, or an empty
// text. QSaveFile by itself renames a file cut short by a partial write or a
// failed flush over the old one, so those cancel the writing and the old file
// stays.
QString commitChecked(QSaveFile& file, bool written)
{
    if (!written || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit();
        return reason;
    }
    return file.commit() ? QString() : file.errorString();
}

// Nothing or a regular file at path (a link: at its target). Anything else, a
// FIFO or a device, is not ours to read or replace.
bool isRegularOrAbsent(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() || info.isFile();
}

// Copies the file at path to copyPath, replacing an older copy. True when
// there is nothing to copy.
bool keepCopy(const QString& path, const QString& copyPath)
{
    if (!isRegularOrAbsent(path))
        return false;
    QFile original(path);
    if (!original.exists())
        return true;
    if (!original.open(QIODevice::ReadOnly))
        return false;
    QSaveFile copy(copyPath);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // in blocks: the file may be far larger than a load reads
    bool written = true;
    while (written && !original.atEnd()) {
        const QByteArray block = original.read(1 << 16);
        written = !block.isEmpty() && writeAll(copy, block);
    }
    return commitChecked(copy, written).isEmpty();
}

// Removes what saves killed half-way left beside path: QSaveFile's temporary
// files, named after the file they replace and six random letters. Only old
// ones, in case another process is saving the same file right now.
void removeStaleTemporaryFiles(const QString& path)
{
    const QFileInfo target(path);
    const QRegularExpression ours(
        QStringLiteral("^%1(\\.bak)?\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(target.fileName())));
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList entries = target.dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (ours.match(entry.fileName()).hasMatch() && entry.lastModified().toUTC() < staleBefore)
            QFile::remove(entry.filePath());
    }
}

} // namespace

ztCameraConfig::ztCameraConfig()
{
    load();
}

ztCameraConfig::~ztCameraConfig()
{
    ztMutexLocker lock(m_mutex);
    qDeleteAll(m_records);
}

void ztCameraConfig::load()
{
    ztMutexLocker lock(m_mutex);
    const QString path = cameraFilePath();
    const JsonFileContent content = readJsonFile(path);
    int problems = 0;
    {
        ztJsonReader reader(lcConfig, path + QStringLiteral(": "),
                            QStringLiteral("ztCameraConfig::load"));
        readCameras(content, reader);
        problems = reader.count();
    }
    // a file that held more than the records do must not be replaced by what
    // could be read of it, unless it is kept
    m_keepUnreadable = problems > 0;
    if (m_keepUnreadable)
        qCWarning(lcConfig).noquote().nospace()
            << path << ": the next save keeps this file as " << path << ".bak first"
            << ztLogOrigin("ztCameraConfig::load");
}

void ztCameraConfig::readCameras(const JsonFileContent& content, ztJsonReader& reader)
{
    if (content.exists && !content.isRead())
        reader.warn(content.problem + QStringLiteral("; no camera read"));
    // the parser kept the last of each; the others would be lost at the next save
    for (const JsonRepeatedMember& member : content.repeated)
        reader.warnRepeated(placeOf(member), member.lines);
    const QJsonObject& root = content.object;
    if (root.isEmpty()) {
        qCDebug(lcConfig, "fail to read camera.json");
        return;
    }
    for (const QString& name : root.keys()) {
        if (name != QLatin1String("devices"))
            reader.warn(QStringLiteral("member \"%1\": unknown, not kept by a save").arg(name)
                        + ztJsonReader::didYouMean(name, {QStringLiteral("devices")}));
    }
    const QJsonValue devices = root.value(QStringLiteral("devices"));
    if (devices.isUndefined())
        return;
    if (!devices.isObject()) {
        reader.warn(QStringLiteral("\"devices\": expected an object of cameras, found %1; no camera read")
                        .arg(describeJsonValue(devices)));
        return;
    }
    const QJsonObject cameras = devices.toObject();
    for (auto it = cameras.begin(); it != cameras.end(); ++it) {
        qCDebug(lcConfig, "Camera key:%s", it.key().toLocal8Bit().constData());
        if (!it.value().isObject()) {
            reader.warn(QStringLiteral("camera \"%1\": expected an object, found %2; camera left out")
                            .arg(it.key(), describeJsonValue(it.value())));
            continue;
        }
        // a stored record is never changed by a load
        if (m_records.contains(it.key()))
            continue;
        m_records.insert(it.key(), recordFromJson(it.key(), it.value().toObject(), reader).release());
    }
}

void ztCameraConfig::save()
{
    ztMutexLocker lock(m_mutex);
    QJsonObject devices;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
        devices.insert(it.key(), recordToJson(*it.value()));

    const QString path = cameraFilePath();
    if (m_keepUnreadable) {
        const QString copyPath = path + QStringLiteral(".bak");
        if (!keepCopy(path, copyPath)) {
            qCWarning(lcConfig) << "Couldn't keep unreadable file - " << path
                                << ztLogOrigin("ztCameraConfig::save");
            return;
        }
        m_keepUnreadable = false;
    }
    QJsonObject root;
    root.insert(QStringLiteral("devices"), devices);
    saveJsonToFileLocked(root, path);
}

bool ztCameraConfig::saveJsonToFile(const QJsonObject& root, const QString& path)
{
    ztMutexLocker lock(m_mutex);
    return saveJsonToFileLocked(root, path);
}

bool ztCameraConfig::saveJsonToFileLocked(const QJsonObject& root, const QString& path)
{
    // QSaveFile would write the target of a link to a device, as root even
    // over the device itself
    if (!isRegularOrAbsent(path)) {
        qCWarning(lcConfig) << "Couldn't save file - " << path << " - "
                            << "is not a regular file"
                            << ztLogOrigin("ztCameraConfig::saveJsonToFile");
        return false;
    }
    // QSaveFile writes a temporary file beside path and renames it over path
    // on commit, so a crash or a full disk leaves the old file
    QSaveFile file(path);
    // unbuffered: a failed write shows in write(), with its reason
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCWarning(lcConfig) << "Couldn't open save file - " << path
                            << ztLogOrigin("ztCameraConfig::saveJsonToFile");
        return false;
    }
    const QByteArray bytes = QJsonDocument(root).toJson();
    const QString failure = commitChecked(file, writeAll(file, bytes));
    if (!failure.isEmpty()) {
        qCWarning(lcConfig) << "Couldn't write save file - " << path << " - "
                            << qUtf8Printable(failure)
                            << ztLogOrigin("ztCameraConfig::saveJsonToFile");
        return false;
    }
    removeStaleTemporaryFiles(path);
    return true;
}

QStringList ztCameraConfig::keys() const
{
    ztMutexLocker lock(m_mutex);
    return m_records.keys();
}

bool ztCameraConfig::getCamera(const QString& key, CameraRecord& out) const
{
    ztMutexLocker lock(m_mutex);
    const CameraRecord* rec = m_records.value(key, nullptr);
    if (!rec)
        return false;
    copySettings(out, *rec);
    out.state = __atomic_load_n(&rec->state, __ATOMIC_RELAXED);
    return true;
}

bool ztCameraConfig::updateCamera(const QString& key, const CameraRecord& rec)
{
    ztMutexLocker lock(m_mutex);
    CameraRecord* stored = m_records.value(key, nullptr);
    if (!stored)
        return false;
    copySettings(*stored, rec);
    // replaced like every other field, but as the pool writes it
    __atomic_store_n(&stored->state, rec.state, __ATOMIC_RELAXED);
    return true;
}

void ztCameraConfig::setCamera(const QString& key, const CameraRecord& rec)
{
    ztMutexLocker lock(m_mutex);
    CameraRecord* stored = m_records.value(key, nullptr);
    if (!stored) {
        m_records.insert(key, new CameraRecord(rec));
        return;
    }
    copySettings(*stored, rec);
}

void ztCameraConfig::removeCamera(const QString& key)
{
    ztMutexLocker lock(m_mutex);
    delete m_records.take(key);
}

CameraRecord* ztCameraConfig::cameraRecord(const QString& key) const
{
    ztMutexLocker lock(m_mutex);
    return m_records.value(key, nullptr);
}

QMap<QString, QString> ztCameraConfig::cameraNames() const
{
    ztMutexLocker lock(m_mutex);
    QMap<QString, QString> names;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it)
        names.insert(it.key(), it.value()->showname);
    return names;
}
