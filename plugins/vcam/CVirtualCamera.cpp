/*
 * Simulates a camera: IStartCapture copies the settings into m_run and starts one frame thread,
 * which draws, loads or replays images and pushes them band by band into the host's pool until a
 * limit, a stop or a simulated loss ends it. m_controlMutex puts open, close, start and stop in
 * sequence and is taken before the other mutexes. m_settingsMutex guards the wanted settings,
 * m_wakeMutex the stop flag and software triggers, m_returnedMutex the image blocks given back.
 * The frame thread uses m_run, m_frame and the pixels without a lock, so they change only while no
 * frame thread runs or by that thread itself.
 */
#include "CVirtualCamera.h"

#include "ztCameraPlugin.h"

#include <algorithm>
#include <climits>
#include <exception>

CVirtualCamera::CVirtualCamera(CameraRecord* rec, IPoolCallback* pool)
    : m_pool(pool)
    , m_additions(PoolAdditions::of(pool))
{
    record = rec;
    // Just the key for now, so that warnings can name the camera; the other settings are read by
    // IOpen.
    m_settings.key = rec->key;
}

CVirtualCamera::~CVirtualCamera()
{
    guarded("Camera_Delete", [this] {
        ztMutexLocker lock(m_controlMutex);
        stopLocked();
    });
}

// Runs the body of a call through ztCameraGuarded, with warnings going out under the camera's key.
// As it is noexcept, an exception that got past here would end the process. The int and bool calls
// set their result as the body's last step, so a body that leaves early reports 0 or false.
template <typename F>
bool CVirtualCamera::guarded(const char* call, F&& f) noexcept
{
    return ztCameraGuarded(call, [this](const QString& text) { vcamWarning(key(), text); }, std::forward<F>(f));
}

QString CVirtualCamera::key() const
{
    // Locks m_settingsMutex itself, so callers come here without it; holding m_controlMutex is
    // fine.
    ztMutexLocker lock(m_settingsMutex);
    return m_settings.key;
}

void CVirtualCamera::readRecord()
{
    const VirtualSettings settings = VirtualSettings::fromRecord(*record);
    ztMutexLocker lock(m_settingsMutex);
    m_settings = settings;
    // Copies for the frame thread, which reads them for each image and push without
    // m_settingsMutex, so that a change takes effect during a run.
    m_exposure = settings.exposure;
    m_gain = settings.gain;
}

QStringList CVirtualCamera::IListDevices()
{
    QStringList devices;
    guarded("IListDevices", [&devices] {
        for (int i = 0; i < 4; ++i)
            devices.append(QStringLiteral("virtual-%1").arg(i));
    });
    return devices;
}

int CVirtualCamera::IOpen()
{
    int opened = 0;
    guarded("IOpen", [&] {
        ztMutexLocker lock(m_controlMutex);
        // Opening an open camera succeeds without reading the record again. During a simulated
        // loss the open fails and the next attempt tries anew.
        if (!m_open) {
            if (!answers("IOpen"))
                return;
            readRecord();
            m_open = true;
        }
        opened = 1;
    });
    return opened;
}

void CVirtualCamera::IClose()
{
    guarded("IClose", [this] {
        ztMutexLocker lock(m_controlMutex);
        stopLocked();
        m_open = false;
    });
}

int CVirtualCamera::IStartCapture()
{
    int started = 0;
    guarded("IStartCapture", [&] {
        ztMutexLocker lock(m_controlMutex);
        if (!m_open) {
            vcamWarning(key(), QStringLiteral("IStartCapture on a camera that is not open"));
            return;
        }
        if (!answers("IStartCapture"))
            return;
        if (!m_capturing) {
            // a run that ended by itself (frame limit, the folder's end) or
            // was stopped from inside one of its pushes
            joinLocked();
            // Only after the join: this rewrites what the old frame thread was using without a
            // lock. If the recording cannot be opened afterwards, no thread has been started and
            // the call returns 0.
            prepareRunLocked();
            if (!m_run.replay.folder.isEmpty() && !m_replay.plays(m_run) && !m_replay.open(m_run))
                return;
            {
                ztMutexLocker wakeLock(m_wakeMutex);
                // Cleared before the thread exists, since the flag left by the last stop would end
                // it at its first wait. Software triggers still uncounted from the last run are
                // dropped.
                m_stop = false;
                m_softwareTrigger = m_run.trigger == VirtualSettings::Trigger::Software;
                m_triggers = 0;
            }
            m_thread = std::thread(&CVirtualCamera::run, this);
            // Set after the thread is made, so that a failure to create one leaves the camera not
            // capturing.
            m_capturing = true;
        }
        started = 1;
    });
    return started;
}

void CVirtualCamera::IStopCapture()
{
    guarded("IStopCapture", [this] {
        ztMutexLocker lock(m_controlMutex);
        stopLocked();
    });
}

void CVirtualCamera::stopLocked()
{
    {
        ztMutexLocker lock(m_wakeMutex);
        // Changed under the mutex of the waits, so that the frame thread cannot test the flag,
        // miss the change and then sleep through the notification.
        m_stop = true;
    }
    m_wake.notify_all();
    // A host may stop the camera from inside a push; the thread then ends as
    // soon as that push returns, and the next start or close joins it.
    if (!m_thread.joinable() || m_thread.get_id() != std::this_thread::get_id())
        joinLocked();
    m_capturing = false;
}

// Needs m_controlMutex, and must not run on the frame thread, which would wait for itself.
void CVirtualCamera::joinLocked()
{
    if (m_thread.joinable())
        m_thread.join();
    // no push is under way: the blocks the camera holds go back
    if (m_lender)
        m_additions->closeImageMemory(m_lender);
    m_lender = nullptr;
    // Taken only now, because onReturned locks the same mutex and may be called while the lender
    // closes. The list is emptied after the close, so that no pointer to a closed lender's block
    // reaches the next run.
    ztMutexLocker lock(m_returnedMutex);
    m_returned.clear();
}

bool CVirtualCamera::answers(const char* what) const
{
    // Both sides are clock ticks since the clock's epoch, and a time in the past means that the
    // device answers. The milliseconds in the warning are cut off and raised by one: 1500.4 ms
    // left reads as 1501, and a wait under 1 ms does not read as 0.
    const int64_t left = m_downUntil - Clock::now().time_since_epoch().count();
    if (left <= 0)
        return true;
    vcamWarning(key(), QStringLiteral("%1: the device does not answer (simulated loss, back in %2 ms)")
                           .arg(QLatin1String(what))
                           .arg(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(left)).count() + 1));
    return false;
}

void CVirtualCamera::loseDevice()
{
    // Runs in the frame thread, which ends right after it. The count outlives the run, and deliver
    // compares it with loss.times to decide whether a later run loses the device again.
    ++m_losses;
    // the image it was sending is lost with it
    m_band = 0;
    // Kept for the next start, which works out from it how many frames a free-running device took
    // meanwhile.
    m_lostAt = Clock::now();
    m_lostSinceStart = true;
    m_downUntil = (m_lostAt + std::chrono::milliseconds(m_run.loss.downMs)).time_since_epoch().count();
    vcamWarning(m_run.key, QStringLiteral("simulated loss: the device stops answering for %1 ms").arg(m_run.loss.downMs));
    // as a camera whose device is gone tells the library: through the
    // library's addition where it has it, else in the record
    if (m_additions && m_additions->has(&PoolAdditions::cameraLost))
        m_additions->cameraLost(m_pool, this, "the virtual device stopped answering (simulated loss)");
    else
        __atomic_store_n(&record->state, int32_t(CameraState::Closed), __ATOMIC_RELAXED);
}

void CVirtualCamera::prepareRunLocked()
{
    VirtualSettings next;
    {
        ztMutexLocker lock(m_settingsMutex);
        next = m_settings;
    }
    // With the same layout the buffer and m_band stay, so an image cut off by a stop goes on at
    // its next band from the pixels already drawn. A new layout makes those pixels useless, and
    // the image starts again at band 0.
    if (m_pixels.empty() || next.width != m_run.width || next.height != m_run.height
        || next.format != m_run.format || next.bandLines != m_run.bandLines) {
        // a fresh vector, so that a failed allocation leaves the old one whole
        std::vector<uint8_t> pixels(size_t(next.rowBytes()) * size_t(next.height));
        m_pixels.swap(pixels);
        m_band = 0;
    }
    if (m_pattern.width() != next.width || m_pattern.seed() != next.seed)
        m_pattern.reset(next.width, next.seed);
    // The position outlives a run: stopped after its third image, the same folder goes on with the
    // fourth. Another folder starts from its beginning.
    if (next.folder != m_playedFolder) {
        m_playedFolder = next.folder;
        m_folderPosition = 0;
        m_folderEndTold = false;
    }
    m_folder.close();
    // A recording to replay takes precedence; the image folder then stays closed.
    if (!next.folder.isEmpty() && next.replay.folder.isEmpty())
        m_folder.open(next.key, next.folder);
    if (next.replay.folder.isEmpty())
        m_replay.close();
    m_run = next;

    // A free-running device went on taking frames while it was lost, which
    // nobody received: their ids are used up.
    if (m_lostSinceStart && m_run.trigger == VirtualSettings::Trigger::Free) {
        const double away = std::chrono::duration<double>(Clock::now() - m_lostAt).count();
        // Counted in frames, which are bands, and cut to whole ones: 2.5 s away at 25 frames per
        // second uses up 62 ids, so the next accepted frame shows a gap of 62.
        const auto passed = int64_t(away * m_run.fps);
        m_deviceFrameId += uint64_t(passed);
        m_framesWhileLost += passed;
    }
    m_lostSinceStart = false;

    m_frame = CameraFrame();
    m_frame.record = record;
    m_frame.width = m_run.width;
    m_frame.bitsPerPixel = VirtualSettings::bitsPerPixel(m_run.format);
    m_frame.format = m_run.format;
    m_info = CameraFrameInfo();
    // Names the fields that pushBand fills for each frame; the trigger modes below add theirs.
    m_info.present = CameraFrameInfo::DeviceTimestamp | CameraFrameInfo::FrameId | CameraFrameInfo::Trigger
        | CameraFrameInfo::ExposureTime | CameraFrameInfo::Gain;
    switch (m_run.trigger) {
    case VirtualSettings::Trigger::Software:
        m_info.trigger = CameraFrameInfo::SoftwareTrigger;
        m_info.present |= CameraFrameInfo::TriggerCount;
        break;
    case VirtualSettings::Trigger::PhotoEye:
        m_info.trigger = CameraFrameInfo::LineTrigger;
        m_info.triggerLine = 1;
        m_info.present |= CameraFrameInfo::TriggerCount;
        m_trigger = VirtualTrigger(m_run.hardware, false, m_run.bandLinesOrHeight(), m_run.key);
        break;
    case VirtualSettings::Trigger::Encoder:
        m_info.trigger = CameraFrameInfo::EncoderTrigger;
        m_info.present |= CameraFrameInfo::TriggerCount | CameraFrameInfo::EncoderValue;
        m_trigger = VirtualTrigger(m_run.hardware, true, m_run.bandLinesOrHeight(), m_run.key);
        break;
    case VirtualSettings::Trigger::Free:
        m_info.trigger = CameraFrameInfo::FreeRun;
        break;
    }
    // Once per run, after m_frame was reset: pushBand goes on changing m_info in place and does
    // not attach it again.
    CameraFrameInfo::attach(m_frame, &m_info);

    m_image = m_pixels.data();
    // the group's last entry: a library that has it has the whole group
    if (m_run.bands() == 1 && m_run.replay.folder.isEmpty() && m_additions
        && m_additions->has(&PoolAdditions::closeImageMemory))
        m_lender = m_additions->openImageMemory(m_pool, &CVirtualCamera::onReturned, this);
}

void CVirtualCamera::ITrigger()
{
    guarded("ITrigger", [this] {
        {
            ztMutexLocker lock(m_wakeMutex);
            // A trigger outside a run, or in a run that is not software triggered, is ignored
            // rather than saved for later.
            if (m_stop || !m_softwareTrigger)
                return;
            // Counted, not flagged: three triggers during one image lead to three further images.
            ++m_triggers;
        }
        m_wake.notify_all();
    });
}

bool CVirtualCamera::ISetParam(CameraParam* p)
{
    bool done = false;
    guarded("ISetParam", [&] {
        // Without a parameter the whole record is read again, whether the camera is open or not.
        // Exposure and gain from it act at once, the rest at the next start.
        if (!p) {
            readRecord();
            done = true;
            return;
        }
        if (!m_open)
            return;
        const int value = p->value;
        ztMutexLocker lock(m_settingsMutex);
        switch (p->code) {
        case CameraParam::ParamExposure:
            if (value < 0)
                return;
            m_settings.exposure = value;
            m_exposure = value;
            break;
        case CameraParam::ParamGain:
            m_settings.gain = value;
            m_gain = value;
            break;
        case CameraParam::ParamWidth:
        case CameraParam::ParamHeight:
            // Stored for the next start only, because the running thread's buffer and bands are
            // laid out for the size in m_run.
            if (!VirtualSettings::sizeIsValid(value))
                return;
            (p->code == CameraParam::ParamWidth ? m_settings.width : m_settings.height) = value;
            break;
        default:
            return;
        }
        done = true;
    });
    return done;
}

bool CVirtualCamera::IGetParam(CameraParam* p)
{
    bool done = false;
    guarded("IGetParam", [&] {
        if (!p || !m_open)
            return;
        ztMutexLocker lock(m_settingsMutex);
        // Answers from the wanted settings, so a width just set reads back before a run uses it.
        switch (p->code) {
        case CameraParam::ParamExposure: p->value = m_settings.exposure; break;
        case CameraParam::ParamGain: p->value = m_settings.gain; break;
        case CameraParam::ParamWidth: p->value = m_settings.width; break;
        case CameraParam::ParamHeight: p->value = m_settings.height; break;
        default: return;
        }
        done = true;
    });
    return done;
}

VirtualCameraCounters CVirtualCamera::counters() const
{
    // The counters are read one after another with no common lock, so during a run they may belong
    // to slightly different moments.
    VirtualCameraCounters c;
    c.framesAccepted = m_framesAccepted;
    c.framesRefused = m_framesRefused;
    c.framesLent = m_framesLent;
    c.images = m_images;
    c.nextImageNo = m_imageNo;
    c.nextFrameNo = m_frameNo;
    c.triggersMissed = m_triggersMissed;
    c.framesDropped = m_framesDropped;
    c.losses = m_losses;
    c.framesWhileLost = m_framesWhileLost;
    return c;
}

void CVirtualCamera::run() noexcept
{
    guarded("the frame thread", [this] {
        if (m_run.replay.folder.isEmpty())
            deliver();
        else
            deliverRecording();
    });
}

void CVirtualCamera::deliverRecording()
{
    // A refused frame goes again this soon: the queue takes one as soon as
    // a worker has taken an image, and "fast" is to keep up with that.
    constexpr auto RefusedRetry = std::chrono::microseconds(200);
    // Both functions let a stop break into the replay: this one is asked, and the sleep below
    // returns false as soon as the stop comes.
    const RecordingReplay::Stopping stopping = [this] {
        ztMutexLocker lock(m_wakeMutex);
        return m_stop;
    };
    const RecordingReplay::SleepUntil sleep = [this](Clock::time_point when) { return sleepUntil(when); };
    int delivered = 0;
    if (m_replay.begin(stopping)) {
        while ((m_run.frameLimit == 0 || delivered < m_run.frameLimit)
               && m_replay.nextBand(m_frame, m_info, sleep, stopping)) {
            const int32_t sent = m_frameNo;
            m_frame.frameNo = sent;
            m_frame.opaqueTag = int32_t(m_imageNo);
            m_info.taken = 0;
            m_pool->IPushCameraData(&m_frame);
            const int32_t back = m_frame.frameNo;
            m_frameNo = back > 0 && back < INT_MAX ? back + 1 : 1;
            // A number left below the one sent marks a refusal. taken() is then not called, so the
            // replay's position is not moved on for a frame the library did not take.
            if (back < sent) {
                ++m_framesRefused;
                if (!sleepUntil(Clock::now() + RefusedRetry))
                    break;
                continue;
            }
            ++m_framesAccepted;
            // True when the accepted band completed an image; the frame limit counts images, not
            // bands.
            if (m_replay.taken()) {
                ++m_imageNo;
                ++m_images;
                ++delivered;
            }
        }
    }
    m_replay.end();
}

void CVirtualCamera::deliver()
{
    // The time between two bands, not two images: at 20 frames per second it is 50 ms, and an
    // image of 4 bands takes 200 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_run.fps));
    const bool software = m_run.trigger == VirtualSettings::Trigger::Software;
    // a photo-eye triggers an image, an encoder each band
    const bool photoEye = m_run.trigger == VirtualSettings::Trigger::PhotoEye;
    const bool encoder = m_run.trigger == VirtualSettings::Trigger::Encoder;
    const int bands = m_run.bands();
    int delivered = 0;
    int pushed = 0;
    // Settled once per run, while pushed counts this run's accepted bands. With afterFrames 100
    // and times 2, two runs end after 100 bands each and the third goes on.
    const bool losing = m_run.loss.afterFrames > 0 && m_losses < m_run.loss.times;
    // the last push was refused: the same band goes again, without a trigger of its own
    bool resend = false;
    // Frame times are counted from the start, not from the last push, so they
    // do not drift.
    Clock::time_point next = Clock::now();
    if (photoEye || encoder)
        m_nextTrigger = m_trigger.firstAt(next);
    for (;;) {
        // A refused first band leaves m_band at 0, so resend is what keeps it from waiting for
        // another trigger and from being drawn over with a new image.
        if (m_band == 0 && !resend) {
            if (m_run.frameLimit > 0 && delivered >= m_run.frameLimit)
                return;
            if (software) {
                if (!waitForTrigger())
                    return;
                ++m_triggersServed;
                // A late trigger is served at once, while one that comes early still waits for the
                // frame period to pass.
                next = std::max(next, Clock::now());
            } else if (photoEye) {
                // the first band goes at its trigger, the rest at the frame rate
                if (!awaitHardwareTrigger(bands))
                    return;
                next = Clock::now();
            }
            if (!renderImage())
                return;
        }
        if (encoder && !resend) {
            if (!awaitHardwareTrigger(1))
                return;
            next = Clock::now();
        }
        if (!sleepUntil(next))
            return;
        resend = !pushBand();
        // m_band moves on only after an accepted push. A refused band stays current and goes again
        // one period later.
        if (!resend && ++m_band == bands) {
            m_band = 0;
            ++m_imageNo;
            ++m_images;
            ++delivered;
        }
        if (losing && !resend && ++pushed >= m_run.loss.afterFrames) {
            loseDevice();
            return;
        }
        // Behind (a slow or busy machine): the next frame goes out at once,
        // and the schedule goes on from there instead of bursting to catch up.
        next = std::max(next + period, Clock::now());
    }
}

// Walks through the device's triggers until one yields an image or band, and returns false on a
// stop. frames is how many frames one trigger stands for: the bands of an image for a photo-eye, 1
// for an encoder.
bool CVirtualCamera::awaitHardwareTrigger(int frames)
{
    for (;;) {
        const uint64_t n = m_nextTrigger++;
        if (!sleepUntil(m_trigger.timeOf(n)))
            return false;
        switch (m_trigger.fate(n)) {
        case VirtualTrigger::Fate::Missed:
            ++m_triggersMissed;
            break;
        case VirtualTrigger::Fate::Dropped:
            // A dropped trigger still uses up frame ids, so the host sees a gap: 4 ids for a
            // photo-eye image of 4 bands. A missed trigger uses none and shows in the trigger
            // count alone.
            m_deviceFrameId += uint64_t(frames);
            m_framesDropped += frames;
            break;
        case VirtualTrigger::Fate::Taken:
            // The trigger's own number, not a count of those served: when 5 is missed, the host
            // sees 4 followed by 6.
            m_triggersServed = n;
            // The planned time rather than the time of waking, so the device timestamp carries no
            // delay of this thread.
            m_triggeredAt = m_trigger.timeOf(n);
            m_info.encoderValue = m_trigger.encoderValue(n);
            return true;
        }
    }
}

bool CVirtualCamera::sleepUntil(Clock::time_point when)
{
    ztMutexLocker lock(m_wakeMutex);
    // The wait returns the stop flag, so true here means that the time was reached. The flag is
    // tested even when the time has already passed, so a thread running behind still notices a
    // stop.
    return !m_wake.wait_until(lock, when, [this]() ZT_REQUIRES(m_wakeMutex) { return m_stop; });
}

bool CVirtualCamera::waitForTrigger()
{
    ztMutexLocker lock(m_wakeMutex);
    m_wake.wait(lock, [this]() ZT_REQUIRES(m_wakeMutex) { return m_stop || m_triggers > 0; });
    // A stop wins over triggers that are still waiting.
    if (m_stop)
        return false;
    --m_triggers;
    return true;
}

bool CVirtualCamera::renderImage()
{
    // A block of the library's for each image: one it gave back, or a new one.
    m_image = m_pixels.data();
    // When no block can be had, m_image stays on m_pixels; pushBand tells the two kinds of push
    // apart by that pointer.
    if (m_lender) {
        uint8_t* block = returnedBlock();
        if (!block)
            block = m_additions->takeImageMemory(m_lender, m_run.width, m_run.height, m_frame.bitsPerPixel,
                                                 m_run.format);
        if (block)
            m_image = block;
    }
    const double brightness = VirtualSettings::brightness(m_exposure, m_gain);
    // The position moves on only after a successful render. After a failed one, count and index
    // are taken anew, and the loop ends with a success, the folder's end or a count of 0, where
    // the pattern is drawn instead.
    while (m_folder.count() > 0) {
        if (!m_run.loop && m_folderPosition >= m_folder.count()) {
            // later starts deliver nothing either: say why, once
            if (!m_folderEndTold)
                vcamWarning(m_run.key, QStringLiteral("folder \"%1\" has been played to its end and loop is off; "
                                                      "no more images")
                                           .arg(m_run.folder));
            m_folderEndTold = true;
            return false;
        }
        // With 5 images, position 7 plays index 2.
        const int index = int(m_folderPosition % m_folder.count());
        if (m_folder.render(index, m_run.width, m_run.height, m_run.format, brightness, m_image)) {
            ++m_folderPosition;
            return true;
        }
    }
    m_pattern.render(m_imageNo, m_run.height, m_run.format, brightness, m_run.defectRate, m_image);
    return true;
}

void CVirtualCamera::onReturned(void* camera, uint8_t* data)
{
    auto* self = static_cast<CVirtualCamera*>(camera);
    // A refused block comes back from inside pushImageMemory, in the frame thread, so this mutex
    // is not held across calls into the library.
    ztMutexLocker lock(self->m_returnedMutex);
    self->m_returned.push_back(data);
}

uint8_t* CVirtualCamera::returnedBlock()
{
    ztMutexLocker lock(m_returnedMutex);
    if (m_returned.empty())
        return nullptr;
    // Any block will do: the list is emptied between runs, so all in it were taken with this run's
    // size and format.
    uint8_t* block = m_returned.back();
    m_returned.pop_back();
    return block;
}

bool CVirtualCamera::pushBand()
{
    const int32_t sent = m_frameNo;
    m_frame.lines = m_run.bandLineCount(m_band);
    m_frame.data = m_image + size_t(m_run.bandFirstLine(m_band)) * size_t(m_run.rowBytes());
    m_frame.frameNo = sent;
    m_frame.opaqueTag = int32_t(m_imageNo);
    // the triggered frame of a photo-eye image (its further bands go at the
    // frame rate), each of an encoder
    const bool triggered = (m_run.trigger == VirtualSettings::Trigger::PhotoEye && m_band == 0)
                           || m_run.trigger == VirtualSettings::Trigger::Encoder;
    const Clock::time_point taken = triggered ? m_triggeredAt : Clock::now();
    m_info.deviceTimestampNs =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(taken - m_deviceEpoch).count());
    // m_deviceFrameId grows only after an accepted push, so a refused frame keeps its id when it
    // is sent again.
    m_info.frameId = m_deviceFrameId + 1;
    m_info.triggerCount = m_triggersServed;
    m_info.exposureUs = m_exposure.load();
    m_info.gain = m_gain.load();
    if (m_image != m_pixels.data()) {
        // The block is the library's now; refused, it is back at once, to
        // be sent again as it is.
        uint8_t* const block = m_image;
        m_additions->pushImageMemory(m_lender, &m_frame);
        ++m_framesLent;
        if (m_frame.frameNo < sent) {
            // onReturned has put the refused block on the list, but m_image still points to it for
            // the resend. Left there, it could be handed out a second time for a later image.
            ztMutexLocker lock(m_returnedMutex);
            const auto back = std::find(m_returned.begin(), m_returned.end(), block);
            if (back != m_returned.end())
                m_returned.erase(back);
        }
    } else {
        m_pool->IPushCameraData(&m_frame);
    }
    // Numbering goes on from what the library left, so a refused frame's
    // number is used again by the frame sent in its place.
    const int32_t back = m_frame.frameNo;
    // Sent as 7 and left at 7, the frame was accepted and 8 follows; left at 6, it was refused and
    // 7 is used again. At 0 or below, or at INT_MAX, numbering starts again at 1 instead of
    // overflowing.
    m_frameNo = back > 0 && back < INT_MAX ? back + 1 : 1;
    if (back < sent) {
        ++m_framesRefused;
        return false;
    }
    ++m_framesAccepted;
    ++m_deviceFrameId;
    return true;
}
