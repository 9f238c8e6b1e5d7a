/*
 * Turns a camera's record and its optional JSON file into one AravisSettings value, and translates
 * between the library's, GenICam's and Aravis's pixel formats. fromRecord copies the record, then
 * readCameraFile lays the file over the defaults and hands a trigger object to
 * readHardwareTrigger. Two kinds of trouble are kept apart: what makes the file unusable travels
 * back to the caller as text, while a single bad value is logged through aravisWarning and passed
 * over. fromRecord and readHardwareTrigger fill a local value first, so a failed reading leaves
 * the caller's value as it was.
 */
#include "AravisSettings.h"
#include "AravisTransport.h"

#include "JsonFile.h"
#include "PixelFormatInfo.h"
#include "ztLogCategories.h"
#include "ztLogOrigin.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <iterator>

namespace {

using Json = nlohmann::ordered_json; // keeps "features" in file order

// The formats the plug-in delivers: the GenICam PixelFormat entry it sets and
// the Aravis format of the buffers it then receives, for each library format.
struct AravisFormat
{
    int code; // PixelFormat code
    const char* genicamName;
    ArvPixelFormat aravis;
};

// One row serves both directions: pixelFormatName searches by code, formatOf by Aravis format. A
// format without a row can be neither requested nor recognised in a buffer.
const AravisFormat AravisFormats[] = {
    {PixelFormat::GRAY8, "Mono8", ARV_PIXEL_FORMAT_MONO_8},
    {PixelFormat::GRAY16, "Mono16", ARV_PIXEL_FORMAT_MONO_16},
    {PixelFormat::RGB24, "RGB8", ARV_PIXEL_FORMAT_RGB_8_PACKED},
    {PixelFormat::BGR24, "BGR8", ARV_PIXEL_FORMAT_BGR_8_PACKED},
};

// Configurations written on Windows spell paths with backslashes.
QString unixPath(const QString& path)
{
    // " config\a.json" becomes "config/a.json"; Linux would otherwise take the backslash as part
    // of the file's name.
    return QString(path.trimmed()).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Compares as doubles with both bounds included, so 8192 and 8192.0 pass and 8192.5 fails. Callers
// pass bounds that fit the integer type they read afterwards, so that conversion cannot overflow.
bool wholeNumberIn(const Json& value, double low, double high)
{
    if (!value.is_number())
        return false;
    const double v = value.get<double>();
    return v >= low && v <= high && v == std::floor(v);
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// A hardware "trigger" object into *out; empty, or what is wrong with it
// (the member and what it must be).
QString readHardwareTrigger(const Json& value, AravisSettings::Trigger* out)
{
    // Filled apart from *out, so a trigger refused at its last member changes nothing for the
    // caller.
    AravisSettings::Trigger t;
    t.mode = AravisSettings::Trigger::Mode::Hardware;
    // Refuses an empty name too, because an empty string in Trigger means that the file did not
    // give the member.
    auto name = [](const Json& v, std::string* to) {
        if (!v.is_string() || v.get<std::string>().empty())
            return false;
        *to = v.get<std::string>();
        return true;
    };
    for (const auto& member : value.items()) {
        const std::string& key = member.key();
        const Json& v = member.value();
        if (key == "source") {
            if (!name(v, &t.source))
                return QStringLiteral("\"source\" must be the name of an input line or an encoder");
        } else if (key == "activation") {
            if (!name(v, &t.activation))
                return QStringLiteral("\"activation\" must be a TriggerActivation entry (\"RisingEdge\", ...)");
        } else if (key == "selector") {
            if (!name(v, &t.selector))
                return QStringLiteral("\"selector\" must be a TriggerSelector entry (\"FrameStart\", ...)");
        } else if (key == "delay_us") {
            // 0 is a delay in its own right, unlike the member's initial -1, which leaves the
            // device's own.
            if (!v.is_number() || !(v.get<double>() >= 0))
                return QStringLiteral("\"delay_us\" must be a number of 0 or more");
            t.delayUs = v.get<double>();
        } else if (key == "encoder") {
            if (!v.is_object())
                return QStringLiteral("\"encoder\" must be an object of \"source_a\", \"source_b\" and \"divider\"");
            t.encoder = true;
            for (const auto& e : v.items()) {
                if (e.key() == "source_a") {
                    if (!name(e.value(), &t.sourceA))
                        return QStringLiteral("\"encoder\": \"source_a\" must be the name of an input line");
                } else if (e.key() == "source_b") {
                    if (!name(e.value(), &t.sourceB))
                        return QStringLiteral("\"encoder\": \"source_b\" must be the name of an input line");
                } else if (e.key() == "divider") {
                    // 0 is refused because a divider of 0 in Trigger already means that none was
                    // given.
                    if (!wholeNumberIn(e.value(), 1, INT_MAX))
                        return QStringLiteral("\"encoder\": \"divider\" must be a whole number from 1 to %1")
                            .arg(INT_MAX);
                    t.divider = e.value().get<long long>();
                } else {
                    return QStringLiteral("\"encoder\" has an unknown key \"%1\"").arg(qs(e.key()));
                }
            }
            if (t.sourceA.empty())
                return QStringLiteral("\"encoder\" needs \"source_a\"");
        } else {
            return QStringLiteral("unknown key \"%1\"").arg(qs(key));
        }
    }
    // Checks across members wait for the end of the loop, since "source" may stand before or after
    // "encoder". An encoder with only "source_a": "Line1" and "divider": 4 ends with source
    // "Encoder0" and selector "LineStart"; adding "source": "Line1" gets it refused.
    if (t.encoder) {
        // The encoder is the trigger's source: one name for both.
        if (t.source.empty())
            t.source = "Encoder0";
        else if (t.source.rfind("Encoder", 0) != 0)
            return QStringLiteral("\"source\" must name the encoder (\"Encoder0\", ...) when \"encoder\" is given");
        if (t.selector.empty())
            t.selector = "LineStart";
    } else if (t.source.empty()) {
        return QStringLiteral("\"source\" is missing");
    }
    // Only a trigger without an encoder can still lack its selector here.
    if (t.selector.empty())
        t.selector = "FrameStart";
    *out = t;
    return QString();
}

// Everything the plug-in logs goes through aravisWarning.
Q_LOGGING_CATEGORY(lcAravisCamera, ztLogCategories::AravisCamera)

} // namespace

// The text goes in as an argument of "%s", so a percent sign in a path or a device's message is
// printed as it is and not read as a format.
void aravisWarning(const QString& key, const QString& text)
{
    qCWarning(lcAravisCamera, "%s",
              qPrintable(ztLogOrigin(AravisTransport::pluginName())
                             .after(QStringLiteral("%1: %2").arg(key, text))));
}

// A Float is shown with six significant digits, so 0.12345678 reads 0.123457. The quotes around a
// String tell the string "1" from the number 1 in a message.
QString AravisSettings::Feature::text() const
{
    switch (kind) {
    case Kind::Integer: return QString::number(integer);
    case Kind::Float: return QString::number(number);
    case Kind::Boolean: return boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::String: return QStringLiteral("\"%1\"").arg(qs(string));
    }
    return QString();
}

// fromRecord takes the record's format unchecked, so a code without a row can arrive here; the
// caller must test for null before using the name.
const char* AravisSettings::pixelFormatName(int format)
{
    const AravisFormat* entry = std::find_if(std::begin(AravisFormats), std::end(AravisFormats),
                                             [format](const AravisFormat& f) { return f.code == format; });
    return entry == std::end(AravisFormats) ? nullptr : entry->genicamName;
}

// *bitsPerPixel is written whether or not the format is found, so the pointer must not be null.
int AravisSettings::formatOf(ArvPixelFormat pixelFormat, int* bitsPerPixel)
{
    const AravisFormat* entry = std::find_if(std::begin(AravisFormats), std::end(AravisFormats),
                                             [pixelFormat](const AravisFormat& f) { return f.aravis == pixelFormat; });
    const int format = entry == std::end(AravisFormats) ? int(PixelFormat::None) : entry->code;
    *bitsPerPixel = PixelFormatInfo::bitsPerPixelOf(format);
    return format;
}

// Starts from a fresh value on each call, so a key that has been removed from the file goes back
// to its default instead of keeping the earlier reading. *settings is replaced only at the end, on
// success.
bool AravisSettings::fromRecord(const CameraRecord& record, AravisSettings* settings, QString* problem)
{
    AravisSettings s;
    s.key = record.key;
    // Negative sizes and exposures become 0, which leaves later code one value to test for the
    // device's own: a width of -5 is stored as 0.
    s.width = record.width > 0 ? record.width : 0;
    s.height = record.height > 0 ? record.height : 0;
    s.format = record.format;
    s.exposure = record.exposure > 0 ? record.exposure : 0;
    // The gain keeps its sign, because a negative gain is a setting to send; only 0 means the
    // device's own.
    s.gain = record.gain;
    // A blank name counts as no file: the camera then runs free, with the default buffers, on the
    // first device found.
    if (!record.camera_file.trimmed().isEmpty()) {
        *problem = s.readCameraFile(unixPath(record.camera_file));
        if (!problem->isEmpty())
            return false;
    }
    *settings = s;
    return true;
}

// Expects the defaults in its members: a refused value just leaves its member alone, and the two
// lists are appended to, so a second reading into the same object would double them.
QString AravisSettings::readCameraFile(const QString& path)
{
    const QString named = QStringLiteral("camera_file \"%1\"").arg(path);
    const SettingsFileText file = readSettingsFileText(path);
    if (!file.isRead())
        return QStringLiteral("%1 %2").arg(named, file.exists ? file.problem : QStringLiteral("does not exist"));
    const QByteArray& content = file.text;
    Json root;
    // The parser reports a syntax error by throwing. Each get further down follows a check of the
    // value's type, so it has no type error to throw.
    try {
        root = Json::parse(content.constData(), content.constData() + content.size());
    } catch (const std::exception& e) {
        return QStringLiteral("%1 is no JSON object (%2)").arg(named, QString::fromUtf8(e.what()));
    }
    // Text such as 5 or [] is valid JSON but has no keys to read.
    if (!root.is_object())
        return QStringLiteral("%1 is no JSON object (not an object)").arg(named);

    QString problem;
    // A bad "device" does not end the loop, so the file's other mistakes are logged in the same
    // reading.
    for (const auto& member : root.items()) {
        const QString name = qs(member.key());
        const Json& value = member.value();
        auto bad = [&](const char* wanted) {
            aravisWarning(key, QStringLiteral("%1: \"%2\" must be %3; using its default")
                                   .arg(named, name, QLatin1String(wanted)));
        };
        if (name == QLatin1String("device")) {
            if (value.is_string())
                device = qs(value.get<std::string>()).trimmed();
            else
                problem = QStringLiteral("%1: \"device\" must be a string").arg(named);
        } else if (name == QLatin1String("packet_size")) {
            if (wholeNumberIn(value, 576, 65500))
                packetSize = value.get<int>();
            else
                bad("a whole number from 576 to 65500");
        } else if (name == QLatin1String("buffers")) {
            if (wholeNumberIn(value, 2, 256))
                buffers = value.get<int>();
            else
                bad("a whole number from 2 to 256");
        } else if (name == QLatin1String("trigger")) {
            // A value that is no string gives an empty mode, which matches neither name and goes
            // on to the object test.
            const std::string mode = value.is_string() ? value.get<std::string>() : std::string();
            if (mode == "free") {
                trigger = Trigger();
            } else if (mode == "software") {
                trigger = Trigger();
                trigger.mode = Trigger::Mode::Software;
            } else if (value.is_object()) {
                // A trigger half understood would take images at the wrong
                // moments: the whole of it or nothing.
                const QString wrong = readHardwareTrigger(value, &trigger);
                if (!wrong.isEmpty())
                    aravisWarning(key, QStringLiteral("%1: \"trigger\": %2; using its default \"free\"")
                                           .arg(named, wrong));
            } else {
                bad("\"free\", \"software\" or a hardware trigger's object");
            }
        } else if (name == QLatin1String("frame_rate")) {
            // There is no upper limit here, since only the open device knows its own;
            // applyAcquisitionLocked in CAravisCamera checks it.
            if (value.is_number() && value.get<double>() > 0)
                frameRate = value.get<double>();
            else
                bad("a number above 0");
        } else if (name == QLatin1String("chunks")) {
            if (!value.is_array()) {
                bad("a list of chunk names");
                continue;
            }
            for (const Json& entry : value) {
                if (entry.is_string() && !entry.get<std::string>().empty())
                    chunks.push_back(entry.get<std::string>());
                else
                    aravisWarning(key, QStringLiteral("%1: \"chunks\" holds %2, not a chunk name; skipped")
                                           .arg(named, qs(entry.dump())));
            }
        } else if (name == QLatin1String("features")) {
            if (!value.is_object()) {
                bad("an object of GenICam feature names and values");
                continue;
            }
            // The JSON type alone picks the kind, as the feature's real type is known only once
            // the device is open. applyFeaturesLocked bridges the difference: 2.0 is stored as a
            // Float and can still reach an integer feature.
            for (const auto& entry : value.items()) {
                Feature f;
                f.name = entry.key();
                const Json& v = entry.value();
                if (v.is_boolean()) {
                    f.kind = Feature::Kind::Boolean;
                    f.boolean = v.get<bool>();
                } else if (v.is_number_integer()
                           && (!v.is_number_unsigned() || v.get<unsigned long long>() <= LLONG_MAX)) {
                    // 9223372036854775807 still lands here; 9223372036854775808 would not fit a
                    // long long and takes the next branch.
                    f.kind = Feature::Kind::Integer;
                    f.integer = v.get<long long>();
                } else if (v.is_number()) {
                    // beyond long long too: range-checked as a float
                    f.kind = Feature::Kind::Float;
                    f.number = v.get<double>();
                } else if (v.is_string()) {
                    f.kind = Feature::Kind::String;
                    f.string = v.get<std::string>();
                } else {
                    aravisWarning(key, QStringLiteral("%1: feature \"%2\" must be a number, a boolean or a string; "
                                                      "skipped")
                                           .arg(named, qs(f.name)));
                    continue;
                }
                // The order matters to the device: a selector feature has to be set before the
                // feature it selects.
                features.push_back(f);
            }
        } else {
            aravisWarning(key, QStringLiteral("%1: unknown key \"%2\" ignored").arg(named, name));
        }
    }
    // With 0 stored, openLocked makes no GigE Vision packet size call on a USB3 Vision device.
    if (packetSize > 0 && !AravisTransport::isGige()) {
        aravisWarning(key, QStringLiteral("%1: \"packet_size\" applies to GigE Vision only; ignored").arg(named));
        packetSize = 0;
    }
    return problem;
}
