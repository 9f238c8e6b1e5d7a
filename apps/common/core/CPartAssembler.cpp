/*
 * Sorts camera results and lost records into open parts and gives the sink a part's record once
 * its places are filled or its time is up. offer() may hold a result back while the camera's clock
 * offset is learnt, then goes through place(); offerLost() meets it in partFor(), which finds,
 * opens or refuses a part. Parts leave through close() alone, which calls the sink. Pointers into
 * m_open do not survive an open() or close(). Time comes from the callers' nowUs, so incomplete
 * parts wait for expire(), finish() or the MaxOpen limit.
 */
#include "CPartAssembler.h"

#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// Far more images than one lost-image report of a frame-id gap can mean
// parts of a station: a gap larger than this is a camera that restarted its
// count, not parts gone by.
const int64_t MaxLostRun = 1024;

// A stamp further than this from what the offset makes of it is a device
// that counts from a new epoch (restarted, reconnected), not a late frame.
const int64_t ClockJumpUs = 1'000'000;

// value as a whole number, or fallback when it holds none.
int64_t wholeNumber(const QVariant& value, int64_t fallback)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return ok ? int64_t(number) : fallback;
}

} // namespace

QString PartDefinition::matchName(Match match)
{
    switch (match) {
    case Match::Trigger:
        return QStringLiteral("trigger");
    case Match::FrameId:
        return QStringLiteral("frame_id");
    case Match::Time:
        return QStringLiteral("time");
    }
    return QString();
}

CPartAssembler::CPartAssembler(const PartDefinition& definition, Sink sink)
    : m_definition(definition)
    , m_sink(std::move(sink))
    , m_offsets(size_t(definition.cameras.size()))
{
}

bool CPartAssembler::ClockOffset::newEpoch(int64_t deviceUs, int64_t arrivalUs) const
{
    const int64_t least = std::min(previous, current);
    // The test for INT64_MAX, the state before the first stamp, comes first because subtracting
    // that value could overflow. With an offset of 5,000,000 µs, a sample of 6,200,000 is 1.2 s
    // away and starts a new epoch.
    return least == INT64_MAX || std::llabs(arrivalUs - deviceUs - least) > ClockJumpUs;
}

void CPartAssembler::ClockOffset::learn(int64_t deviceUs, int64_t arrivalUs, int64_t nowUs)
{
    const int64_t sample = arrivalUs - deviceUs;
    if (newEpoch(deviceUs, arrivalUs)) {
        // Both spans are overwritten, as a least value left from the old epoch could win every
        // later min().
        previous = current = sample;
        samples = 0;
        learnt = 0;
        learningSinceUs = nowUs;
    }
    current = std::min(current, sample);
    ++learnt;
    // A full span moves to previous and a new one starts, so a least value is forgotten after two
    // spans at the latest. That lets the offset grow again when the device clock drifts behind the
    // host's.
    if (++samples == OffsetSpan) {
        previous = current;
        current = INT64_MAX;
        samples = 0;
    }
}

int64_t CPartAssembler::deviceStampUs(const QVariantMap& frame)
{
    const QVariant stamp = frame.value(QStringLiteral("device")).toMap().value(QStringLiteral("timestamp_ns"));
    const int64_t deviceNs = wholeNumber(stamp, NoValue);
    // A negative stamp counts as none, and the image is then placed by its arrival.
    return deviceNs == NoValue || deviceNs < 0 ? NoValue : deviceNs / 1000;
}

int64_t CPartAssembler::holdUs() const
{
    // Half the result wait, in µs: 1000 ms gives 500,000.
    return int64_t(m_definition.resultWaitMs * 500.0);
}

int64_t CPartAssembler::monotonicNowUs()
{
    // steady_clock is CLOCK_MONOTONIC with glibc's libstdc++, the clock the
    // library stamps arrivals with
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int CPartAssembler::slotOf(const QString& cameraKey) const
{
    return int(m_definition.cameras.indexOf(cameraKey));
}

int64_t CPartAssembler::keyOf(const QVariantMap& frame) const
{
    const QVariantMap device = frame.value(QStringLiteral("device")).toMap();
    switch (m_definition.match) {
    case PartDefinition::Match::Trigger:
        return wholeNumber(device.value(QStringLiteral("trigger_count")), NoValue);
    case PartDefinition::Match::FrameId:
        return wholeNumber(device.value(QStringLiteral("frame_id")), NoValue);
    case PartDefinition::Match::Time:
        break;
    }
    return NoValue;
}

bool CPartAssembler::handInId(const QString& id)
{
    // A full queue refuses the new id, while bindId() drops its oldest binding to make room.
    if (int(m_ids.size()) >= MaxIdsWaiting) {
        ++m_counts.idsDropped;
        return false;
    }
    m_ids.push_back(id);
    return true;
}

void CPartAssembler::bindId(const QString& id, const QString& cameraKey, int64_t imageNumber)
{
    const int slot = slotOf(cameraKey);
    if (slot < 0)
        return;
    if (int(m_bound.size()) >= MaxIdsWaiting) {
        ++m_counts.idsDropped;
        m_bound.pop_front();
    }
    m_bound.push_back({slot, imageNumber, id});
}

void CPartAssembler::takeBoundId(Part& part, int slot, int64_t imageNumber)
{
    const auto bound = std::find_if(m_bound.begin(), m_bound.end(), [&](const Binding& b) {
        return b.slot == slot && b.imageNumber == imageNumber;
    });
    if (bound == m_bound.end())
        return;
    // Copied before the erase, which moves or destroys the binding it is read from while the
    // predicate still compares with it.
    const QString id = bound->id;
    m_bound.erase(std::remove_if(m_bound.begin(), m_bound.end(), [&](const Binding& b) { return b.id == id; }),
                  m_bound.end());
    // An id the part already has stays, such as one open() took from the queue. The bindings are
    // gone all the same, so the unused id cannot name a later part.
    if (part.id.isEmpty())
        part.id = id;
}

void CPartAssembler::offer(const QString& cameraKey, const QVariantMap& result, int64_t imageNumber, int64_t nowUs)
{
    const int slot = slotOf(cameraKey);
    if (slot < 0)
        return;
    m_latestUs = std::max(m_latestUs, nowUs);
    const QVariantMap frame = result.value(QStringLiteral("frame")).toMap();
    const int64_t arrivalUs = wholeNumber(frame.value(QStringLiteral("arrival_monotonic_us")), NoValue);
    const bool byTime = m_definition.match == PartDefinition::Match::Time;
    const int64_t key = byTime ? NoValue : keyOf(frame);
    if (arrivalUs == NoValue || (!byTime && key == NoValue)) {
        ++m_counts.unplaced;
        return;
    }
    // an image is known by its camera and its arrival: a second map of it
    // is not a second part's
    for (const Part& part : m_open) {
        // Checked before a part is looked for: by time, findOpen() passes over parts that have
        // this camera's image, so a repeat would open a part of its own.
        const Slot& s = part.places[size_t(slot)];
        if (s.state == Slot::Result && s.arrivalUs == arrivalUs && (byTime || part.key == key)) {
            ++m_counts.duplicates;
            return;
        }
    }
    ClockOffset& clock = m_offsets[size_t(slot)];
    // Held results are in no part yet, so the loop above cannot see them.
    for (const Held& held : clock.held) {
        if (held.arrivalUs == arrivalUs) {
            ++m_counts.duplicates;
            return;
        }
    }
    // by time, the part is told by when the image was taken; by count or id,
    // the window is kept on the host's own clock
    const int64_t deviceUs = byTime ? deviceStampUs(frame) : NoValue;
    if (deviceUs == NoValue) {
        place(slot, result, imageNumber, key, arrivalUs, arrivalUs, nowUs);
        return;
    }
    // what was held back belongs to the epoch it was learnt in
    if (clock.newEpoch(deviceUs, arrivalUs))
        placeHeld(slot, nowUs);
    // Comes after the old epoch's results are placed, since learn() replaces the offset they need.
    clock.learn(deviceUs, arrivalUs, nowUs);
    // The current stamp is already counted here, so the first 15 of an epoch are held and the 16th
    // releases them. On a slow line the time limit ends the wait sooner.
    if (clock.learning(nowUs, holdUs())) {
        clock.held.push_back({result, imageNumber, arrivalUs, deviceUs});
        return;
    }
    // The older images go first, so they can open or join their parts before this one is matched.
    placeHeld(slot, nowUs);
    place(slot, result, imageNumber, key, arrivalUs, clock.hostTime(deviceUs), nowUs);
}

void CPartAssembler::placeHeld(int slot, int64_t nowUs)
{
    ClockOffset& clock = m_offsets[size_t(slot)];
    std::vector<Held> held;
    // Emptied before placing, because place() can complete a part and call the sink. Each result
    // gets the offset as it stands now, not the one known when it arrived.
    held.swap(clock.held);
    for (const Held& h : held)
        place(slot, h.result, h.imageNumber, NoValue, h.arrivalUs, clock.hostTime(h.deviceUs), nowUs);
}

void CPartAssembler::place(int slot, const QVariantMap& result, int64_t imageNumber, int64_t key, int64_t arrivalUs,
                           int64_t timeUs, int64_t nowUs)
{
    Part* part = partFor(slot, key, timeUs, nowUs);
    if (!part)
        return;
    Slot& s = part->places[size_t(slot)];
    s.state = Slot::Result;
    s.result = result;
    s.imageNumber = imageNumber;
    s.arrivalUs = arrivalUs;
    // Has to happen before filled(), which may hand the part on with whatever id it has by then.
    if (!m_bound.empty())
        takeBoundId(*part, slot, imageNumber);
    // the earliest of its images: the one nearest to its trigger, which a
    // late first result (a busy camera, a slow transfer) must not move
    if (part->anchorUs == NoValue || timeUs < part->anchorUs)
        part->anchorUs = timeUs;
    // The last write to the part: filled() may close it, after which part and s point at nothing
    // valid.
    part->lastResultUs = nowUs;
    filled(*part);
}

void CPartAssembler::offerLost(const QString& cameraKey, const QVariantMap& lost, int64_t nowUs)
{
    const int slot = slotOf(cameraKey);
    if (slot < 0)
        return;
    const bool trigger = lost.value(QStringLiteral("kind")).toString() == QLatin1String("trigger");
    int64_t first = NoValue;
    int64_t count = 1;
    switch (m_definition.match) {
    case PartDefinition::Match::Trigger:
        // frame ids that never came belong to no known trigger
        if (trigger) {
            first = wholeNumber(lost.value(QStringLiteral("trigger")), NoValue);
            count = wholeNumber(lost.value(QStringLiteral("count")), 1);
        }
        break;
    case PartDefinition::Match::FrameId:
        // Under this match both kinds of record give a first frame id, but the length of the run
        // is in "frames" for a trigger record and in "count" otherwise.
        first = wholeNumber(lost.value(QStringLiteral("frame_id")), NoValue);
        count = wholeNumber(lost.value(trigger ? QStringLiteral("frames") : QStringLiteral("count")), 1);
        break;
    case PartDefinition::Match::Time:
        // a trigger that gave no image has no arrival to be matched by
        break;
    }
    // Under Time, first is still NoValue, so every lost record ends here.
    if (first == NoValue || count < 1 || count > MaxLostRun) {
        ++m_counts.unplaced;
        return;
    }
    for (int64_t key = first; key < first + count; ++key) {
        // One record can touch several parts: first 40 and count 3 fill this camera's place in
        // parts 40, 41 and 42. The part is looked up anew each round because filled() may have
        // removed the one before. Having no arrival, the record matches by key alone, without the
        // window.
        Part* part = partFor(slot, key, NoValue, nowUs);
        if (!part)
            continue;
        Slot& s = part->places[size_t(slot)];
        s.state = Slot::Lost;
        s.lost = lost;
        filled(*part);
    }
}

CPartAssembler::Part* CPartAssembler::partFor(int slot, int64_t key, int64_t arrivalUs, int64_t nowUs)
{
    Part* part = findOpen(slot, key, arrivalUs);
    if (!part) {
        // Asked only when no open part fits, so a count that a restarted device uses again goes to
        // its open part before an older one can make it late.
        if (wasHandedOn(slot, key, arrivalUs)) {
            ++m_counts.late;
            return nullptr;
        }
        return &open(key, arrivalUs, nowUs);
    }
    if (part->places[size_t(slot)].state != Slot::Empty) {
        // another image (or a lost report) of the same trigger or frame id
        // from this camera: the part has its one already
        ++m_counts.duplicates;
        return nullptr;
    }
    return part;
}

void CPartAssembler::filled(Part& part)
{
    // A lost place counts as filled too. The index comes from the part's address, so part must be
    // an element of m_open and not a copy.
    if (++part.filled == int(part.places.size()))
        close(size_t(&part - m_open.data()));
}

CPartAssembler::Part* CPartAssembler::findOpen(int slot, int64_t key, int64_t arrivalUs)
{
    const int64_t windowUs = int64_t(m_definition.windowMs * 1000.0);
    if (m_definition.match != PartDefinition::Match::Time) {
        for (Part& part : m_open) {
            if (part.key != key)
                continue;
            // the same count long after is a device that counts again from
            // the start, not the same part
            if (arrivalUs != NoValue && part.anchorUs != NoValue && std::llabs(arrivalUs - part.anchorUs) > windowUs)
                continue;
            return &part;
        }
        return nullptr;
    }
    Part* nearest = nullptr;
    // One more than the window, so that a distance equal to it still fits: at 200 ms, 200,000 µs
    // is taken and 200,001 is not.
    int64_t best = windowUs + 1;
    for (Part& part : m_open) {
        if (part.places[size_t(slot)].state != Slot::Empty || part.anchorUs == NoValue)
            continue;
        // With anchors at 1,000,000 and 1,300,000 an image taken at 1,180,000 is 180,000 and
        // 120,000 away and goes to the second part. On a tie the part opened first keeps it.
        const int64_t distance = std::llabs(arrivalUs - part.anchorUs);
        if (distance < best) {
            best = distance;
            nearest = &part;
        }
    }
    return nearest;
}

bool CPartAssembler::wasHandedOn(int slot, int64_t key, int64_t arrivalUs) const
{
    const int64_t windowUs = int64_t(m_definition.windowMs * 1000.0);
    const bool byTime = m_definition.match == PartDefinition::Match::Time;
    for (auto it = m_handedOn.crbegin(); it != m_handedOn.crend(); ++it) {
        if (!byTime && it->key != key)
            continue;
        // The same inclusive window as in findOpen(). By count or id, when either side has no
        // arrival the equal key decides alone.
        if (arrivalUs == NoValue || it->anchorUs == NoValue || std::llabs(arrivalUs - it->anchorUs) <= windowUs) {
            // by time, only a part that lacked the camera would have taken it
            if (byTime && (it->filled >> slot & 1u))
                continue;
            return true;
        }
    }
    return false;
}

CPartAssembler::Part& CPartAssembler::open(int64_t key, int64_t anchorUs, int64_t nowUs)
{
    if (int(m_open.size()) >= MaxOpen) {
        ++m_counts.forced;
        // Makes room before the new part is added, so the reference returned below stays good. The
        // sink runs here, in the middle of the caller's offer() or offerLost().
        close(0);
    }
    Part part;
    // The number is used up even when the part takes a handed-in id, so numbers count parts opened
    // without gaps.
    part.number = ++m_numbers;
    if (!m_ids.empty()) {
        part.id = m_ids.front();
        m_ids.pop_front();
    }
    part.key = key;
    part.anchorUs = anchorUs;
    part.openedUs = nowUs;
    part.places.resize(size_t(m_definition.cameras.size()));
    m_open.push_back(std::move(part));
    return m_open.back();
}

int64_t CPartAssembler::deadlineOf(const Part& part) const
{
    // An image's time can lie before the part was opened, by transfer, algorithm or holding back,
    // and the wait runs from the earlier of the two. With an anchor at 10,000,000, an opening at
    // 10,050,000 and the default waits, the deadline is 11,200,000.
    const int64_t from = part.anchorUs == NoValue ? part.openedUs : std::min(part.anchorUs, part.openedUs);
    return from + int64_t((m_definition.windowMs + m_definition.resultWaitMs) * 1000.0);
}

void CPartAssembler::expire(int64_t nowUs)
{
    m_latestUs = std::max(m_latestUs, nowUs);
    // Results whose hold has run out are placed before the deadlines are tested, so that they can
    // still complete a part that would otherwise leave incomplete below.
    for (int slot = 0; slot < int(m_offsets.size()); ++slot) {
        if (!m_offsets[size_t(slot)].held.empty() && !m_offsets[size_t(slot)].learning(nowUs, holdUs()))
            placeHeld(slot, nowUs);
    }
    // Every open part is tested, as anchors can move and deadlines need not follow the opening
    // order. After a close the next part has slid to index i, so i stays.
    for (size_t i = 0; i < m_open.size();) {
        if (deadlineOf(m_open[i]) <= nowUs)
            close(i);
        else
            ++i;
    }
}

void CPartAssembler::finish()
{
    // Held results go in first, or they would be lost with the run. No time is passed in, so the
    // latest one seen stands in for now.
    for (int slot = 0; slot < int(m_offsets.size()); ++slot)
        placeHeld(slot, m_latestUs);
    while (!m_open.empty())
        close(0);
}

void CPartAssembler::close(size_t index)
{
    // Taken out of m_open before anything else, so that the list is consistent by the time the
    // sink runs.
    Part part = std::move(m_open[index]);
    m_open.erase(m_open.begin() + std::ptrdiff_t(index));

    PartRecord record;
    record.name = m_definition.name;
    record.number = part.number;
    record.id = part.id;
    record.match = PartDefinition::matchName(m_definition.match);
    record.hasKey = part.key != NoValue;
    record.key = record.hasKey ? part.key : 0;
    int64_t firstArrival = NoValue;
    uint64_t filled = 0;
    bool ng = false;
    for (int i = 0; i < int(part.places.size()); ++i) {
        Slot& slot = part.places[size_t(i)];
        PartRecord::Camera camera;
        camera.key = m_definition.cameras.at(i);
        switch (slot.state) {
        case Slot::Result:
            camera.state = QStringLiteral("result");
            // A result with a "ui_error" entry counts as NG whatever verdict it carries.
            camera.verdict = slot.result.contains(QStringLiteral("ui_error"))
                                 ? QStringLiteral("NG")
                                 : slot.result.value(QStringLiteral("verdict")).toString();
            camera.imageNumber = slot.imageNumber;
            camera.result = std::move(slot.result);
            ng = ng || camera.verdict == QLatin1String("NG");
            if (firstArrival == NoValue || slot.arrivalUs < firstArrival)
                firstArrival = slot.arrivalUs;
            // One bit per camera in 64 bits, which is why a definition may not list more than
            // MaxCameras.
            filled |= uint64_t(1) << i;
            break;
        case Slot::Lost:
            camera.state = QStringLiteral("lost");
            camera.lost = std::move(slot.lost);
            // A lost camera is listed under missing as well, so it too keeps the part from being
            // complete.
            record.missing << camera.key;
            record.lost << camera.key;
            filled |= uint64_t(1) << i;
            break;
        case Slot::Empty:
            camera.state = QStringLiteral("missing");
            record.missing << camera.key;
            break;
        }
        record.cameras << camera;
    }
    record.complete = record.missing.isEmpty();
    // NG outranks incomplete: one NG result settles the verdict even if other cameras are missing.
    // OK needs a result from every camera.
    record.verdict = ng ? QStringLiteral("NG") : record.complete ? QStringLiteral("OK") : QStringLiteral("incomplete");
    // Taken from the arrivals themselves and not from the anchor, which by time may be a converted
    // device stamp. A part of lost records alone has no arrival and uses its opening.
    record.firstArrivalUs = firstArrival != NoValue ? firstArrival : part.openedUs;
    record.hasLastResult = part.lastResultUs != NoValue;
    record.lastResultUs = record.hasLastResult ? part.lastResultUs : 0;

    // Remembered and counted before the sink is called, so counts() read from inside the sink
    // already includes this part.
    m_handedOn.push_back({part.key, part.anchorUs, filled});
    if (int(m_handedOn.size()) > MaxRemembered)
        m_handedOn.pop_front();
    ++m_counts.parts;
    if (record.complete)
        ++m_counts.complete;
    if (ng)
        ++m_counts.ng;
    m_sink(record);
}
