/*
 * Keeps the cameras of one recording in step through a shared table of what each member will send
 * next. A member goes through join() and begin(), then awaitTurn(), sent() and announce() for one
 * band after another, and leave() at the end. The table of groups by folder holds weak pointers
 * only, so a group lives as long as a camera holds it.
 */
#include "ReplayGroup.h"

#include <algorithm>
#include <thread>

namespace {

// How often a waiting member looks whether its camera is told to stop.
constexpr std::chrono::milliseconds StopPoll{10};

// the mutex protects the groups: each recording's, while it has members
ztMutex g_groupsMutex;
// Where both mutexes are needed, in join(), this one is locked before the group's own.
std::map<QString, std::weak_ptr<ReplayGroup>> g_groups ZT_GUARDED_BY(g_groupsMutex);

int64_t utcNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::shared_ptr<ReplayGroup> ReplayGroup::join(const QString& folder, const Rank& first, int* member,
                                               Clock::duration* lateBy)
{
    std::shared_ptr<ReplayGroup> group;
    // Held until the return, so that two cameras starting at once cannot both find no group and
    // make one each.
    ztMutexLocker groups(g_groupsMutex);
    for (auto it = g_groups.begin(); it != g_groups.end();) {
        if (it->second.expired())
            it = g_groups.erase(it);
        else
            ++it;
    }
    // A folder not listed yet gets an empty entry here, whose lock() gives null.
    group = g_groups[folder].lock();
    {
        // a group whose members have all left has played: a start now begins anew
        const bool playing = group && [&group] {
            ztMutexLocker lock(group->m_mutex);
            return !group->m_members.empty();
        }();
        if (!playing) {
            group = std::make_shared<ReplayGroup>();
            g_groups[folder] = group;
        }
    }
    ztMutexLocker lock(group->m_mutex);
    *member = group->m_nextMember++;
    // The member counts in the others' turns from now on, even before its own begin() returns.
    group->m_members[*member].next = first;
    group->m_members[*member].reading = false;
    const Clock::time_point now = Clock::now();
    const Clock::time_point start = group->m_made + Lead;
    // With first images come at 5000 and 4200 the play counts from 4200. Once the beginning is
    // fixed a late member no longer shifts it.
    if (now < start || !group->m_begun)
        group->m_firstArrivalUs = std::min(group->m_firstArrivalUs, first.arrivalUs);
    *lateBy = group->m_begun ? now - group->m_beginning.at : Clock::duration::zero();
    group->m_changed.notify_all();
    return group;
}

void ReplayGroup::fixBeginningLocked()
{
    if (m_begun)
        return;
    m_begun = true;
    // The planned instant, not the one at which the first member woke, so that no member's wake-up
    // delay enters the due times.
    m_beginning.at = m_made + Lead;
    // the UTC clock read now, set back by how far the monotonic one is past the beginning
    const Clock::time_point now = Clock::now();
    m_beginning.utcNs = utcNowNs() - std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_beginning.at).count();
    m_beginning.firstArrivalUs = m_firstArrivalUs;
}

bool ReplayGroup::begin(int /*member*/, const std::function<bool()>& stopping, Beginning* beginning)
{
    const Clock::time_point start = m_made + Lead;
    for (;;) {
        if (stopping())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= start)
            break;
        // Slept in short pieces, so that a stop is noticed before the play begins. A member
        // joining after the start does not sleep at all.
        std::this_thread::sleep_for(std::min<Clock::duration>(start - now, StopPoll));
    }
    ztMutexLocker lock(m_mutex);
    fixBeginningLocked();
    *beginning = m_beginning;
    return true;
}

void ReplayGroup::announce(int member, const Rank& next)
{
    {
        ztMutexLocker lock(m_mutex);
        const auto found = m_members.find(member);
        if (found == m_members.end())
            return;
        found->second.next = next;
        found->second.reading = false;
    }
    m_changed.notify_all();
}

void ReplayGroup::sent(int member)
{
    // No signal needed: this can only make the others wait longer.
    ztMutexLocker lock(m_mutex);
    const auto found = m_members.find(member);
    if (found != m_members.end())
        found->second.reading = true;
}

bool ReplayGroup::awaitTurn(int member, const std::function<bool()>& stopping)
{
    ztMutexLocker lock(m_mutex);
    const auto mine = m_members.find(member);
    // A member that is not in the group has no turn to wait for.
    if (mine == m_members.end())
        return !stopping();
    const auto myTurn = [this, &mine]() ZT_REQUIRES(m_mutex) {
        for (const auto& entry : m_members) {
            if (entry.first == mine->first)
                continue;
            // One member still reading holds up the rest, since its next image may be the
            // earliest. Equal ranks do not block each other, or both would wait for ever.
            if (entry.second.reading || entry.second.next < mine->second.next)
                return false;
        }
        return true;
    };
    while (!myTurn()) {
        if (stopping())
            return false;
        // Limited in time because a camera told to stop does not signal m_changed.
        m_changed.wait_for(lock, StopPoll);
    }
    return !stopping();
}

void ReplayGroup::passEnded(int64_t lastArrivalUs, int64_t images)
{
    ztMutexLocker lock(m_mutex);
    m_lastArrivalUs = std::max(m_lastArrivalUs, lastArrivalUs);
    m_passImages = std::max(m_passImages, images);
}

int64_t ReplayGroup::passUs() const
{
    ztMutexLocker lock(m_mutex);
    if (m_passImages <= 0 || m_lastArrivalUs < m_beginning.firstArrivalUs)
        return 1000;
    // Arrivals from 0 to 900000 with 10 images have a mean interval of 100000, so a pass lasts
    // 1000000. The floor of 1000 keeps a single image from repeating with no time between.
    const int64_t span = m_lastArrivalUs - m_beginning.firstArrivalUs;
    // the next pass's first image one mean interval after this pass's last
    const int64_t interval = m_passImages > 1 ? span / (m_passImages - 1) : span;
    return std::max<int64_t>(1000, span + interval);
}

void ReplayGroup::leave(int member)
{
    {
        ztMutexLocker lock(m_mutex);
        m_members.erase(member);
    }
    // The member that left may have been the one the others were waiting for.
    m_changed.notify_all();
}
