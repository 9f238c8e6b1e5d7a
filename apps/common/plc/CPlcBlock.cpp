/*
 * Follows one block's triggers from sending to the answer the PLC reads. triggered() notes which
 * image number each camera should deliver; result(), part(), lost() and tick() use that to settle
 * a trigger through answer(). release() then passes answers on strictly in the order of the
 * triggers, into a queue from which advance() shows one at a time, as resultRead() and
 * acknowledge() allow. prune() drops triggers that need no more following, and registers() lays
 * the present state out as words. Times are in microseconds and come from the caller.
 */
#include "CPlcBlock.h"

#include "PartRecord.h"

#include <QVariant>

#include <algorithm>
#include <climits>

using namespace PlcRegisterMap;

namespace {

void put32(QVector<quint16>& words, int at, int64_t value)
{
    // Clamped first, so a count too large stays at the maximum instead of wrapping to a small one.
    // The high word comes first: 70000 is written as 1, 4464.
    const auto v = uint32_t(std::clamp<int64_t>(value, 0, UINT32_MAX));
    words[at] = quint16(v >> 16);
    words[at + 1] = quint16(v & 0xffffu);
}

quint16 saturated16(int64_t value)
{
    return quint16(std::clamp<int64_t>(value, 0, 0xffff));
}

} // namespace

CPlcBlock::CPlcBlock(BlockKind kind, const QString& name, const QStringList& cameras, Handshake handshake,
                     int deadlineMs, FaultSink faults)
    : m_kind(kind)
    , m_name(name)
    , m_cameras(cameras)
    , m_handshake(handshake)
    , m_deadlineUs(int64_t(deadlineMs) * 1000)
    , m_faults(std::move(faults))
    , m_nextImage(size_t(cameras.size()), 0)
{
}

QVector<int64_t> CPlcBlock::triggered(uint32_t id, const QVector<int64_t>& imagesBefore, int64_t nowUs)
{
    ++m_counts.triggers;
    // Asked before the new trigger joins the list, or it would count as overlapping itself.
    if (busy())
        ++m_counts.overlapped;
    Trigger trigger;
    trigger.id = id;
    trigger.sentUs = nowUs;
    trigger.base.assign(size_t(m_cameras.size()), -1);
    trigger.expected.assign(size_t(m_cameras.size()), -1);
    QVector<int64_t> expected(m_cameras.size(), -1);
    for (int c = 0; c < m_cameras.size() && c < imagesBefore.size(); ++c) {
        // A negative count marks a camera this trigger did not go to; it keeps -1 and is not
        // waited for.
        if (imagesBefore[c] < 0)
            continue;
        // Image numbers count from 0, so the count so far is the next image's number. Earlier
        // triggers may still have images under way, and m_nextImage reserves theirs: with 5 images
        // delivered, two quick triggers expect 5 and then 6, although both were given 5.
        const int64_t image = std::max(imagesBefore[c], m_nextImage[size_t(c)]);
        trigger.base[size_t(c)] = imagesBefore[c];
        trigger.expected[size_t(c)] = image;
        m_nextImage[size_t(c)] = image + 1;
        expected[c] = image;
        ++trigger.waiting;
    }
    m_triggers.push_back(std::move(trigger));
    // No camera was triggered, so no image can ever settle this one. It is answered right away but
    // still takes its place in the order, and the PLC gets one answer for it like for the others.
    if (m_triggers.back().waiting == 0) {
        ++m_counts.notSent;
        m_faults(TriggerNotSent);
        m_lastError = TriggerNotSent;
        answer(m_triggers.back(), VerdictNoResult, 0, nowUs);
    }
    prune(nowUs);
    return expected;
}

std::deque<CPlcBlock::Trigger>::iterator CPlcBlock::expecting(int camera, int64_t imageNumber)
{
    return std::find_if(m_triggers.begin(), m_triggers.end(), [&](const Trigger& t) {
        return t.expected[size_t(camera)] == imageNumber;
    });
}

void CPlcBlock::arrived(Trigger& trigger, int camera)
{
    // Both change together: waiting stays the number of cameras whose image is still to come,
    // which prune() relies on. The -1 also keeps the same image from matching twice.
    trigger.expected[size_t(camera)] = -1;
    --trigger.waiting;
}

void CPlcBlock::result(int camera, int64_t imageNumber, VerdictCode verdict, int defects, int64_t nowUs)
{
    if (camera < 0 || camera >= m_cameras.size())
        return;
    const auto trigger = expecting(camera, imageNumber);
    if (trigger == m_triggers.end())
        return; // an image of no trigger of the PLC's
    arrived(*trigger, camera);
    // The first result settles the trigger. A further camera's result, or one that comes after the
    // deadline's answer, adds to the late count and changes nothing the PLC sees.
    if (trigger->answered)
        ++m_counts.late;
    else
        answer(*trigger, verdict, defects, nowUs);
    // Last, because it may remove the very trigger the iterator points to.
    prune(nowUs);
}

void CPlcBlock::part(const PartRecord& record, int64_t nowUs)
{
    auto trigger = m_triggers.end();
    for (const PartRecord::Camera& camera : record.cameras) {
        const int c = int(m_cameras.indexOf(camera.key));
        if (c < 0 || camera.imageNumber < 0)
            continue;
        // One camera with a matching image is enough to find the trigger; the rest of the record
        // is taken to belong to the same part.
        trigger = expecting(c, camera.imageNumber);
        if (trigger != m_triggers.end())
            break;
    }
    if (trigger == m_triggers.end())
        return;
    int defects = 0;
    for (const PartRecord::Camera& camera : record.cameras) {
        const int c = int(m_cameras.indexOf(camera.key));
        // A camera that has already arrived, or was never triggered, holds -1 and must not lower
        // waiting again.
        if (c >= 0 && trigger->expected[size_t(c)] >= 0 && camera.imageNumber == trigger->expected[size_t(c)])
            arrived(*trigger, c);
        // Summed over all cameras in the record, even those whose image matched nothing here; a
        // missing "defect_count" adds 0.
        defects += camera.result.value(QStringLiteral("defect_count")).toInt();
    }
    const VerdictCode verdict = record.verdict == QLatin1String("OK")   ? VerdictOk
                                : record.verdict == QLatin1String("NG") ? VerdictNg
                                                                        : VerdictIncomplete;
    if (trigger->answered)
        ++m_counts.late;
    else
        answer(*trigger, verdict, defects, nowUs);
    prune(nowUs);
}

void CPlcBlock::lost(int camera, int64_t sentUs, int64_t nowUs)
{
    if (camera < 0 || camera >= m_cameras.size())
        return;
    const size_t c = size_t(camera);
    // the library stamps its trigger just after the host's own stamp: the
    // last trigger sent before it is the lost one
    auto trigger = m_triggers.end();
    for (auto it = m_triggers.begin(); it != m_triggers.end(); ++it) {
        // No break at a match: the list is in sending order, and the last one that fits is wanted.
        if (it->expected[c] >= 0 && it->sentUs <= sentUs)
            trigger = it;
    }
    if (trigger == m_triggers.end())
        return;
    ++m_counts.lostTriggers;
    m_lastError = LostTrigger;
    m_faults(LostTrigger);
    // the later triggers' images come one place earlier
    int64_t previous = trigger->expected[c] - 1;
    // The expected number was read above, since this overwrites it with -1.
    arrived(*trigger, camera);
    for (auto it = trigger + 1; it != m_triggers.end(); ++it) {
        if (it->expected[c] < 0)
            continue;
        // If triggers expect 5, 6 and 7 and the second is lost, previous starts at 5 and the third
        // moves from 7 to 6. It never goes below base, the images already counted when that
        // trigger was sent.
        it->expected[c] = std::max(it->base[c], previous + 1);
        previous = it->expected[c];
    }
    m_nextImage[c] = previous + 1;
    // While other cameras are still expected, the trigger stays open for their result or the
    // deadline.
    if (trigger->waiting == 0 && !trigger->answered)
        answer(*trigger, VerdictIncomplete, 0, nowUs);
    prune(nowUs);
}

void CPlcBlock::tick(int64_t nowUs)
{
    bool missed = false;
    for (Trigger& trigger : m_triggers) {
        // An answered trigger stays in the list, so its image, if it still comes, is recognised
        // and counted as late. Several missed in one tick get an answer each but raise one fault
        // together.
        if (!trigger.answered && trigger.sentUs + m_deadlineUs <= nowUs) {
            answer(trigger, VerdictNoResult, 0, nowUs);
            missed = true;
        }
    }
    if (missed) {
        m_lastError = DeadlineMissed;
        m_faults(DeadlineMissed);
    }
    prune(nowUs);
}

bool CPlcBlock::busy() const
{
    return std::any_of(m_triggers.cbegin(), m_triggers.cend(), [](const Trigger& t) { return !t.answered; });
}

void CPlcBlock::answer(Trigger& trigger, VerdictCode verdict, int defects, int64_t nowUs)
{
    trigger.answered = true;
    trigger.answeredUs = nowUs;
    // The time is left at 0 here; release() fills it in.
    trigger.answer = {trigger.id, verdict, defects, 0};
    switch (verdict) {
    case VerdictOk:
        ++m_counts.ok;
        break;
    case VerdictNg:
        ++m_counts.ng;
        break;
    case VerdictIncomplete:
        ++m_counts.incomplete;
        break;
    case VerdictNoResult:
        ++m_counts.noResult;
        break;
    case NoVerdict:
        break;
    }
    release(nowUs);
}

void CPlcBlock::release(int64_t nowUs)
{
    for (Trigger& trigger : m_triggers) {
        if (trigger.released)
            continue;
        // An open trigger holds back all later ones, so the PLC never gets answers out of order:
        // if the second is settled first, it waits until the first is.
        if (!trigger.answered)
            break;
        trigger.released = true;
        // Measured up to the release, so time spent waiting behind an older trigger is included.
        trigger.answer.answerMs = (nowUs - trigger.sentUs) / 1000;
        // When the PLC reads too slowly the oldest unread answer gives way to the new one, and the
        // queue stays bounded.
        if (int(m_waiting.size()) >= MaxWaiting) {
            m_waiting.pop_front();
            ++m_counts.dropped;
            m_lastError = AnswersDropped;
            m_faults(AnswersDropped);
        }
        m_waiting.push_back(trigger.answer);
    }
    advance();
}

void CPlcBlock::advance()
{
    if (m_waiting.empty())
        return;
    // toggle: the shown answer has been read; strobe: it was acknowledged
    // and the cleared block read
    if (m_shown && m_handshake == Handshake::Strobe)
        return;
    // Before the first answer there is nothing to have read, hence the test of the sequence. After
    // a strobe's acknowledge m_shown is empty, yet the cleared block must be read before the next
    // answer appears.
    if ((m_shown || m_sequence > 0) && !m_shownRead)
        return;
    m_shown = m_waiting.front();
    m_waiting.pop_front();
    // Toggle and sequence change with the answer, so that the PLC can tell two answers with equal
    // contents apart.
    m_toggle = !m_toggle;
    ++m_sequence;
    m_shownRead = false;
}

void CPlcBlock::resultRead()
{
    if (m_shownRead)
        return;
    m_shownRead = true;
    // If nothing is waiting, the read is remembered in m_shownRead and the next released answer is
    // shown at once.
    advance();
}

void CPlcBlock::acknowledge()
{
    if (m_handshake != Handshake::Strobe || !m_shown)
        return;
    m_shown.reset();
    // Set back so that the PLC sees the block without ResultReady once: the next answer comes
    // after that read, not here.
    m_shownRead = false;
}

void CPlcBlock::resetCounts()
{
    // Counters and last error only: open triggers, waiting answers and the handshake's state go on
    // undisturbed.
    m_counts = Counts();
    m_lastError = NoFault;
}

void CPlcBlock::prune(int64_t nowUs)
{
    while (!m_triggers.empty()) {
        const Trigger& oldest = m_triggers.front();
        // Answered is not enough to be done: with images still to come the trigger is kept to
        // catch them, until ForgetAfterUs has passed since its answer.
        const bool done = oldest.released && oldest.waiting == 0;
        const bool forgotten = oldest.released && nowUs - oldest.answeredUs > ForgetAfterUs;
        if (!done && !forgotten && int(m_triggers.size()) <= MaxTracked)
            break;
        // more unanswered triggers than can be followed: no answer will come
        if (!m_triggers.front().answered)
            answer(m_triggers.front(), VerdictNoResult, 0, nowUs);
        // By now its answer has been copied to the waiting queue, as the oldest trigger has none
        // before it to hold it back.
        m_triggers.pop_front();
    }
}

QVector<quint16> CPlcBlock::registers() const
{
    // Starts as zeros, so the part, verdict, defects and time read 0 while no answer is shown.
    QVector<quint16> words(Stride, 0);
    words[Block::Kind] = m_kind;
    words[Block::Status] = quint16((m_running ? BlockReady : 0) | (busy() ? Busy : 0));
    words[Block::Sequence] = m_sequence;
    words[Block::ResultFlags] = quint16((m_toggle ? Toggle : 0) | (m_shown ? ResultReady : 0));
    if (m_shown) {
        put32(words, Block::PartId, m_shown->id);
        words[Block::Verdict] = m_shown->verdict;
        words[Block::Defects] = saturated16(m_shown->defects);
        words[Block::AnswerMs] = saturated16(m_shown->answerMs);
    }
    // The answer being shown has left the queue and is not counted here.
    words[Block::Waiting] = saturated16(int64_t(m_waiting.size()));
    put32(words, Block::Triggers, m_counts.triggers);
    put32(words, Block::Ok, m_counts.ok);
    put32(words, Block::Ng, m_counts.ng);
    put32(words, Block::Incomplete, m_counts.incomplete);
    put32(words, Block::NoResult, m_counts.noResult);
    put32(words, Block::LostTriggers, m_counts.lostTriggers);
    put32(words, Block::Overlapped, m_counts.overlapped);
    put32(words, Block::Late, m_counts.late);
    put32(words, Block::NotSent, m_counts.notSent);
    words[Block::LastError] = m_lastError;
    return words;
}
