/*
 * Drives one Aravis camera for the library: it opens the device, sends it the record's and the
 * camera_file's settings, runs captures through m_stream and reports a lost device. The library's
 * calls run their bodies inside guarded, and those that touch the open device hold m_controlMutex
 * while they use the helpers ending in Locked. Settings flow from the record through readRecord
 * into m_settings and from there to the device. Geometry changed during a capture waits in
 * m_geometryPending for a later start. The control-lost handler comes from Aravis's side without
 * that mutex, and speaks to the other calls through m_controlLost.
 */
#include "CAravisCamera.h"
#include "AravisTransport.h"

#include "PixelFormatInfo.h"
#include "ztCameraPlugin.h"

#include <QStringList>

#include <climits>
#include <cmath>
#include <utility>

namespace {

// Six significant digits are shown: 16 and 4096 give "16 to 4096", while a bound of 1000000 reads
// "1e+06".
QString rangeText(double low, double high)
{
    return QStringLiteral("%1 to %2").arg(low).arg(high);
}

// Whether v is a whole number from low to high, checked before any
// conversion: a double beyond gint64 has no integer value to convert to.
bool wholeIn(double v, gint64 low, gint64 high)
{
    // The upper test is strict because 2^63 is one more than the largest gint64, while -2^63 is
    // the smallest and fits. NaN fails the comparison with its floor, infinity fails against
    // Limit, and only then is the conversion made.
    constexpr double Limit = 9223372036854775808.0; // 2^63, exact as a double
    return v == std::floor(v) && v >= -Limit && v < Limit && gint64(v) >= low && gint64(v) <= high;
}

} // namespace

// Nothing reaches the device before IOpen. The record is kept by pointer and read again later, so
// it must outlive this object.
CAravisCamera::CAravisCamera(CameraRecord* rec, IPoolCallback* pool)
    : m_pool(pool)
    , m_additions(PoolAdditions::of(pool))
    , m_key(rec->key)
    , m_stream(pool, [this](const QString& text) { warn(text); })
{
    record = rec;
    m_settings.key = rec->key;
}

// Closes a camera that was left open. The work goes through guarded because an exception leaving a
// destructor would end the process.
CAravisCamera::~CAravisCamera()
{
    guarded("Camera_Delete", [this] {
        ztMutexLocker lock(m_controlMutex);
        closeLocked();
    });
}

// Bodies answer through captured variables that start out as failure, so one that returns early
// reports 0 or false without further code. Being noexcept, an exception that got past
// ztCameraGuarded would terminate the program instead of reaching the library.
template <typename F>
bool CAravisCamera::guarded(const char* call, F&& f) noexcept
{
    return ztCameraGuarded(call, [this](const QString& text) { warn(text); }, std::forward<F>(f));
}

// Returns a copy under a mutex of its own. Warnings are written both by calls that hold
// m_controlMutex and by the control-lost handler, which does not, so the key cannot be guarded by
// m_controlMutex.
QString CAravisCamera::key() const
{
    ztMutexLocker lock(m_keyMutex);
    return m_key;
}

void CAravisCamera::warn(const QString& text) const
{
    aravisWarning(key(), text);
}

// The key is refreshed even when the camera_file turns out unusable, so the warning that follows
// names the camera as the record does now. m_settings changes only on success.
bool CAravisCamera::readRecord(QString* problem)
{
    {
        // Released before the file is read, so a warning from another thread need not wait for the
        // disk.
        ztMutexLocker lock(m_keyMutex);
        m_key = record->key;
    }
    return AravisSettings::fromRecord(*record, &m_settings, problem);
}

// The common end of a device call: true without an error, else one warning with what was tried,
// the device's reason and, if offers is not empty, what it would take. The error is freed here, so
// its message is copied into the text first.
bool CAravisCamera::accepted(GError* error, const QString& what, const QString& offers) const
{
    if (!error)
        return true;
    QString text = QStringLiteral("%1 not accepted by the device: %2").arg(what, QString::fromUtf8(error->message));
    if (!offers.isEmpty())
        text += QStringLiteral("; it offers %1").arg(offers);
    g_error_free(error);
    warn(text);
    return false;
}

QStringList CAravisCamera::IListDevices()
{
    QStringList devices;
    guarded("IListDevices", [&devices] { devices = AravisTransport::listDevices(); });
    return devices;
}

// A camera that is already open and answering returns 1 at once, without reading the record again.
int CAravisCamera::IOpen()
{
    int opened = 0;
    guarded("IOpen", [&] {
        ztMutexLocker lock(m_controlMutex);
        // A device that stopped answering is opened afresh.
        if (m_camera && m_controlLost)
            closeLocked();
        if (m_camera || openLocked())
            opened = 1;
    });
    return opened;
}

// Reads the settings, opens the device and sends everything that needs no running capture. A
// refused packet size, geometry, exposure, gain or acquisition setting closes the camera again;
// features and chunks only cause warnings. With m_controlMutex held.
bool CAravisCamera::openLocked()
{
    // A camera_file that cannot be used leaves no device to open but the
    // first one found, which may be another station's camera.
    QString problem;
    if (!readRecord(&problem)) {
        warn(problem + QStringLiteral("; the camera is not opened"));
        return false;
    }
    const QString device = m_settings.device;
    const QString shown = device.isEmpty() ? QStringLiteral("(the first one found)") : device;
    QString why;
    ArvDevice* arvDevice = AravisTransport::openDevice(device, &why);
    if (!arvDevice) {
        warn(QStringLiteral("cannot open %1 device %2: %3")
                 .arg(QLatin1String(AravisTransport::transportName()), shown, why));
        return false;
    }
    // Starts as null because GLib's calls set an error only on failure and expect none to be there
    // already.
    GError* error = nullptr;
    m_camera = arv_camera_new_with_device(arvDevice, &error);
    g_object_unref(arvDevice); // the camera holds its own reference
    if (!m_camera) {
        warn(QStringLiteral("cannot open %1 device %2: %3")
                 .arg(QLatin1String(AravisTransport::transportName()), shown,
                      error ? QString::fromUtf8(error->message) : QStringLiteral("no GenICam description")));
        if (error)
            g_error_free(error);
        return false;
    }
    // Cleared before the handler is connected; done afterwards, it could wipe out a loss reported
    // in between.
    m_controlLost = false;
    // Values beyond a feature's bounds fail with the bounds in the message,
    // instead of being written and clamped by the device.
    arv_camera_set_range_check_policy(m_camera, ARV_RANGE_CHECK_POLICY_ENABLE);
    // The handler receives a bare pointer to this object, so closeLocked has to disconnect it
    // before the camera goes.
    m_lostHandler = g_signal_connect(arv_camera_get_device(m_camera), "control-lost",
                                     G_CALLBACK(&CAravisCamera::onControlLost), this);

    bool ok = true;
    if (m_settings.packetSize > 0) {
        // Without this, Aravis could negotiate a packet size of its own when the stream is created
        // and replace the one from the file.
        arv_camera_gv_set_packet_size_adjustment(m_camera, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
        arv_camera_gv_set_packet_size(m_camera, m_settings.packetSize, &error);
        ok = accepted(error, QStringLiteral("packet_size %1 (GevSCPSPacketSize)").arg(m_settings.packetSize), QString());
    }
    // The first refusal skips the rest, so the log shows one cause and not a row of consequences.
    ok = ok && applyGeometryLocked() && applyRecordLevelsLocked() && applyAcquisitionLocked();
    if (!ok) {
        closeLocked();
        return false;
    }
    // Sent after the record's values and the trigger, so an entry under "features" has the last
    // word over them.
    applyFeaturesLocked();
    applyChunksLocked();
    m_geometryPending = false;
    return true;
}

// Asks the device instead of m_settings, because "features" can set TriggerMode and TriggerSource
// as well. A source that is none of the kinds below leaves the result at its initial trigger
// value.
CameraFrameInfo CAravisCamera::triggerLocked() const
{
    CameraFrameInfo trigger;
    ArvDevice* device = arv_camera_get_device(m_camera);
    GError* error = nullptr;
    const QString mode = QString::fromUtf8(arv_device_get_string_feature_value(device, "TriggerMode", &error));
    QString source;
    // The source is read only with the trigger on, as a device may name one while it runs free.
    if (!error && mode == QLatin1String("On"))
        source = QString::fromUtf8(arv_device_get_string_feature_value(device, "TriggerSource", &error));
    if (error) {
        // a device without triggers runs free
        g_error_free(error);
        trigger.trigger = CameraFrameInfo::FreeRun;
    } else if (mode != QLatin1String("On")) {
        trigger.trigger = CameraFrameInfo::FreeRun;
    } else if (source == QLatin1String("Software")) {
        trigger.trigger = CameraFrameInfo::SoftwareTrigger;
    } else if (source.startsWith(QLatin1String("Line"))) {
        trigger.trigger = CameraFrameInfo::LineTrigger;
        bool isNumber = false;
        // Drops the four letters of "Line": "Line3" gives 3, while "LineA" is no number and gives
        // -1.
        const int line = source.mid(4).toInt(&isNumber);
        trigger.triggerLine = isNumber ? line : -1;
    } else if (source.startsWith(QLatin1String("Encoder"))) {
        trigger.trigger = CameraFrameInfo::EncoderTrigger;
    }
    return trigger;
}

// A chunk's name has to pass two tests, the plug-in's own list and then the entries of the
// device's ChunkSelector, and each failure is warned about by name. What stays in m_chunks goes to
// m_stream at the next start. A problem here does not fail the opening.
void CAravisCamera::applyChunksLocked()
{
    m_chunks.clear();
    if (m_settings.chunks.empty())
        return;
    QStringList wanted;
    std::vector<const CAravisStream::Chunk*> known;
    for (const std::string& name : m_settings.chunks) {
        const CAravisStream::Chunk* chunk = CAravisStream::chunkNamed(name);
        if (chunk) {
            known.push_back(chunk);
            wanted.append(QString::fromStdString(name));
        } else {
            warn(QStringLiteral("chunk \"%1\" skipped: not one the plug-in hands over (%2)")
                     .arg(QString::fromStdString(name), CAravisStream::chunkNames()));
        }
    }
    if (known.empty())
        return;
    GError* error = nullptr;
    // Asked before any selector is touched, so a device without chunk data gives one warning for
    // the whole list instead of one for each name.
    if (!arv_camera_are_chunks_available(m_camera, &error)) {
        if (error)
            g_error_free(error);
        warn(QStringLiteral("chunks %1 skipped: the device has no chunk data (no ChunkModeActive, ChunkSelector)")
                 .arg(wanted.join(QStringLiteral(", "))));
        return;
    }
    const QStringList offers = offeredEntriesLocked("ChunkSelector");
    for (const CAravisStream::Chunk* chunk : known) {
        const QString name = QLatin1String(chunk->name);
        if (!offers.contains(name)) {
            warn(QStringLiteral("chunk \"%1\" skipped: the device has no such chunk (it offers %2)")
                     .arg(name, offers.join(QStringLiteral(", "))));
            continue;
        }
        arv_camera_set_chunk_state(m_camera, chunk->name, TRUE, &error);
        if (accepted(error, QStringLiteral("chunk \"%1\" (ChunkSelector, ChunkEnable)").arg(name), QString()))
            m_chunks.push_back(chunk);
    }
    if (m_chunks.empty())
        return;
    arv_camera_set_chunk_mode(m_camera, TRUE, &error);
    if (!accepted(error, QStringLiteral("chunk mode (ChunkModeActive)"), QString()))
        m_chunks.clear();
}

// Sends format, width and height in that order and stops at the first refusal; what was sent
// before it stays on the device. A format of None and a size of 0 are not sent. It runs at
// opening, from ISetParam, and at a start when a change is pending.
bool CAravisCamera::applyGeometryLocked()
{
    GError* error = nullptr;
    if (m_settings.format != PixelFormat::None) {
        const char* name = AravisSettings::pixelFormatName(m_settings.format);
        // A code outside the plug-in's table is refused here, before the device is asked.
        if (!name) {
            warn(QStringLiteral("format %1 is not one the plug-in delivers (GRAY8, GRAY16, RGB24, BGR24)")
                     .arg(m_settings.format));
            return false;
        }
        arv_camera_set_pixel_format_from_string(m_camera, name, &error);
        const PixelFormatInfo* info = PixelFormatInfo::find(m_settings.format);
        const QString libraryName = info ? QString::fromLatin1(info->name) : QString::number(m_settings.format);
        // The offers are an argument, so they are read from the device even when the format was
        // accepted.
        if (!accepted(error, QStringLiteral("format %1 (PixelFormat %2)").arg(libraryName, QLatin1String(name)),
                      offeredEntriesLocked("PixelFormat").join(QStringLiteral(", "))))
            return false;
    }
    gint low = 0;
    gint high = 0;
    if (m_settings.width > 0) {
        // Aravis ignores negative offsets and a height of 0, so only the width is written. Setting
        // the two sizes apart lets the message name the refused one with its own range.
        arv_camera_set_region(m_camera, -1, -1, m_settings.width, 0, &error);
        // Passing null for the error keeps this read from touching the one the width call may have
        // left, which is still to be reported.
        arv_camera_get_width_bounds(m_camera, &low, &high, nullptr);
        if (!accepted(error, QStringLiteral("width %1 (Width)").arg(m_settings.width), rangeText(low, high)))
            return false;
    }
    if (m_settings.height > 0) {
        arv_camera_set_region(m_camera, -1, -1, 0, m_settings.height, &error);
        arv_camera_get_height_bounds(m_camera, &low, &high, nullptr);
        if (!accepted(error, QStringLiteral("height %1 (Height)").arg(m_settings.height), rangeText(low, high)))
            return false;
    }
    return true;
}

// A refused exposure ends this before the gain is tried. A negative gain is sent, while a negative
// exposure has already become 0 in fromRecord.
bool CAravisCamera::applyRecordLevelsLocked()
{
    // 0 in the record: the device's own value
    return (m_settings.exposure <= 0 || setExposureLocked(m_settings.exposure))
        && (m_settings.gain == 0 || setGainLocked(m_settings.gain));
}

bool CAravisCamera::setExposureLocked(int exposure)
{
    GError* error = nullptr;
    arv_camera_set_exposure_time(m_camera, exposure, &error);
    double low = 0;
    double high = 0;
    arv_camera_get_exposure_time_bounds(m_camera, &low, &high, nullptr);
    return accepted(error, QStringLiteral("exposure %1 µs (ExposureTime)").arg(exposure), rangeText(low, high));
}

// Sends 0 as well: only the record gives a gain of 0 the meaning "leave it", and an explicit
// ParamGain of 0 comes straight here.
bool CAravisCamera::setGainLocked(int gain)
{
    GError* error = nullptr;
    arv_camera_set_gain(m_camera, gain, &error);
    double low = 0;
    double high = 0;
    arv_camera_get_gain_bounds(m_camera, &low, &high, nullptr);
    return accepted(error, QStringLiteral("gain %1 (Gain)").arg(gain), rangeText(low, high));
}

// Sets frame rate, acquisition mode and trigger, in that order. A refusal returns false and so
// fails the opening, except for triggers that cannot be turned off.
bool CAravisCamera::applyAcquisitionLocked()
{
    GError* error = nullptr;
    // Some devices turn the frame start trigger off with the frame rate, so
    // the rate goes first.
    if (m_settings.frameRate > 0) {
        double low = 0;
        double high = 0;
        // If the bounds themselves cannot be read, that error skips the next two steps and is the
        // one reported. For a device of 1 to 60, a frame_rate of 100 gets the "out of bounds"
        // error made below, and the warning adds "it offers 1 to 60".
        arv_camera_get_frame_rate_bounds(m_camera, &low, &high, &error);
        // Aravis clamps a rate out of bounds instead of refusing it.
        if (!error && (m_settings.frameRate < low || m_settings.frameRate > high))
            error = g_error_new(ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_INVALID_PARAMETER, "out of bounds");
        if (!error)
            arv_camera_set_frame_rate(m_camera, m_settings.frameRate, &error);
        if (!accepted(error, QStringLiteral("frame_rate %1 (AcquisitionFrameRate)").arg(m_settings.frameRate),
                      rangeText(low, high)))
            return false;
    }
    // Continuous mode keeps images coming until AcquisitionStop; a single-frame mode left on the
    // device would end the capture after one.
    arv_camera_set_acquisition_mode(m_camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
    if (!accepted(error, QStringLiteral("continuous acquisition (AcquisitionMode)"), QString()))
        return false;
    if (m_settings.trigger.mode == AravisSettings::Trigger::Mode::Software) {
        arv_camera_set_trigger(m_camera, "Software", &error);
        return accepted(error, QStringLiteral("trigger \"software\" (TriggerMode, TriggerSource)"), QString());
    }
    if (m_settings.trigger.mode == AravisSettings::Trigger::Mode::Hardware)
        return applyHardwareTriggerLocked();
    arv_camera_clear_triggers(m_camera, &error);
    if (error) {
        // A device without triggers runs free anyway.
        warn(QStringLiteral("triggers could not be turned off: %1").arg(QString::fromUtf8(error->message)));
        g_error_free(error);
    }
    return true;
}

// Fits each JSON value to the type the device gives the feature and sends it in file order. A
// failure costs only that one feature, so the camera still opens.
void CAravisCamera::applyFeaturesLocked()
{
    ArvDevice* device = arv_camera_get_device(m_camera);
    for (const AravisSettings::Feature& f : m_settings.features) {
        const char* name = f.name.c_str();
        ArvGcNode* node = arv_device_get_feature(device, name);
        GError* error = nullptr;
        if (!node) {
            warn(QStringLiteral("feature \"%1\" = %2 skipped: the device has no such feature")
                     .arg(QString::fromStdString(f.name), f.text()));
            continue;
        }
        // A node that offers both interfaces counts as an integer, so whole values reach it
        // without passing through a double.
        const bool isFloat = ARV_IS_GC_FLOAT(node) && !ARV_IS_GC_INTEGER(node);
        switch (f.kind) {
        case AravisSettings::Feature::Kind::Boolean:
            // For a command, true means execute; false does nothing and gives no warning.
            if (ARV_IS_GC_COMMAND(node)) {
                if (f.boolean)
                    arv_camera_execute_command(m_camera, name, &error);
            } else {
                arv_camera_set_boolean(m_camera, name, f.boolean, &error);
            }
            break;
        case AravisSettings::Feature::Kind::Integer:
            // A file may write 30 for a float feature; it is sent as 30.0 so that the missing
            // decimal point does not matter.
            if (isFloat)
                arv_camera_set_float(m_camera, name, double(f.integer), &error);
            else
                arv_camera_set_integer(m_camera, name, f.integer, &error);
            break;
        case AravisSettings::Feature::Kind::Float:
            // A whole number written as a float, such as 4.0, can still go to an integer feature.
            // The bounds are read first because a value like 1e30 has no gint64 form and must be
            // refused before the conversion.
            if (!isFloat && f.number == std::floor(f.number)) {
                gint64 low = G_MININT64;
                gint64 high = G_MAXINT64;
                arv_camera_get_integer_bounds(m_camera, name, &low, &high, &error);
                if (!error && !wholeIn(f.number, low, high)) {
                    warn(QStringLiteral("feature \"%1\" = %2 skipped: out of its range %3 to %4")
                             .arg(QString::fromStdString(f.name), f.text())
                             .arg(low)
                             .arg(high));
                    // Leaves the switch and goes to the next feature; no error is pending at this
                    // point that would need freeing.
                    continue;
                }
                if (!error)
                    arv_camera_set_integer(m_camera, name, gint64(f.number), &error);
            } else {
                arv_camera_set_float(m_camera, name, f.number, &error);
            }
            break;
        case AravisSettings::Feature::Kind::String:
            arv_camera_set_string(m_camera, name, f.string.c_str(), &error);
            break;
        }
        if (error) {
            warn(QStringLiteral("feature \"%1\" = %2 skipped: %3")
                     .arg(QString::fromStdString(f.name), f.text(), QString::fromUtf8(error->message)));
            g_error_free(error);
        }
    }
}

void CAravisCamera::IClose()
{
    guarded("IClose", [this] {
        ztMutexLocker lock(m_controlMutex);
        closeLocked();
    });
}

// Does nothing harmful on a camera that is not open, so IClose, the destructor and a failed
// opening can share it. With m_controlMutex held.
void CAravisCamera::closeLocked()
{
    // The stream goes first, because it was made from m_camera and stopping still needs the
    // device.
    stopLocked();
    if (!m_camera)
        return;
    ArvDevice* device = arv_camera_get_device(m_camera);
    // Disconnected while the device is still held; after the last reference is dropped there may
    // be no object left to disconnect from.
    if (m_lostHandler)
        g_signal_handler_disconnect(device, m_lostHandler);
    m_lostHandler = 0;
    // The last reference ends the device's heartbeat thread, so no
    // control-lost handler runs once this has returned.
    g_object_unref(m_camera);
    m_camera = nullptr;
}

int CAravisCamera::IStartCapture()
{
    int started = 0;
    guarded("IStartCapture", [&] {
        ztMutexLocker lock(m_controlMutex);
        if (!m_camera) {
            warn(QStringLiteral("IStartCapture on a camera that is not open"));
            return;
        }
        if (m_controlLost) {
            warn(QStringLiteral("IStartCapture on a device that stopped answering; close and open it again"));
            return;
        }
        if (m_capturing) {
            started = 1;
            return;
        }
        // a capture stopped from inside its own push left its stream
        stopLocked();
        // If the device refuses, the flag stays set and the next start tries the change again.
        if (m_geometryPending && !applyGeometryLocked())
            return;
        m_geometryPending = false;

        GError* error = nullptr;
        // Read after the geometry is sent, since the payload depends on image size and pixel
        // format, and the stream's buffers must hold a whole image.
        const guint payload = arv_camera_get_payload(m_camera, &error);
        if (!accepted(error, QStringLiteral("reading the image size (PayloadSize)"), QString()))
            return;
        // Opened before the acquisition starts, so the first image finds buffers waiting. The
        // trigger is read anew here, so frames are labelled with what the device is set to at this
        // start.
        if (!m_stream.open(m_camera, record, payload, m_settings.buffers, triggerLocked(), m_chunks))
            return;
        arv_camera_start_acquisition(m_camera, &error);
        if (!accepted(error, QStringLiteral("starting the acquisition (AcquisitionStart)"), QString())) {
            // m_capturing is still false, so this closes the stream without sending
            // AcquisitionStop for an acquisition that never began.
            stopLocked();
            return;
        }
        m_capturing = true;
        started = 1;
    });
    return started;
}

void CAravisCamera::IStopCapture()
{
    if (m_stream.pushingHere()) {
        // Called from inside this camera's push: a stop that waited for the
        // push to end would wait for itself. The stream goes at the next
        // start or close.
        m_stream.halt();
        return;
    }
    guarded("IStopCapture", [this] {
        ztMutexLocker lock(m_controlMutex);
        stopLocked();
    });
}

// Works in three steps: halt the stream, stop the device, then close the stream. It may be called
// with nothing running, as closeLocked and IStartCapture do. With m_controlMutex held.
void CAravisCamera::stopLocked()
{
    m_stream.halt();
    // A device that lost control cannot answer the stop command, so it is not sent one.
    if (m_capturing && !m_controlLost) {
        GError* error = nullptr;
        arv_camera_stop_acquisition(m_camera, &error);
        // The result is dropped on purpose: a refused stop is logged, and the stream is closed all
        // the same.
        accepted(error, QStringLiteral("stopping the acquisition (AcquisitionStop)"), QString());
    }
    m_capturing = false;
    m_stream.close();
}

// Ignored without a warning unless a capture runs in software trigger mode. The mode tested is the
// one in m_settings, not the one read back from the device.
void CAravisCamera::ITrigger()
{
    guarded("ITrigger", [this] {
        ztMutexLocker lock(m_controlMutex);
        if (!m_capturing || m_settings.trigger.mode != AravisSettings::Trigger::Mode::Software || m_controlLost)
            return;
        GError* error = nullptr;
        arv_camera_software_trigger(m_camera, &error);
        accepted(error, QStringLiteral("software trigger (TriggerSoftware)"), QString());
    });
}

// Null means that the whole record has changed and is read again; otherwise p names one value,
// which goes to m_settings and not to the record. A later opening starts from the record again.
bool CAravisCamera::ISetParam(CameraParam* p)
{
    bool done = false;
    guarded("ISetParam", [&] {
        ztMutexLocker lock(m_controlMutex);
        if (!p) {
            QString problem;
            if (!readRecord(&problem)) {
                warn(problem + QStringLiteral("; the camera keeps its settings"));
                return;
            }
            // The settings are stored, and that is success enough: the next opening reads the
            // record and sends them.
            if (!m_camera || m_controlLost) {
                done = true;
                return;
            }
            // Geometry is locked on most devices while they stream.
            if (m_capturing)
                m_geometryPending = true;
            // During a capture only exposure and gain are sent now; the geometry follows at a
            // start.
            done = (m_capturing || applyGeometryLocked()) && applyRecordLevelsLocked();
            return;
        }
        if (!m_camera || m_controlLost)
            return;
        const int value = p->value;
        switch (p->code) {
        case CameraParam::ParamExposure:
            if (value > 0 && setExposureLocked(value)) {
                // Stored only after the device took it, so m_settings does not hold an exposure
                // that was refused.
                m_settings.exposure = value;
                done = true;
            }
            break;
        case CameraParam::ParamGain:
            if (setGainLocked(value)) {
                m_settings.gain = value;
                done = true;
            }
            break;
        case CameraParam::ParamWidth:
        case CameraParam::ParamHeight:
            if (value <= 0)
                return;
            (p->code == CameraParam::ParamWidth ? m_settings.width : m_settings.height) = value;
            if (m_capturing) {
                // True here means noted, not accepted: the device sees the size only when
                // IStartCapture applies it, and can still refuse it then.
                m_geometryPending = true;
                done = true;
            } else {
                done = applyGeometryLocked();
            }
            break;
        default:
            break;
        }
    });
    return done;
}

// Reads the value from the device, not from m_settings, and writes p->value only on success.
bool CAravisCamera::IGetParam(CameraParam* p)
{
    bool done = false;
    guarded("IGetParam", [&] {
        ztMutexLocker lock(m_controlMutex);
        if (!p || !m_camera || m_controlLost)
            return;
        GError* error = nullptr;
        double value = 0;
        switch (p->code) {
        case CameraParam::ParamExposure:
            // The device's value is a double and p->value an int, so it is rounded to the nearest:
            // an exposure of 99.6 is returned as 100.
            value = std::round(arv_camera_get_exposure_time(m_camera, &error));
            break;
        case CameraParam::ParamGain:
            value = std::round(arv_camera_get_gain(m_camera, &error));
            break;
        case CameraParam::ParamWidth:
        case CameraParam::ParamHeight: {
            gint width = 0;
            gint height = 0;
            arv_camera_get_region(m_camera, nullptr, nullptr, &width, &height, &error);
            value = p->code == CameraParam::ParamWidth ? width : height;
            break;
        }
        default:
            return;
        }
        // The code is shown in hexadecimal.
        const QString failed = QStringLiteral("reading parameter 0x%1 failed: ").arg(p->code, 0, 16);
        if (error) {
            warn(failed + QString::fromUtf8(error->message));
            g_error_free(error);
            return;
        }
        // Also turns away NaN and infinity, which rounding leaves as they are and which have no
        // int value.
        if (!wholeIn(value, INT_MIN, INT_MAX)) {
            warn(failed + QStringLiteral("the device's value %1 is out of the range %2 to %3")
                              .arg(value)
                              .arg(INT_MIN)
                              .arg(INT_MAX));
            return;
        }
        p->value = int(value);
        done = true;
    });
    return done;
}

// Takes no m_controlMutex, so a caller is not held up by a slow control call; the stream fills in
// its own numbers and the lost flag is added here.
AravisCameraCounters CAravisCamera::counters() const
{
    AravisCameraCounters c;
    m_stream.counters(&c);
    c.controlLost = m_controlLost;
    return c;
}

// Runs in Aravis's thread, not in a control call. It must not take m_controlMutex: closeLocked
// holds that while it waits for the heartbeat thread to end, and the two would wait for each
// other.
void CAravisCamera::onControlLost(ArvDevice*, void* camera)
{
    CAravisCamera* self = static_cast<CAravisCamera*>(camera);
    self->guarded("the control-lost handler", [self] {
        // The exchange lets only the first signal through, so one loss gives one warning and one
        // cameraLost call. openLocked clears the flag again.
        if (self->m_controlLost.exchange(true))
            return;
        // Whatever the library last recorded, Running or Opened, no longer
        // holds: the host reads the state from the record. Before the
        // warning, so that a host that reads the state on the warning sees it.
        __atomic_store_n(&self->record->state, int32_t(CameraState::Closed), __ATOMIC_RELAXED);
        const QString lost = QStringLiteral("the %1 device stopped answering (control lost)")
                                 .arg(QLatin1String(AravisTransport::transportName()));
        self->warn(lost + QStringLiteral("; no more images until it is closed and opened again"));
        // the library that can brings it back by itself
        if (self->m_additions && self->m_additions->has(&PoolAdditions::cameraLost))
            self->m_additions->cameraLost(self->m_pool, self, lost.toUtf8().constData());
    });
}
