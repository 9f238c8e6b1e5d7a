// CAravisCamera: the hardware trigger of a camera_file, sent to the device as
// GenICam's standard features (LineSelector and LineMode for the input lines
// it uses, EncoderSelector, EncoderSourceA/B and EncoderDivider for an
// encoder, then TriggerSelector, TriggerSource, TriggerActivation,
// TriggerDelay and TriggerMode).
#include "CAravisCamera.h"

#include <QStringList>

#include <algorithm>

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

QStringList CAravisCamera::offeredEntriesLocked(const char* enumeration) const
{
    guint n = 0;
    // The call allocates only the array; the strings in it stay the device's. That is why the
    // array alone is freed below, after each name has been copied into a QString. The query's
    // error is not asked for, so a failed query with a null result gives an empty list.
    const char** names = arv_camera_dup_available_enumerations_as_strings(m_camera, enumeration, &n, nullptr);
    QStringList offered;
    for (guint i = 0; names && i < n; ++i)
        offered.append(QString::fromUtf8(names[i]));
    g_free(names);
    return offered;
}

bool CAravisCamera::hasFeatureLocked(const char* feature) const
{
    // Looks the name up in the device's GenICam description. A feature that is described but
    // locked at the moment still counts as present, and a write to it is then refused with its own
    // error.
    return arv_device_get_feature(arv_camera_get_device(m_camera), feature) != nullptr;
}

bool CAravisCamera::lackedLocked(const char* feature, const QString& what, Lacking lacking) const
{
    if (hasFeatureLocked(feature))
        return false;
    // A device without the feature has one fixed behaviour: for the
    // trigger's own selector, source and mode that is no trigger at all.
    if (lacking == Lacking::Fails)
        warn(QStringLiteral("%1 not accepted by the device: it has no such feature").arg(what));
    else
        warn(QStringLiteral("%1 skipped: the device has no such feature").arg(what));
    return true;
}

bool CAravisCamera::setEntryLocked(const char* feature, const std::string& entry, const QString& setting,
                                   Lacking lacking)
{
    // An empty entry means the setting was not given. It returns before the feature check, so an
    // unset setting never warns about a feature the device lacks.
    if (entry.empty())
        return true;
    const QString what = QStringLiteral("%1 \"%2\" (%3)").arg(setting, qs(entry), QLatin1String(feature));
    if (lackedLocked(feature, what, lacking))
        return lacking == Lacking::Skipped;
    GError* error = nullptr;
    arv_camera_set_string(m_camera, feature, entry.c_str(), &error);
    // accepted() frees the error, so it must not be used after this.
    return accepted(error, what, offeredEntriesLocked(feature).join(QStringLiteral(", ")));
}

bool CAravisCamera::setNumberLocked(const char* feature, double value, const QString& what)
{
    ArvGcNode* node = arv_device_get_feature(arv_camera_get_device(m_camera), feature);
    GError* error = nullptr;
    QString offers;
    // A missing node fails both type checks and takes the integer branch, where the write reports
    // the error.
    if (ARV_IS_GC_FLOAT(node) && !ARV_IS_GC_INTEGER(node)) {
        arv_camera_set_float(m_camera, feature, value, &error);
        double low = 0;
        double high = 0;
        arv_camera_get_float_bounds(m_camera, feature, &low, &high, nullptr);
        offers = QStringLiteral("%1 to %2").arg(low).arg(high);
    } else {
        // The cast drops any fraction, so 2.9 would be sent as 2.
        arv_camera_set_integer(m_camera, feature, gint64(value), &error);
        gint64 low = 0;
        gint64 high = 0;
        arv_camera_get_integer_bounds(m_camera, feature, &low, &high, nullptr);
        offers = QStringLiteral("%1 to %2").arg(low).arg(high);
    }
    return accepted(error, what, offers);
}

bool CAravisCamera::setInputLineLocked(const std::string& line)
{
    // The selector goes first because LineMode then reads and writes the mode of the selected
    // line.
    if (!setEntryLocked("LineSelector", line, QStringLiteral("input line"), Lacking::Skipped))
        return false;
    if (!hasFeatureLocked("LineSelector") || !hasFeatureLocked("LineMode"))
        return true;
    GError* error = nullptr;
    const char* mode = arv_camera_get_string(m_camera, "LineMode", &error);
    // A line already set to Input is not written, so a device whose line mode is fixed to Input
    // passes.
    if (!error && mode && qstrcmp(mode, "Input") == 0)
        return true;
    // A failed read does not decide the result. Its error is freed and the write below is tried
    // instead.
    if (error)
        g_error_free(error);
    return setEntryLocked("LineMode", "Input", QStringLiteral("input line \"%1\" mode").arg(qs(line)),
                          Lacking::Skipped);
}

// Stops at the first refused setting and returns false; what was sent before it stays on the
// device.
bool CAravisCamera::applyHardwareTriggerLocked()
{
    const AravisSettings::Trigger& t = m_settings.trigger;
    GError* error = nullptr;
    // Every other trigger (AcquisitionStart, ...) off, so that only this one
    // waits for its source.
    arv_camera_clear_triggers(m_camera, &error);
    if (error)
        g_error_free(error);

    std::vector<std::string> lines;
    for (const std::string& line : {t.source, t.sourceA, t.sourceB}) {
        // Takes names that begin with "Line", each once. Source "Line1" with sourceA "Line1" and
        // sourceB "Line2" gives Line1 and Line2; an empty name or "Encoder0" is left out.
        if (line.rfind("Line", 0) == 0 && std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.push_back(line);
    }
    for (const std::string& line : lines) {
        if (!setInputLineLocked(line))
            return false;
    }

    if (t.encoder) {
        // With no EncoderSelector a device has one encoder, which the
        // features below still set.
        const QString divider = QStringLiteral("encoder divider %1 (EncoderDivider)").arg(t.divider);
        // EncoderSelector comes first, since the sources and divider belong to the selected
        // encoder. A divider of 0 is not sent and leaves the device's own value.
        if (!setEntryLocked("EncoderSelector", t.source, QStringLiteral("encoder"), Lacking::Skipped)
            || !setEntryLocked("EncoderSourceA", t.sourceA, QStringLiteral("encoder source_a"), Lacking::Skipped)
            || !setEntryLocked("EncoderSourceB", t.sourceB, QStringLiteral("encoder source_b"), Lacking::Skipped)
            || (t.divider > 0 && !lackedLocked("EncoderDivider", divider, Lacking::Skipped)
                && !setNumberLocked("EncoderDivider", double(t.divider), divider)))
            return false;
    }
    // TriggerSelector must precede the rest, which apply to the trigger it selects.
    if (!setEntryLocked("TriggerSelector", t.selector, QStringLiteral("trigger selector"), Lacking::Fails)
        || !setEntryLocked("TriggerSource", t.source, QStringLiteral("trigger source"), Lacking::Fails)
        || !setEntryLocked("TriggerActivation", t.activation, QStringLiteral("trigger activation"), Lacking::Skipped))
        return false;
    // Zero is a real delay and is sent; only a negative value leaves the device's delay alone.
    if (t.delayUs >= 0) {
        // Older devices name it after its unit.
        const char* feature = hasFeatureLocked("TriggerDelay") || !hasFeatureLocked("TriggerDelayAbs")
            ? "TriggerDelay"
            : "TriggerDelayAbs";
        const QString delay = QStringLiteral("trigger delay_us %1 (%2)").arg(t.delayUs).arg(QLatin1String(feature));
        if (!lackedLocked(feature, delay, Lacking::Skipped) && !setNumberLocked(feature, t.delayUs, delay))
            return false;
    }
    // Switched on last, so the trigger is armed only once its source, activation and delay have
    // been dealt with.
    return setEntryLocked("TriggerMode", "On", QStringLiteral("trigger mode"), Lacking::Fails);
}
