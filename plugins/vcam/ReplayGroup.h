#ifndef REPLAYGROUP_H
#define REPLAYGROUP_H

#include "ztMutex.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>

// The virtual cameras of a process that play one recording together, so
// that its cameras' images go out in the order they were recorded in and,
// with the original timing, with the intervals between cameras as
// recorded: the parts they saw form again as they did.
//
// The first camera to start playing a recording makes its group; the play
// begins Lead later, so the cameras a host starts with it (one after the
// other, within milliseconds) are in from the first image. A camera that
// joins later plays from where it is: its images that are due already go
// at once. An image goes only when no member still has an earlier one to
// send (Rank), nor is still reading its next one: the members take turns
// in the recording's order whatever their timing. The group ends with its
// last member; a later start makes a new one, with a new beginning.
//
// Thread-safe: each member calls from its own camera thread.
class ReplayGroup
{
public:
    using Clock = std::chrono::steady_clock;

    // Where an image stands in the play: its pass (a looped recording
    // counts them from 0), its arrival when recorded, its place in the index.
    struct Rank
    {
        int64_t pass = 0;
        int64_t arrivalUs = 0;
        int64_t position = 0;
        bool operator<(const Rank& other) const
        {
            if (pass != other.pass)
                return pass < other.pass;
            if (arrivalUs != other.arrivalUs)
                return arrivalUs < other.arrivalUs;
            return position < other.position;
        }
        // A member that has sent its last image.
        static Rank last() { return Rank{std::numeric_limits<int64_t>::max(), 0, 0}; }
    };

    // When the play began: on the monotonic clock and on the UTC clock (ns
    // since 1970) at the same instant, and the recording's first arrival
    // among the members then (µs, CLOCK_MONOTONIC of the recording), which
    // the original timing counts from.
    struct Beginning
    {
        Clock::time_point at;
        int64_t utcNs = 0;
        int64_t firstArrivalUs = 0;
    };

    static constexpr std::chrono::milliseconds Lead{200};

    // The group playing folder (a canonical path), joined, with the
    // member's first image; a new one when none plays it. *lateBy: how long
    // after the play began the member joined, zero for one that is in from
    // the beginning.
    static std::shared_ptr<ReplayGroup> join(const QString& folder, const Rank& first, int* member,
                                             Clock::duration* lateBy);

    // Waits for the play to begin; false when stopping() says so first
    // (asked every few milliseconds).
    bool begin(int member, const std::function<bool()>& stopping, Beginning* beginning);
    // The member's next image (Rank::last() for none): the others' later
    // images wait for it.
    void announce(int member, const Rank& next);
    // The member's image went: until its next announce() the others wait.
    void sent(int member);
    // Waits until the member's announced image is the earliest of the
    // group's; false when stopping() says so first.
    bool awaitTurn(int member, const std::function<bool()>& stopping);
    // The member played its pass to its end, its last image recorded at
    // lastArrivalUs, after images of that pass.
    void passEnded(int64_t lastArrivalUs, int64_t images);
    // How long a pass of the recording lasts in the original timing: from
    // the first arrival to the last of every member that ended one, and one
    // interval more; 1 ms at least.
    int64_t passUs() const;
    void leave(int member);

private:
    struct Member
    {
        Rank next;
        bool reading = true; // reading its next image: not announced yet
    };

    // Fixes the beginning at the first call after Lead: the earliest first
    // image of the members in by then.
    void fixBeginningLocked() ZT_REQUIRES(m_mutex);

    const Clock::time_point m_made = Clock::now();
    // the mutex protects the fields below; m_changed is signalled when a member's state changes
    mutable ztMutex m_mutex;
    ztConditionVariable m_changed;
    std::map<int, Member> m_members ZT_GUARDED_BY(m_mutex);
    int m_nextMember ZT_GUARDED_BY(m_mutex) = 0;
    bool m_begun ZT_GUARDED_BY(m_mutex) = false;
    Beginning m_beginning ZT_GUARDED_BY(m_mutex);
    int64_t m_firstArrivalUs ZT_GUARDED_BY(m_mutex) = std::numeric_limits<int64_t>::max();
    int64_t m_lastArrivalUs ZT_GUARDED_BY(m_mutex) = std::numeric_limits<int64_t>::min();
    int64_t m_passImages ZT_GUARDED_BY(m_mutex) = 0; // the most images of a member's pass
};

#endif // REPLAYGROUP_H
