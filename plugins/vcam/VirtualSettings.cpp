/*
 * Builds one checked VirtualSettings value from a camera record and the JSON file it may name, and
 * derives from it the brightness, the pixel size and the split of an image into bands. A field
 * starts at its default and is overwritten when the input passes its range check, so a bad value
 * costs a warning and not the camera. The record is read first, then the file, which may override
 * the record's loop. The checks that need both come last: bands against the record's height, then
 * the encoder's rate against the lines of a frame.
 */
#include "VirtualSettings.h"

#include "VirtualTrigger.h"

#include "JsonFile.h"
#include "PixelFormatInfo.h"
#include "ztJsonReader.h"
#include "ztLogCategories.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// Everything the plug-in logs goes through vcamWarning and its settings reader.
Q_LOGGING_CATEGORY(lcVirtualCamera, ztLogCategories::VirtualCamera)

// Configurations written on Windows spell paths with backslashes.
QString unixPath(const QString& path)
{
    return QString(path.trimmed()).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Both ends are included; a caller whose range excludes 0 adds its own test for that.
bool numberIn(const QJsonValue& value, double low, double high, bool integral)
{
    if (!value.isDouble())
        return false;
    const double v = value.toDouble();
    return v >= low && v <= high && (!integral || v == std::floor(v));
}

} // namespace

void vcamWarning(const QString& key, const QString& text)
{
    // The text goes through "%s", so a percent sign in a path or key is printed and not taken for
    // a format. The two-argument arg() fills both places at once, which keeps a "%2" inside the
    // key as it is.
    qCWarning(lcVirtualCamera, "%s",
              qPrintable(ztLogOrigin("vxCam_100").after(QStringLiteral("%1: %2").arg(key, text))));
}

double VirtualSettings::brightness(int exposure, int gain)
{
    // Exposure 20000 with gain 6 gives 2 × 10^0.3, about 3.99; exposure 100 with gain 0 gives
    // 0.01, which the clamp raises to 0.0625. The cast and the 20.0 keep both divisions out of
    // integer arithmetic, where gain 6 would count as 0.
    const double exposureFactor = exposure > 0 ? double(exposure) / ReferenceExposureUs : 1.0;
    return std::clamp(exposureFactor * std::pow(10.0, gain / 20.0), 1.0 / 16, 16.0);
}

uint8_t VirtualSettings::scaled8(int level, double brightness)
{
    // Limited before the cast, since converting a double too large for the type is undefined: 232
    // at brightness 2 is 464 and becomes 255. There is no lower limit here, so level must not be
    // negative.
    return uint8_t(std::min(255.0, std::round(level * brightness)));
}

uint16_t VirtualSettings::scaled16(int level, double brightness)
{
    // The level is not widened here: 128 at brightness 1 stays 128, so a caller that wants the
    // full 16-bit range passes a level already on that scale.
    return uint16_t(std::min(65535.0, std::round(level * brightness)));
}

int VirtualSettings::bitsPerPixel(int format)
{
    // the pattern and the folder playback make every format but RGB48
    if (format == PixelFormat::RGB48)
        return 0;
    return PixelFormatInfo::bitsPerPixelOf(format);
}

VirtualSettings VirtualSettings::fromRecord(const CameraRecord& record)
{
    VirtualSettings s;
    // Set before any check, because each warning below names the camera by it.
    s.key = record.key;
    if (sizeIsValid(record.width))
        s.width = record.width;
    else
        vcamWarning(s.key, QStringLiteral("width %1 is not from 1 to %2; using %3")
                               .arg(record.width).arg(MaxSize).arg(s.width));
    if (sizeIsValid(record.height))
        s.height = record.height;
    else
        vcamWarning(s.key, QStringLiteral("height %1 is not from 1 to %2; using %3")
                               .arg(record.height).arg(MaxSize).arg(s.height));
    if (bitsPerPixel(record.format) > 0)
        s.format = record.format;
    else
        vcamWarning(s.key, QStringLiteral("format %1 is not one the camera makes; using GRAY8").arg(record.format));
    // 0 passes, as brightness() reads it as the reference exposure. The gain needs no check:
    // brightness() clamps the product whatever its value.
    if (record.exposure >= 0)
        s.exposure = record.exposure;
    else
        vcamWarning(s.key, QStringLiteral("exposure %1 is below 0; using the reference").arg(record.exposure));
    s.gain = record.gain;

    // ".\" is what the configuration holds for a camera without a folder.
    const QString folder = unixPath(record.folder);
    // unixPath() has already turned ".\" into "./", so these two spellings cover the default; the
    // folder then stays empty.
    if (folder != QLatin1String(".") && folder != QLatin1String("./"))
        s.folder = folder;
    s.loop = record.loop != 0;

    if (!record.camera_file.trimmed().isEmpty())
        s.readCameraFile(unixPath(record.camera_file));
    // Without a height of the record's own the library makes an image of every frame.
    if (!sizeIsValid(record.height) && s.bandLines > 0) {
        // The test looks at the record's height, because s.height already holds a valid default by
        // now and would hide the problem.
        vcamWarning(s.key, QStringLiteral("band_lines needs a valid height; one frame per image"));
        s.bandLines = 0;
    }
    // Must follow the reset of bandLines, which changes the lines per trigger and with them the
    // rate: at the default speed and resolution, 64 lines give 15.6 triggers a second, 480 lines
    // about 2.1.
    s.checkTriggerRate(unixPath(record.camera_file));
    return s;
}

bool VirtualSettings::readHardwareTrigger(const QJsonObject& object, ztJsonReader& reader)
{
    const bool eye = object.value(QLatin1String("photo_eye")).isObject();
    const bool encoder = object.value(QLatin1String("encoder")).isObject();
    // With one member, eye equals encoder just when it is neither of the two or its value is no
    // object.
    if (object.size() != 1 || eye == encoder)
        return false;
    const QString kind = eye ? QStringLiteral("photo_eye") : QStringLiteral("encoder");
    const QJsonObject members = object.value(kind).toObject();
    HardwareTrigger h;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        const QString name = it.key();
        const QJsonValue value = it.value();
        // A member out of range keeps its default, with a warning.
        auto number = [&](double* target, double low, double high, bool integral, bool aboveLow,
                          const char* wanted) {
            // aboveLow excludes the lower end itself. For the rate this matters twice: half the
            // period below and the period in VirtualTrigger both divide by it.
            if (numberIn(value, low, high, integral) && (!aboveLow || value.toDouble() > low))
                *target = value.toDouble();
            else
                reader.warn(QStringLiteral("\"trigger\": \"%1\": \"%2\" must be %3, found %4; using its default")
                                .arg(kind, name, QLatin1String(wanted), describeJsonValue(value)));
        };
        double whole = 0;
        if (name == QLatin1String("seed")) {
            // number() writes doubles, so integer members pass through whole; it starts at the
            // current value, which a refused input therefore leaves in place.
            whole = h.seed;
            number(&whole, 0, 4294967295.0, true, false, "a whole number from 0 to 4294967295");
            h.seed = uint32_t(whole);
        } else if (name == QLatin1String("miss")) {
            number(&h.miss, 0, 1, false, false, "a fraction from 0 to 1");
        } else if (name == QLatin1String("drop")) {
            number(&h.drop, 0, 1, false, false, "a fraction from 0 to 1");
        } else if (eye && name == QLatin1String("rate")) {
            number(&h.rate, 0, MaxTriggerRate, false, true, "a number of parts a second above 0 and up to 10000");
        } else if (eye && name == QLatin1String("jitter_ms")) {
            number(&h.jitterMs, 0, 1e6, false, false, "a number of 0 or more");
        } else if (!eye && name == QLatin1String("speed_mm_s")) {
            number(&h.speedMmS, 0, 1e6, false, true, "a number above 0 and up to 1000000");
        } else if (!eye && name == QLatin1String("pulses_per_mm")) {
            number(&h.pulsesPerMm, 0, 1e6, false, true, "a number above 0 and up to 1000000");
        } else if (!eye && name == QLatin1String("divider")) {
            whole = h.divider;
            number(&whole, 1, 1e6, true, false, "a whole number from 1 to 1000000");
            h.divider = int(whole);
        } else {
            reader.warn(QStringLiteral("\"trigger\": \"%1\": unknown key \"%2\" ignored").arg(kind, name));
        }
    }
    // later than half a period, a part would pass its successor
    const double halfPeriodMs = 500.0 / h.rate;
    // Checked after the loop because the object yields its keys in sorted order, "jitter_ms"
    // before "rate"; inside the loop the default rate would be used. At rate 100 the period is 10
    // ms, so up to 5 ms is accepted.
    if (eye && h.jitterMs > halfPeriodMs) {
        reader.warn(QStringLiteral("\"trigger\": \"photo_eye\": \"jitter_ms\" %1 is more than half the period "
                                   "(%2 ms); using 0")
                        .arg(h.jitterMs).arg(halfPeriodMs));
        h.jitterMs = 0;
    }
    // Stored only here, so the early return above leaves both the old settings and the old trigger
    // kind untouched.
    hardware = h;
    trigger = eye ? Trigger::PhotoEye : Trigger::Encoder;
    return true;
}

void VirtualSettings::readLoss(const QJsonObject& object, ztJsonReader& reader)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString name = it.key();
        int* target = name == QLatin1String("after_frames") ? &loss.afterFrames
            : name == QLatin1String("down_ms")              ? &loss.downMs
            : name == QLatin1String("times")                ? &loss.times
                                                            : nullptr;
        // A null target marks an unknown name and has to be ruled out before the assignment below
        // writes through it.
        if (!target)
            reader.warn(QStringLiteral("\"loss\": unknown key \"%1\" ignored").arg(name));
        else if (numberIn(it.value(), 0, 2147483647.0, true))
            *target = it.value().toInt();
        else
            reader.warn(QStringLiteral("\"loss\": \"%1\" must be a whole number of 0 or more, found %2; using its "
                                       "default")
                            .arg(name, describeJsonValue(it.value())));
    }
}

bool VirtualSettings::readTiming(const QJsonValue& value)
{
    // toString() is empty for a number, so numbers fall through to the range test. On false,
    // replay is unchanged.
    if (value.toString() == QLatin1String("original")) {
        replay.timing = Replay::Timing::Original;
    } else if (value.toString() == QLatin1String("fast")) {
        replay.timing = Replay::Timing::Fast;
    } else if (numberIn(value, 0, MaxReplayRate, false) && value.toDouble() > 0) {
        replay.timing = Replay::Timing::Rate;
        replay.rate = value.toDouble();
    } else {
        return false;
    }
    return true;
}

void VirtualSettings::checkTriggerRate(const QString& path)
{
    if (trigger != Trigger::Encoder)
        return;
    // VirtualTrigger takes its period from the same function, so this check and the schedule
    // agree. 1000 mm/s × 100 pulses over 4 lines is 25000 a second and falls back; over 64 lines
    // it is 1562.5 and passes. A photo-eye's rate was already bounded when it was read.
    const double rate = VirtualTrigger::rateOf(hardware, true, bandLinesOrHeight());
    if (rate <= MaxTriggerRate)
        return;
    vcamWarning(key, QStringLiteral("camera_file \"%1\": \"trigger\": the encoder would take %2 frames a second "
                                    "(speed_mm_s × pulses_per_mm / (divider × %3 lines)), more than %4; running free")
                         .arg(path).arg(rate).arg(bandLinesOrHeight()).arg(MaxTriggerRate));
    trigger = Trigger::Free;
}

void VirtualSettings::readCameraFile(const QString& path)
{
    const JsonFileContent content = readJsonFile(path);
    if (!content.isRead()) {
        const QString problem = content.exists ? content.problem : QStringLiteral("cannot be read (no such file)");
        vcamWarning(key, QStringLiteral("camera_file \"%1\" %2; using the defaults").arg(path, problem));
        // What the record set stays in force; only the fields the file could have given keep their
        // defaults.
        return;
    }

    // a file of many bad keys warns about the first few only
    ztJsonReader reader(lcVirtualCamera, QStringLiteral("%1: camera_file \"%2\": ").arg(key, path),
                        QStringLiteral("vxCam_100"));
    const QJsonObject& root = content.object;
    // No branch depends on another key having been read, so the order of keys is irrelevant;
    // checks across keys wait for fromRecord().
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        const QString name = it.key();
        const QJsonValue value = it.value();
        // Changes no field: a refused "loop", for one, keeps the record's value.
        auto bad = [&](const char* wanted) {
            reader.warn(QStringLiteral("\"%1\" must be %2, found %3; using its default")
                            .arg(name, QLatin1String(wanted), describeJsonValue(value)));
        };
        if (name == QLatin1String("fps")) {
            if (numberIn(value, 0, 1000, false) && value.toDouble() > 0)
                fps = value.toDouble();
            else
                bad("a number above 0 and up to 1000");
        } else if (name == QLatin1String("band_lines")) {
            // The bound may exceed the height, since bandLinesOrHeight() treats such a band as the
            // whole image.
            if (numberIn(value, 0, 1 << 20, true))
                bandLines = value.toInt();
            else
                bad("a whole number of 0 or more");
        } else if (name == QLatin1String("trigger")) {
            if (value.toString() == QLatin1String("free"))
                trigger = Trigger::Free;
            else if (value.toString() == QLatin1String("software"))
                trigger = Trigger::Software;
            else if (!value.isObject() || !readHardwareTrigger(value.toObject(), reader))
                bad("\"free\", \"software\", {\"photo_eye\": {...}} or {\"encoder\": {...}}");
        } else if (name == QLatin1String("defect_rate")) {
            if (numberIn(value, 0, 100, false))
                defectRate = value.toDouble();
            else
                bad("a number from 0 to 100");
        } else if (name == QLatin1String("frame_limit")) {
            if (numberIn(value, 0, 2147483647.0, true))
                frameLimit = value.toInt();
            else
                bad("a whole number of 0 or more");
        } else if (name == QLatin1String("seed")) {
            if (numberIn(value, 0, 4294967295.0, true))
                seed = uint32_t(value.toDouble());
            else
                bad("a whole number from 0 to 4294967295");
        } else if (name == QLatin1String("recording")) {
            // A blank path is refused because an empty replay.folder means that there is no
            // recording.
            if (value.isString() && !value.toString().trimmed().isEmpty())
                replay.folder = unixPath(value.toString());
            else
                bad("the path of a recording folder");
        } else if (name == QLatin1String("camera")) {
            if (value.isString() && !value.toString().isEmpty())
                replay.camera = value.toString();
            else
                bad("the name of a camera of the recording");
        } else if (name == QLatin1String("timing")) {
            if (!readTiming(value))
                bad("\"original\", \"fast\" or a number of images a second above 0 and up to 100000");
        } else if (name == QLatin1String("loop")) {
            if (value.isBool())
                loop = value.toBool();
            else if (value.isDouble())
                loop = value.toDouble() != 0;
            else
                bad("true, false or a number");
        } else if (name == QLatin1String("loss")) {
            if (value.isObject())
                readLoss(value.toObject(), reader);
            else
                bad("an object of \"after_frames\", \"down_ms\" and \"times\"");
        } else {
            reader.warn(QStringLiteral("unknown key \"%1\" ignored").arg(name));
        }
    }
}

int VirtualSettings::bandLinesOrHeight() const
{
    // Is at least 1 for any valid height, which bands() relies on when it divides.
    return bandLines > 0 && bandLines < height ? bandLines : height;
}

int VirtualSettings::bands() const
{
    const int lines = bandLinesOrHeight();
    // Rounds up so that a remainder gets a band of its own: height 500 with 64 lines gives 563 /
    // 64 = 8 bands, seven full ones and one of 52 lines.
    return (height + lines - 1) / lines;
}

int VirtualSettings::bandLineCount(int band) const
{
    return std::min(bandLinesOrHeight(), height - bandFirstLine(band));
}
