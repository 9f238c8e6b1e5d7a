#include "image/ztFrameMetadata.h"

#include "CameraNames.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

int64_t sinceEpochUs(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

int64_t monotonicUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Copies the camera's block into the library's own. A block from a newer
// camera is read only as far as this version's fields go, one from an older
// (shorter) one only as far as it reaches; what it does not reach stays as
// default-made, and `present` says what counts anyway.
void take(const CameraFrameInfo* info, CameraFrameInfo& into)
{
    into = CameraFrameInfo();
    std::memcpy(&into, info, std::min<size_t>(info->size, sizeof(into)));
}

// The entries of one frame's device information, in one place for the map
// and the text.
template <typename Sink>
void describeDevice(const CameraFrameInfo& info, Sink& sink)
{
    const uint32_t present = info.present;
    if (present & CameraFrameInfo::DeviceTimestamp)
        sink.unsignedNumber("timestamp_ns", info.deviceTimestampNs);
    // µs: integers beyond 2^53 do not survive JSON's numbers, and ns since
    // 1970 are beyond it
    if (present & CameraFrameInfo::SystemTimestamp)
        sink.unsignedNumber("system_utc_us", info.systemTimestampNs / 1000);
    if (present & CameraFrameInfo::FrameId)
        sink.unsignedNumber("frame_id", info.frameId);
    if (present & CameraFrameInfo::Trigger) {
        sink.name("trigger", ztFrameMetadata::triggerName(info.trigger));
        if (info.trigger == CameraFrameInfo::LineTrigger && info.triggerLine >= 0)
            sink.number("trigger_line", info.triggerLine);
    }
    if (present & CameraFrameInfo::TriggerCount)
        sink.unsignedNumber("trigger_count", info.triggerCount);
    if (present & CameraFrameInfo::ExposureTime)
        sink.real("exposure_us", info.exposureUs);
    if (present & CameraFrameInfo::Gain)
        sink.real("gain", info.gain);
    if (present & CameraFrameInfo::LineStatus)
        sink.unsignedNumber("line_status", info.lineStatus);
    if (present & CameraFrameInfo::EncoderValue)
        sink.number("encoder_value", info.encoderValue);
}

// Builds the QVariantMap.
class MapSink
{
public:
    void number(const char* key, int64_t v) { m_maps[m_depth].insert(QLatin1String(key), qlonglong(v)); }
    void unsignedNumber(const char* key, uint64_t v) { m_maps[m_depth].insert(QLatin1String(key), qulonglong(v)); }
    void real(const char* key, double v) { m_maps[m_depth].insert(QLatin1String(key), v); }
    void name(const char* key, const char* v) { m_maps[m_depth].insert(QLatin1String(key), QString::fromLatin1(v)); }
    void begin(const char* key)
    {
        m_key = QLatin1String(key);
        m_maps[++m_depth] = QVariantMap();
    }
    void end()
    {
        --m_depth;
        m_maps[m_depth].insert(m_key, m_maps[m_depth + 1]);
    }
    QVariantMap map() const { return m_maps[0]; }

private:
    QVariantMap m_maps[2]; // the frame map and the device map being filled
    int m_depth = 0;
    QString m_key;
};

// Writes the same as compact JSON: keys and names are the fixed ASCII above,
// so nothing needs escaping, and numbers are written in their shortest
// exact form, as QJsonDocument writes them. Into one buffer, without the
// intermediate objects QJsonDocument would make for each entry: this runs
// in the camera's thread, once per image.
class TextSink
{
public:
    TextSink() { m_text.reserve(600); }
    template <typename T>
    void number(const char* key, T v)
    {
        field(key);
        char digits[32];
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), v);
        m_text.append(QLatin1String(digits, int(end.ptr - digits)));
    }
    template <typename T>
    void unsignedNumber(const char* key, T v)
    {
        number(key, v);
    }
    void real(const char* key, double v)
    {
        // JSON has no NaN or infinity; QJsonDocument writes null for them too
        if (std::isfinite(v))
            number(key, v);
        else
            field(key).append(QLatin1String("null"));
    }
    void name(const char* key, const char* v)
    {
        field(key).append(QLatin1Char('"')).append(QLatin1String(v)).append(QLatin1Char('"'));
    }
    void begin(const char* key)
    {
        field(key).append(QLatin1Char('{'));
        m_first = true;
    }
    void end()
    {
        m_text.append(QLatin1Char('}'));
        m_first = false;
    }
    QString text()
    {
        m_text.append(QLatin1Char('}'));
        return m_text;
    }

private:
    QString& field(const char* key)
    {
        if (!m_first)
            m_text.append(QLatin1Char(','));
        m_first = false;
        return m_text.append(QLatin1Char('"')).append(QLatin1String(key)).append(QLatin1String("\":"));
    }

    QString m_text = QStringLiteral("{");
    bool m_first = true;
};

} // namespace

const QString ztFrameMetadata::Key = QStringLiteral("frame");

const char* ztFrameMetadata::triggerName(int32_t kind)
{
    return frameTriggerName(kind);
}

void ztFrameMetadata::acknowledge(CameraFrame* frame)
{
    if (CameraFrameInfo* info = CameraFrameInfo::of(*frame))
        info->taken = CameraFrameInfo::CurrentVersion;
}

int64_t ztFrameMetadata::arrive()
{
    arrivalUtcUs = sinceEpochUs(std::chrono::system_clock::now());
    arrivalMonotonicUs = monotonicUs();
    lastArrivalMonotonicUs = arrivalMonotonicUs;
    // floor, as the ms of QDateTime::currentMSecsSinceEpoch are
    return arrivalUtcUs >= 0 ? arrivalUtcUs / 1000 : (arrivalUtcUs - 999) / 1000;
}

void ztFrameMetadata::addFrame(const CameraFrame* frame)
{
    const CameraFrameInfo* info = CameraFrameInfo::of(*frame);
    ++bands;
    if (bands == 1) {
        hasFirst = info != nullptr;
        if (info)
            take(info, first);
        return;
    }
    hasLast = info != nullptr;
    if (info)
        take(info, last);
}

void ztFrameMetadata::complete()
{
    // one clock read an image, in the camera's thread: the stages of an
    // image's way are told from these stamps, not from timers of their own
    completeMonotonicUs = monotonicUs();
    if (bands > 1)
        lastArrivalMonotonicUs = completeMonotonicUs;
}

void ztFrameMetadata::taken(int32_t depth)
{
    takenMonotonicUs = monotonicUs();
    queueDepth = depth;
}

template <typename Sink>
void ztFrameMetadata::describe(Sink& sink) const
{
    sink.number("bands", bands);
    sink.number("arrival_utc_us", arrivalUtcUs);
    sink.number("arrival_monotonic_us", arrivalMonotonicUs);
    if (hasFirst) {
        sink.begin("device");
        describeDevice(first, sink);
        sink.end();
    }
    if (bands > 1) {
        sink.number("last_arrival_monotonic_us", lastArrivalMonotonicUs);
        if (hasLast) {
            sink.begin("last_device");
            describeDevice(last, sink);
            sink.end();
        }
    }
    if (completeMonotonicUs != 0)
        sink.number("complete_monotonic_us", completeMonotonicUs);
    if (takenMonotonicUs != 0) {
        sink.number("taken_monotonic_us", takenMonotonicUs);
        sink.number("queue_depth", queueDepth);
    }
}

QVariantMap ztFrameMetadata::toMap() const
{
    MapSink sink;
    describe(sink);
    return sink.map();
}

QVariantMap ztFrameMetadata::publishedMap() const
{
    QVariantMap map = toMap();
    map.insert(QStringLiteral("published_monotonic_us"), qlonglong(monotonicUs()));
    return map;
}

QString ztFrameMetadata::toText() const
{
    TextSink sink;
    describe(sink);
    return sink.text();
}
