/*
 * Plays one camera's images out of a recording, band by band, at the times the chosen timing sets.
 * Two readers walk the same index: one holds the image being played, the other runs ahead and
 * queues images for decoding, and the pass and index position they both count form the key by
 * which a decoded image is found again. A run is begin(), then nextBand() and taken() in turn,
 * then end(). The ReplayGroup joined in begin() decides when a band may go among the cameras of
 * the same folder. The place in the recording outlives end(), so a later begin() goes on from
 * there.
 */
#include "RecordingReplay.h"

#include "DecodeAhead.h"
#include "ReplayGroup.h"

#include "CameraNames.h"
#include "PixelFormatInfo.h"
#include "ztRecordingReader.h"

#include <QFileInfo>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <thread>
#include <cmath>

namespace {

// What a device map of a "frame" entry (hosts.md) tells, back in the block
// a camera hands the library. The host's stamp is left for the replay's own.
CameraFrameInfo infoOf(const QJsonObject& device)
{
    // A field is copied, and its bit in present set, only when the map holds a number for it, so a
    // value the device never gave stays distinct from a real zero.
    CameraFrameInfo info;
    const auto has = [&device](const char* name) { return device.value(QLatin1String(name)).isDouble(); };
    const auto whole = [&device](const char* name) { return device.value(QLatin1String(name)).toDouble(); };
    if (has("timestamp_ns")) {
        info.present |= CameraFrameInfo::DeviceTimestamp;
        info.deviceTimestampNs = uint64_t(whole("timestamp_ns"));
    }
    if (has("frame_id")) {
        info.present |= CameraFrameInfo::FrameId;
        info.frameId = uint64_t(whole("frame_id"));
    }
    const QJsonValue trigger = device.value(QLatin1String("trigger"));
    if (trigger.isString()) {
        info.present |= CameraFrameInfo::Trigger;
        info.trigger = frameTriggerKind(trigger.toString());
        // The line is read only beside a trigger text and has no bit of its own in present.
        if (has("trigger_line"))
            info.triggerLine = int32_t(whole("trigger_line"));
    }
    if (has("trigger_count")) {
        info.present |= CameraFrameInfo::TriggerCount;
        info.triggerCount = uint64_t(whole("trigger_count"));
    }
    if (has("exposure_us")) {
        info.present |= CameraFrameInfo::ExposureTime;
        info.exposureUs = whole("exposure_us");
    }
    if (has("gain")) {
        info.present |= CameraFrameInfo::Gain;
        info.gain = whole("gain");
    }
    if (has("line_status")) {
        info.present |= CameraFrameInfo::LineStatus;
        info.lineStatus = uint64_t(whole("line_status"));
    }
    if (has("encoder_value")) {
        info.present |= CameraFrameInfo::EncoderValue;
        info.encoderValue = int64_t(whole("encoder_value"));
    }
    return info;
}

// A counter of the first band counted on to band of bands, ending at the last's.
template <typename T>
T between(T first, T last, int band, int bands)
{
    // From 100 to 130 over 4 bands, band 1 gets 100 + 30 * 1 / 3 = 110 and band 2 gets 120. Needs
    // bands above 1, which both callers check, or it divides by zero. Subtracting as doubles lets
    // an unsigned counter that went down come out right instead of wrapping.
    return T(double(first) + (double(last) - double(first)) * band / (bands - 1));
}

// A thread woken from a sleep on a busy machine gets the processor a
// millisecond or two late; the last stretch before a frame's time is waited
// out awake, so that the frame goes within microseconds of it.
constexpr auto AwakeBeforeDue = std::chrono::microseconds(500);

bool awaitDue(RecordingReplay::Clock::time_point due, const RecordingReplay::SleepUntil& sleepUntil,
              const RecordingReplay::Stopping& stopping)
{
    if (!sleepUntil(due - AwakeBeforeDue))
        return false;
    // A due time already past skips the loop and the band goes at once. Stopping is asked on every
    // turn, since sleepUntil no longer watches for it here.
    while (RecordingReplay::Clock::now() < due) {
        if (stopping())
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

// Decoded images waiting for their turn, at most: a few images of the
// largest sizes, hundreds of small ones.
constexpr int64_t DecodedAheadBytes = 256ll << 20;

// All that is known of an open recording. group and member belong to one run and are cleared by
// end(); the reading place, the image and its next band stay for the run after it.
struct RecordingReplay::State
{
    VirtualSettings settings;
    QString folder; // canonical: the cameras of one recording find each other by it
    QString camera;
    ztRecordingReader reader;
    // Counts entries of other kinds and cameras too, as aheadPosition does; the two must count
    // alike or the decoder's keys would not match.
    int64_t position = 0; // index records read since the last rewind

    // The images coming up, decoded ahead: a reader of the index that runs
    // ahead of the one above, queueing the camera's images in the same order.
    DecodeAhead decoder;
    ztRecordingReader ahead;
    int64_t aheadPosition = 0;
    // Stepped at a rewind just as pass is, so that the second pass's images get keys of their own.
    int64_t aheadPass = 0;
    int64_t aheadPassImages = 0;
    bool aheadEnded = false;
    bool aheadHeld = false; // aheadImage waits for room
    // Read from the index but not queued yet while aheadHeld is set; aheadKey goes with it.
    ztRecordingEntry aheadImage;
    DecodeAhead::Key aheadKey;

    // The image being played.
    bool haveImage = false;
    ztRecordingEntry image;
    // Half of the decoder's key, with pass, and what orders two images of equal arrival in the
    // group.
    int64_t imagePosition = 0;
    QByteArray pixels; // decoded, when pixelsRead
    bool pixelsRead = false;
    int bitsPerPixel = 0;
    int bands = 1;
    int bandLines = 0;
    int band = 0; // next band to send
    int64_t lastBandArrivalUs = 0;
    CameraFrameInfo first;
    CameraFrameInfo last;
    bool dueSet = false;
    Clock::time_point imageDue;

    int64_t pass = 0;
    int64_t passImages = 0;
    int64_t lastArrivalUs = 0; // of the pass's last image played
    int64_t played = 0;        // images since open()
    // What the due times are counted from, so that a run resumed in mid-recording starts without
    // the delay of the images played before it.
    int64_t playedAtBegin = 0; // played, and pass, when the run began
    int64_t passAtBegin = 0;
    bool endTold = false;
    bool cutTold = false; // that the index ends early, once

    // The run.
    std::shared_ptr<ReplayGroup> group;
    int member = -1;
    ReplayGroup::Beginning beginning;

    void warn(const QString& text) const
    {
        vcamWarning(settings.key, QStringLiteral("recording \"%1\": %2").arg(settings.replay.folder, text));
    }
    // When the band to send next came, as recorded.
    int64_t bandArrivalUs() const
    {
        // An image come at 1000 whose last band came at 4000, in 4 bands, has band 2 at 1000 +
        // 3000 * 2 / 3 = 3000. Only the arrivals of the first and last band are recorded; those
        // between are spread evenly.
        return image.arrivalMonotonicUs
            + (bands > 1 ? between(int64_t(0), lastBandArrivalUs - image.arrivalMonotonicUs, band, bands) : 0);
    }
    ReplayGroup::Rank rank() const
    {
        // With no image left the member ranks behind all real passes, so the others never wait for
        // it.
        return haveImage ? ReplayGroup::Rank{pass, bandArrivalUs(), imagePosition} : ReplayGroup::Rank::last();
    }
    // The camera's next image of this pass; false at the pass's end.
    bool readImage();
    // The next image, on into the next pass with loop; false at the end.
    bool advance();
    // The image's bands and frame information from its "frame" entry.
    void takeFrameEntry();
    // Queues the images coming up while the decoder has room.
    void decodeAhead();
    // The next image of the camera for the reader ahead; false at the end.
    bool readAhead();
    void fill(CameraFrame& frame, CameraFrameInfo& info, Clock::time_point due) const;
};

bool RecordingReplay::State::readImage()
{
    ztRecordingEntry entry;
    while (reader.next(&entry)) {
        // Counted before the entry is looked at, so that skipped entries count as well.
        ++position;
        if (entry.kind != ztRecordingEntry::Image || entry.camera != camera)
            continue;
        // The new image replaces the old one whole: its pixels, due time and band count start
        // afresh, or the old image's bytes would go out under the new one's size.
        image = std::move(entry);
        imagePosition = position;
        haveImage = true;
        pixelsRead = false;
        dueSet = false;
        band = 0;
        takeFrameEntry();
        return true;
    }
    // Running out of entries without the reader being closed means that the index was cut short.
    // What was read up to there counts as the whole pass, and with loop on it is played again.
    if (!reader.closed() && !cutTold)
        warn(QStringLiteral("%1; played up to there").arg(reader.stopReason()));
    cutTold = !reader.closed();
    haveImage = false;
    return false;
}

bool RecordingReplay::State::advance()
{
    if (readImage())
        return true;
    // Told before the rewind, while passImages and lastArrivalUs still describe the pass that
    // ended; the group works out the length of a pass from them.
    if (group)
        group->passEnded(lastArrivalUs, passImages);
    if (settings.loop && passImages > 0 && reader.rewind()) {
        // The position starts over with the reader while the pass goes up, so entry 7 of the
        // second pass has the key {1, 7} where it had {0, 7} before.
        position = 0;
        ++pass;
        passImages = 0;
        if (readImage())
            return true;
    }
    if (!endTold)
        warn(QStringLiteral("camera \"%1\" has been played to its end%2; no more images")
                 .arg(camera, settings.loop ? QString() : QStringLiteral(" and loop is off")));
    endTold = true;
    return false;
}

bool RecordingReplay::State::readAhead()
{
    // The counterpart of readImage() and advance() for the reader ahead, going on into the next
    // pass by itself. It has to pick the same entries in the same order as they do.
    for (;;) {
        ztRecordingEntry entry;
        while (ahead.next(&entry)) {
            ++aheadPosition;
            if (entry.kind != ztRecordingEntry::Image || entry.camera != camera)
                continue;
            aheadImage = std::move(entry);
            aheadKey = DecodeAhead::Key{aheadPass, aheadPosition};
            ++aheadPassImages;
            return true;
        }
        // A pass without an image of this camera ends the reading; with loop on it would otherwise
        // rewind for ever.
        if (!settings.loop || aheadPassImages == 0 || !ahead.rewind())
            return false;
        aheadPosition = 0;
        ++aheadPass;
        aheadPassImages = 0;
    }
}

void RecordingReplay::State::decodeAhead()
{
    while (!aheadEnded) {
        // An image held from the last call is offered again before another is read. Reading on
        // would drop it, and the player would later ask for a key that was never queued.
        if (!aheadHeld && !readAhead()) {
            aheadEnded = true;
            return;
        }
        aheadHeld = true;
        // Asked with the decoded size, since that is what fills the memory. The image stays held,
        // and nextBand() calls again after it has taken one.
        if (!decoder.hasRoom(aheadImage.rawSize()))
            return;
        decoder.queue(aheadKey, aheadImage);
        aheadHeld = false;
    }
}

void RecordingReplay::State::takeFrameEntry()
{
    // One parse of a small JSON text per image: the price of keeping the
    // library's own map as the index holds it.
    const QJsonObject frame = QJsonDocument::fromJson(image.frame).object();
    // A missing or non-numeric count gives 1 band, and a count above the height is cut to one line
    // a band. The inner max keeps the upper bound from falling below the lower, which std::clamp
    // does not allow.
    bands = std::clamp(frame.value(QLatin1String("bands")).toInt(1), 1, std::max(1, image.height));
    // Rounded up, so that the last band is the short one: 1000 lines in 3 bands make 334, 334 and
    // 332.
    bandLines = (image.height + bands - 1) / bands;
    bands = bandLines > 0 ? (image.height + bandLines - 1) / bandLines : 1;
    lastBandArrivalUs = bands > 1 ? int64_t(frame.value(QLatin1String("last_arrival_monotonic_us")).toDouble())
                                  : image.arrivalMonotonicUs;
    // Also catches a missing time, which reads as 0. The bands then all count as come with the
    // first, and the ranks within an image never run backwards.
    if (lastBandArrivalUs < image.arrivalMonotonicUs)
        lastBandArrivalUs = image.arrivalMonotonicUs;
    first = infoOf(frame.value(QLatin1String("device")).toObject());
    // Without a map of its own the last band repeats the first's, and the counters between them
    // stand still.
    last = bands > 1 && frame.value(QLatin1String("last_device")).isObject()
        ? infoOf(frame.value(QLatin1String("last_device")).toObject())
        : first;
    bitsPerPixel = PixelFormatInfo::bitsPerPixelOf(image.format);
}

void RecordingReplay::State::fill(CameraFrame& frame, CameraFrameInfo& info, Clock::time_point due) const
{
    const int rowBytes = image.bytesPerLine;
    const int top = band * bandLines;
    frame.width = image.width;
    frame.lines = std::min(bandLines, image.height - top);
    frame.bitsPerPixel = bitsPerPixel;
    frame.format = image.format;
    // the library copies the band and keeps nothing of it
    frame.data = reinterpret_cast<uint8_t*>(const_cast<char*>(pixels.constData())) + size_t(top) * size_t(rowBytes);

    // An image in one band takes the first map, and its single band is never handed to between(),
    // which could not divide for it.
    if (band == 0 || bands == 1) {
        info = first;
    } else if (band == bands - 1) {
        info = last;
    } else {
        // Only the four counters below are counted on, and only when both ends have them.
        // Exposure, gain, trigger kind and line status stay as the first band had them.
        info = first;
        const uint32_t both = first.present & last.present;
        if (both & CameraFrameInfo::DeviceTimestamp)
            info.deviceTimestampNs = between(first.deviceTimestampNs, last.deviceTimestampNs, band, bands);
        if (both & CameraFrameInfo::FrameId)
            info.frameId = between(first.frameId, last.frameId, band, bands);
        if (both & CameraFrameInfo::TriggerCount)
            info.triggerCount = between(first.triggerCount, last.triggerCount, band, bands);
        if (both & CameraFrameInfo::EncoderValue)
            info.encoderValue = between(first.encoderValue, last.encoderValue, band, bands);
    }
    info.present |= CameraFrameInfo::SystemTimestamp;
    // Derived from the monotonic due time and the group's one beginning, not read from the UTC
    // clock: a band due 1.5 s after the beginning is stamped utcNs + 1500000000. Cameras playing
    // together thus share one time base, and setting the system clock during a run does not move
    // the stamps.
    info.systemTimestampNs = uint64_t(
        beginning.utcNs + std::chrono::duration_cast<std::chrono::nanoseconds>(due - beginning.at).count());
}

RecordingReplay::RecordingReplay() = default;

RecordingReplay::~RecordingReplay()
{
    // A member that went without leaving would keep its last announced image in the group, and the
    // others would wait for it.
    end();
}

bool RecordingReplay::open(const VirtualSettings& settings)
{
    // The old recording goes first and the new state is built apart, becoming m_state only at the
    // very end. After a failed open() there is nothing to play, rather than the recording before.
    close();
    auto state = std::make_unique<State>();
    state->settings = settings;
    const QString& folder = settings.replay.folder;
    // Empty when the path does not exist, which serves as the check for a missing folder.
    state->folder = QFileInfo(folder).canonicalFilePath();
    QString error;
    if (state->folder.isEmpty()) {
        state->warn(QStringLiteral("no such folder; the camera plays nothing"));
        return false;
    }
    if (!state->reader.open(folder, &error)) {
        state->warn(QStringLiteral("%1; the camera plays nothing").arg(error));
        return false;
    }
    // Which camera: the one named, else the camera's own key, else the
    // recording's only one.
    const QString wanted = settings.replay.camera.isEmpty() ? settings.key : settings.replay.camera;
    QStringList cameras;
    ztRecordingEntry entry;
    // Stops at the first image of the wanted camera, so usually only the start of the index is
    // read. A camera that is not there costs a full reading, which gathers the names for the
    // warning.
    while (state->reader.next(&entry)) {
        if (entry.kind != ztRecordingEntry::Image)
            continue;
        if (entry.camera == wanted) {
            state->camera = wanted;
            break;
        }
        if (!cameras.contains(entry.camera))
            cameras.append(entry.camera);
    }
    // The only camera stands in just for the key tried by default; a camera named in the settings
    // and not found is refused.
    if (state->camera.isEmpty() && settings.replay.camera.isEmpty() && cameras.size() == 1)
        state->camera = cameras.first();
    if (state->camera.isEmpty()) {
        state->warn(cameras.isEmpty() ? QStringLiteral("holds no image; the camera plays nothing")
                                      : QStringLiteral("holds no camera \"%1\" (it holds %2); the camera plays nothing")
                                            .arg(wanted, cameras.join(QStringLiteral(", "))));
        return false;
    }
    // The search above has moved the reader without counting, so it goes back to the start before
    // position begins to count.
    if (!state->reader.rewind() || !state->readImage()) {
        state->warn(QStringLiteral("holds no image of camera \"%1\"; the camera plays nothing").arg(state->camera));
        return false;
    }
    // one decoder plays at a rate of its own; a fast play takes as many as
    // keep ahead of the library's workers, leaving them the processors
    const int decoders = settings.replay.timing == VirtualSettings::Replay::Timing::Fast
        ? std::clamp(QThread::idealThreadCount() / 4, 1, 4)
        : 1;
    // A reader of its own, because the two stand at different entries. The first images are queued
    // here already, before a run begins.
    if (state->ahead.open(folder, &error)) {
        state->decoder.start(folder, decoders, DecodedAheadBytes);
        state->decodeAhead();
    }
    const ztRecordingEntry& image = state->image;
    // Only a warning: the images go out in their recorded size and format whatever the settings
    // say.
    if (image.width != settings.width || image.height != settings.height || image.format != settings.format) {
        const PixelFormatInfo* recorded = PixelFormatInfo::find(image.format);
        const PixelFormatInfo* configured = PixelFormatInfo::find(settings.format);
        state->warn(QStringLiteral("camera \"%1\"'s images are %2x%3 %4, the record says %5x%6 %7; the library "
                                   "assembles images of the record's height")
                        .arg(state->camera)
                        .arg(image.width)
                        .arg(image.height)
                        .arg(QLatin1String(recorded ? recorded->name : "?"))
                        .arg(settings.width)
                        .arg(settings.height)
                        .arg(QLatin1String(configured ? configured->name : "?")));
    }
    m_state = std::move(state);
    return true;
}

bool RecordingReplay::plays(const VirtualSettings& settings) const
{
    if (!m_state)
        return false;
    const VirtualSettings::Replay& mine = m_state->settings.replay;
    const VirtualSettings::Replay& theirs = settings.replay;
    // Width, height and format are left out, as they serve only for the warning in open().
    return mine.folder == theirs.folder && mine.camera == theirs.camera && mine.timing == theirs.timing
        && mine.rate == theirs.rate && m_state->settings.loop == settings.loop && m_state->settings.key == settings.key;
}

void RecordingReplay::close()
{
    // Leaves the group while the state still knows the member's number.
    end();
    m_state.reset();
}

bool RecordingReplay::begin(const Stopping& stopping)
{
    State* s = m_state.get();
    if (!s || !s->haveImage)
        return false;
    ReplayGroup::Clock::duration late{};
    s->playedAtBegin = s->played;
    s->passAtBegin = s->pass;
    // A due time kept from a stopped run was counted from that run's beginning and would be long
    // past in this one.
    s->dueSet = false;
    // Joined with the rank of the band to send next, which after a stop may lie in the middle of
    // an image or in a later pass.
    s->group = ReplayGroup::join(s->folder, s->rank(), &s->member, &late);
    if (late > std::chrono::milliseconds(1))
        s->warn(QStringLiteral("camera \"%1\" joined the play %2 ms after it began; its images due by then go at once")
                    .arg(s->camera)
                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(late).count()));
    return s->group->begin(s->member, stopping, &s->beginning);
}

bool RecordingReplay::nextBand(CameraFrame& frame, CameraFrameInfo& info, const SleepUntil& sleepUntil,
                               const Stopping& stopping)
{
    State* s = m_state.get();
    if (!s || !s->haveImage || !s->group)
        return false;
    // Done once per image: its further bands, and a band asked for again after a stop, use the
    // pixels already held.
    if (!s->pixelsRead) {
        QString error;
        const int rowBytes = s->image.width * (s->bitsPerPixel / 8);
        // fill() steps through the pixels by the recorded row length, and the receiver gets no row
        // length, so rows have to be packed. 640 pixels of 24 bits need 1920 bytes; a row of 1924
        // is refused, as are formats without whole bytes per pixel.
        if (s->bitsPerPixel % 8 != 0 || rowBytes != s->image.bytesPerLine) {
            error = QStringLiteral("its rows are %1 bytes, %2 pixels of %3 bits make %4")
                        .arg(s->image.bytesPerLine)
                        .arg(s->image.width)
                        .arg(s->bitsPerPixel)
                        .arg(rowBytes);
        } else if (s->decoder.take(DecodeAhead::Key{s->pass, s->imagePosition}, s->image, &s->pixels, &error)) {
            s->pixelsRead = true;
        }
        // After the take, when an image fewer is waiting and the held one may fit.
        s->decodeAhead();
        if (!s->pixelsRead) {
            s->warn(QStringLiteral("image %1 of camera \"%2\" does not read (%3); the play ends there")
                        .arg(s->image.number)
                        .arg(s->camera, error));
            // With no image left, nextBand(), taken() and a later begin() return false. Announcing
            // the last rank frees the others, which would wait for an image that never goes.
            s->haveImage = false;
            s->endTold = true;
            s->group->announce(s->member, ReplayGroup::Rank::last());
            return false;
        }
    }
    // The turn comes before the due time is worked out. An image of the next pass gets its turn
    // only when no member has one of this pass left, and by then those that played to its end have
    // reported it, which passUs() relies on.
    if (!s->group->awaitTurn(s->member, stopping))
        return false;
    const VirtualSettings::Replay::Timing timing = s->settings.replay.timing;
    // Fixed once per image and shared by its bands, so asking for a band again does not move it.
    if (!s->dueSet) {
        const ReplayGroup::Beginning& b = s->beginning;
        switch (timing) {
        case VirtualSettings::Replay::Timing::Original:
            // An image come 200 ms after the first arrival is due 200 ms after the beginning; one
            // pass later, with passes of 1 s, after 1.2 s.
            s->imageDue = b.at
                + std::chrono::microseconds(s->image.arrivalMonotonicUs - b.firstArrivalUs
                                            + (s->pass - s->passAtBegin) * s->group->passUs());
            break;
        case VirtualSettings::Replay::Timing::Rate:
            // At 2 images a second the image after 4 played in this run is due 2 s after the
            // beginning. Counted from the beginning and not from the image before, so one late
            // image does not delay those that follow.
            s->imageDue = b.at
                + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((s->played - s->playedAtBegin) / s->settings.replay.rate));
            break;
        case VirtualSettings::Replay::Timing::Fast:
            s->imageDue = Clock::now();
            break;
        }
        s->dueSet = true;
    }
    Clock::time_point due = s->imageDue;
    // Only the original timing spreads the bands; at a rate they share the image's due time and
    // follow one another directly.
    if (timing == VirtualSettings::Replay::Timing::Original)
        due += std::chrono::microseconds(s->bandArrivalUs() - s->image.arrivalMonotonicUs);
    if (timing == VirtualSettings::Replay::Timing::Fast ? stopping() : !awaitDue(due, sleepUntil, stopping))
        return false;
    // A paced band carries the instant it was due, a fast one the present. Nothing moves on here:
    // until taken() is called the same band is filled in again.
    s->fill(frame, info, timing == VirtualSettings::Replay::Timing::Fast ? Clock::now() : due);
    return true;
}

bool RecordingReplay::taken()
{
    State* s = m_state.get();
    if (!s || !s->haveImage)
        return false;
    // Before the next image is looked for, so that no other member overtakes while it is still
    // unknown whether that one is earlier.
    if (s->group)
        s->group->sent(s->member);
    if (++s->band < s->bands) {
        if (s->group)
            s->group->announce(s->member, s->rank());
        return false;
    }
    // The counts and the arrival are brought up to date before advance(), which reports them to
    // the group if the pass ends here.
    ++s->played;
    ++s->passImages;
    s->lastArrivalUs = s->image.arrivalMonotonicUs;
    s->advance();
    // Ends the wait begun by sent(), also at the recording's end, where rank() gives the last
    // rank.
    if (s->group)
        s->group->announce(s->member, s->rank());
    return true;
}

void RecordingReplay::end()
{
    // Nothing to leave without a run, so close() and the destructor can call it at any time.
    if (!m_state || !m_state->group)
        return;
    m_state->group->leave(m_state->member);
    m_state->group.reset();
    m_state->member = -1;
}
