/*
 * Turns one index record into a checksummed line of text and back. Writing goes from toLine() to
 * toJson(), then puts the CRC-32 in front of the compact JSON; reading goes the other way, with
 * fromLine() testing the checksum before it parses and passes the object to fromJson(). Both
 * directions spell out the same member names and type words, so a change on one side needs the
 * same change on the other. A record is built aside and handed over on success, so a failed read
 * leaves the caller's record as it was.
 */
#include "ztRecordingEntry.h"

#include "PixelFormatInfo.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <zlib.h>

namespace {

// Indexed by Kind, so the order must follow the enum: Header, value 0, is written as "recording".
// fromJson() compares against its own copies of these words.
const char* const KindNames[] = {"recording", "image", "gap", "end"};

QJsonObject countsToJson(const QMap<QString, int64_t>& counts)
{
    QJsonObject object;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        object.insert(it.key(), qint64(it.value()));
    return object;
}

// A missing or non-object value gives an empty object and so an empty map, and a member that is no
// number counts as 0; neither is an error.
QMap<QString, int64_t> countsFromJson(const QJsonValue& value)
{
    QMap<QString, int64_t> counts;
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        counts.insert(it.key(), int64_t(it.value().toDouble()));
    return counts;
}

// A whole number member; false when it is missing or of another type.
bool readInt(const QJsonObject& object, const char* name, int64_t* out, QString* error)
{
    // An absent member gives an undefined value, which fails isDouble() just as a string or null
    // does.
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isDouble()) {
        *error = QStringLiteral("\"%1\" is missing or no number").arg(QLatin1String(name));
        return false;
    }
    *out = int64_t(value.toDouble());
    return true;
}

// Reads through the 64-bit overload and then narrows, so 2147483648 is refused instead of wrapping
// to a negative int. Negative values are refused too.
bool readInt(const QJsonObject& object, const char* name, int* out, QString* error)
{
    int64_t wide = 0;
    if (!readInt(object, name, &wide, error))
        return false;
    if (wide < 0 || wide > 0x7fffffff) {
        *error = QStringLiteral("\"%1\" is out of range").arg(QLatin1String(name));
        return false;
    }
    *out = int(wide);
    return true;
}

} // namespace

const char* ztRecordingEntry::kindName(Kind kind)
{
    return KindNames[kind];
}

QJsonObject ztRecordingEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), QLatin1String(kindName(kind)));
    switch (kind) {
    case Header:
        o.insert(QStringLiteral("version"), version);
        o.insert(QStringLiteral("time"), timeUtc);
        break;
    case Image: {
        o.insert(QStringLiteral("camera"), camera);
        o.insert(QStringLiteral("number"), qint64(number));
        o.insert(QStringLiteral("file"), file);
        o.insert(QStringLiteral("offset"), qint64(offset));
        o.insert(QStringLiteral("size"), qint64(size));
        // Widened, since a checksum above 2147483647 would turn negative as an int.
        o.insert(QStringLiteral("crc32"), qint64(crc32));
        o.insert(QStringLiteral("codec"), codec);
        // The format goes out by name, so the index does not depend on the numeric codes;
        // fromJson() looks the name up to get the code back.
        const PixelFormatInfo* info = PixelFormatInfo::find(format);
        o.insert(QStringLiteral("format"), QLatin1String(info ? info->name : "None"));
        o.insert(QStringLiteral("width"), width);
        o.insert(QStringLiteral("height"), height);
        o.insert(QStringLiteral("bytes_per_line"), bytesPerLine);
        o.insert(QStringLiteral("arrival_utc_us"), qint64(arrivalUtcUs));
        o.insert(QStringLiteral("arrival_monotonic_us"), qint64(arrivalMonotonicUs));
        // An empty verdict is written as null, which toString() reads back as empty.
        o.insert(QStringLiteral("verdict"), verdict.isEmpty() ? QJsonValue() : QJsonValue(verdict));
        // The frame is nested as an object, not as a quoted string. Bytes that do not parse to an
        // object, empty ones included, become null.
        const QJsonDocument doc = QJsonDocument::fromJson(frame);
        o.insert(QStringLiteral("frame"), doc.isObject() ? QJsonValue(doc.object()) : QJsonValue());
        break;
    }
    case Gap:
        o.insert(QStringLiteral("camera"), camera);
        // Unknown numbers, first = -1, go out as null; fromJson() turns a non-number back into -1.
        o.insert(QStringLiteral("first"), first < 0 ? QJsonValue() : QJsonValue(qint64(first)));
        o.insert(QStringLiteral("count"), qint64(count));
        o.insert(QStringLiteral("reason"), reason);
        break;
    case End:
        o.insert(QStringLiteral("time"), timeUtc);
        o.insert(QStringLiteral("reason"), reason);
        o.insert(QStringLiteral("images"), countsToJson(images));
        o.insert(QStringLiteral("dropped"), countsToJson(dropped));
        break;
    }
    return o;
}

// Chooses the members to read by the "type" word. error must point to a string, since each refusal
// writes to it. Text members that are not tested afterwards are optional: a gap without a reason
// still reads.
bool ztRecordingEntry::fromJson(const QJsonObject& o, ztRecordingEntry* entry, QString* error)
{
    ztRecordingEntry e;
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("recording")) {
        e.kind = Header;
        // Compared at 64 bits: narrowed first, 4294967297 would become 1 and pass as the known
        // version.
        int64_t v = 0;
        if (!readInt(o, "version", &v, error))
            return false;
        if (v != Version) {
            *error = QStringLiteral("version %1 is not one this reader knows (%2)").arg(v).arg(Version);
            return false;
        }
        e.version = int(v);
        e.timeUtc = o.value(QStringLiteral("time")).toString();
    } else if (type == QLatin1String("image")) {
        e.kind = Image;
        e.camera = o.value(QStringLiteral("camera")).toString();
        e.file = o.value(QStringLiteral("file")).toString();
        e.codec = o.value(QStringLiteral("codec")).toString();
        const PixelFormatInfo* info = PixelFormatInfo::find(o.value(QStringLiteral("format")).toString());
        if (e.camera.isEmpty() || e.file.isEmpty() || e.codec.isEmpty() || !info) {
            *error = QStringLiteral("an image without its camera, file, codec or a known format");
            return false;
        }
        e.format = info->code;
        // Read at 64 bits because the int overload stops at 2147483647, while a CRC-32 reaches
        // 4294967295.
        int64_t crc = 0;
        if (!readInt(o, "number", &e.number, error) || !readInt(o, "offset", &e.offset, error)
            || !readInt(o, "size", &e.size, error) || !readInt(o, "crc32", &crc, error)
            || !readInt(o, "width", &e.width, error) || !readInt(o, "height", &e.height, error)
            || !readInt(o, "bytes_per_line", &e.bytesPerLine, error)
            || !readInt(o, "arrival_utc_us", &e.arrivalUtcUs, error)
            || !readInt(o, "arrival_monotonic_us", &e.arrivalMonotonicUs, error))
            return false;
        e.crc32 = uint32_t(crc);
        // The 64-bit overload lets negative numbers through, so offset and size are tested here;
        // width, height and bytes_per_line went through the int overload, which refuses negatives
        // itself.
        if (e.offset < 0 || e.size < 0) {
            *error = QStringLiteral("an image at a negative offset or of a negative size");
            return false;
        }
        e.verdict = o.value(QStringLiteral("verdict")).toString();
        const QJsonValue frame = o.value(QStringLiteral("frame"));
        if (frame.isObject())
            e.frame = QJsonDocument(frame.toObject()).toJson(QJsonDocument::Compact);
    } else if (type == QLatin1String("gap")) {
        e.kind = Gap;
        e.camera = o.value(QStringLiteral("camera")).toString();
        if (!readInt(o, "count", &e.count, error))
            return false;
        const QJsonValue first = o.value(QStringLiteral("first"));
        e.first = first.isDouble() ? int64_t(first.toDouble()) : -1;
        e.reason = o.value(QStringLiteral("reason")).toString();
    } else if (type == QLatin1String("end")) {
        e.kind = End;
        e.timeUtc = o.value(QStringLiteral("time")).toString();
        e.reason = o.value(QStringLiteral("reason")).toString();
        e.images = countsFromJson(o.value(QStringLiteral("images")));
        e.dropped = countsFromJson(o.value(QStringLiteral("dropped")));
    } else {
        *error = QStringLiteral("a record of no known type");
        return false;
    }
    *entry = std::move(e);
    return true;
}

// The checksum covers the JSON bytes, not the space or the newline. Padding to eight digits, 1a2b
// to 00001a2b, keeps the space at index 8 and the JSON at index 9, where fromLine() looks for
// them.
QByteArray ztRecordingEntry::toLine() const
{
    const QByteArray json = QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
    // The :: is needed: inside the struct, crc32 alone names the member.
    const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(json.constData()), uInt(json.size()));
    QByteArray line = QByteArray::number(quint32(crc), 16).rightJustified(8, '0');
    line.reserve(line.size() + json.size() + 2);
    line.append(' ').append(json).append('\n');
    return line;
}

// The caller must strip the newline: left on, it would be summed with the JSON and the checksum
// would not match.
bool ztRecordingEntry::fromLine(const QByteArray& line, ztRecordingEntry* entry, QString* error)
{
    // Ten is eight digits, the space and at least one byte of JSON. The size test comes first so
    // that at(8) stays inside the line.
    if (line.size() < 10 || line.at(8) != ' ') {
        *error = QStringLiteral("a line that does not start with its checksum");
        return false;
    }
    bool ok = false;
    const uint32_t expected = line.left(8).toUInt(&ok, 16);
    const char* json = line.constData() + 9;
    const int length = line.size() - 9;
    if (!ok || ::crc32(0L, reinterpret_cast<const Bytef*>(json), uInt(length)) != expected) {
        *error = QStringLiteral("a line whose checksum does not match");
        return false;
    }
    QJsonParseError parse;
    // Borrows the bytes of line without copying them; line outlives the parse.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(json, length), &parse);
    if (!doc.isObject()) {
        *error = QStringLiteral("a line that is no JSON object");
        return false;
    }
    return fromJson(doc.object(), entry, error);
}
