#ifndef CPARTASSEMBLER_H
#define CPARTASSEMBLER_H

#include "PartRecord.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// One kind of part a station sees with several cameras, as the parts file
// declares it (CPartsFile). A value: one thread at a time.
struct PartDefinition
{
    enum class Match {
        Trigger, // the device's trigger count (frame "device" "trigger_count")
        FrameId, // the device's frame id (frame "device" "frame_id")
        Time,    // when the image was taken, on the host's clock (CPartAssembler)
    };

    QString name = QStringLiteral("part");
    QStringList cameras; // distinct camera keys, at most MaxCameras
    Match match = Match::Trigger;
    // Images whose frames reached the host within this long of the part's
    // first image belong to it: of its trigger (or frame id), or, matched by
    // time, any listed camera's.
    double windowMs = 200;
    // How much longer than the window a part waits for the results of its
    // images, which come after the algorithm has had them.
    double resultWaitMs = 1000;

    static constexpr int MaxCameras = 64;
    // "trigger", "frame_id", "time".
    static QString matchName(Match match);
};

// Puts the results of a part's cameras together into one PartRecord per
// part, for one definition.
//
// Each result of a listed camera (the map AlgorithmResultFunc delivers, its
// "frame" entry saying which image it is) goes into a part: the open one of
// its trigger count or frame id, or, matched by time, the open one whose
// earliest image was taken nearest to it within the window and that has no
// result of this camera yet; otherwise it opens a part.
//
// When an image was taken, matched by time: its arrival at the host, unless
// the device stamped it ("device" "timestamp_ns"), which a busy host's
// scheduling and a network's transfer do not delay. A device's clock has an
// epoch of its own, so its stamps are put on the host's clock with the
// camera's offset: the least difference of arrival and stamp over its last
// frames (the frame that came quickest), which follows a slow drift and
// starts again when a device counts from a new epoch. Until a camera's
// offset has LearnFrames stamps to go by (or, on a slow line, for at most
// half the result wait), its results are held back and then placed with
// what was learnt: the first frame of a run is often the slowest of all (a
// host still starting its threads), and an offset learnt from it alone would
// put the camera's first images after their parts.
//
// A lost record (the library's word that a trigger of the camera gave no
// image, offerLost()) closes the camera's slot as lost: the part is
// incomplete and names it, the record is no verdict. A part is handed on
// (the sink) as soon as every camera has its slot filled, or, incomplete,
// once the host's monotonic clock passes its first image's arrival (its
// opening, when a lost record opened it) plus the window and the result wait (expire()); finish() hands
// on what is still open, incomplete. So every part is handed on exactly once.
//
// A result that comes for a part already handed on (its camera's slot left
// empty) is late: it is counted, not put into a new part, so that no part is
// reported twice. A second result of an image (an algorithm that publishes
// twice), and a result that the match cannot place (no trigger count or
// frame id in its frame entry, an image of no known arrival), are counted
// too; the per-image results keep every one of them.
//
// Bounded: at most MaxOpen parts are open (past that the oldest is handed
// on at once, incomplete, and counted), and the last MaxRemembered parts
// handed on are remembered to tell late results by.
//
// Part ids are running numbers from 1, unless an id was handed in from
// outside (a PLC's): handInId() queues ids, and each part opened takes the
// oldest one waiting; bindId() ties an id to an image, and the part that
// gets the image takes it.
//
// One thread at a time: the hosts call it from their thread only; the sink
// is called from inside offer(), expire() and finish().
class CPartAssembler
{
public:
    using Sink = std::function<void(const PartRecord&)>;

    static constexpr int MaxOpen = 4096;
    static constexpr int MaxRemembered = 4096;
    static constexpr int MaxIdsWaiting = 1024;

    // What the assembler did not put into a part, and what it had to do.
    struct Counts
    {
        int64_t parts = 0;      // handed on
        int64_t complete = 0;   // of those, with every camera's result
        int64_t ng = 0;         // of those, NG
        int64_t late = 0;       // results for a part already handed on
        int64_t duplicates = 0; // further results of an image already in its part
        int64_t unplaced = 0;   // results the match could not place
        int64_t forced = 0;     // parts handed on early to keep MaxOpen
        int64_t idsDropped = 0; // handed-in ids refused while MaxIdsWaiting waited
    };

    CPartAssembler(const PartDefinition& definition, Sink sink);

    const PartDefinition& definition() const { return m_definition; }
    // Whether the definition lists the camera.
    bool covers(const QString& cameraKey) const { return slotOf(cameraKey) >= 0; }

    // A result map of a listed camera (others are ignored), with the image
    // number the host gave it, at nowUs on the host's monotonic clock
    // (CLOCK_MONOTONIC, µs: the clock of the frame entry's arrival times).
    void offer(const QString& cameraKey, const QVariantMap& result, int64_t imageNumber, int64_t nowUs);
    // A lost record of a listed camera (what its map's "lost" holds:
    // "kind", "trigger", "frame_id", "count", "frames"), at nowUs: a trigger
    // of the part's match that gave no image fills the camera's place as
    // lost; one that the match cannot place (an "images" record under
    // "trigger", any under "time") is counted, and the part shows the camera
    // missing when its time is up.
    void offerLost(const QString& cameraKey, const QVariantMap& lost, int64_t nowUs);
    // Hands on, incomplete, the parts whose time is up at nowUs.
    void expire(int64_t nowUs);
    // Hands on every open part, incomplete, as at the end of a run.
    void finish();

    // The next part opened takes id instead of its running number; ids
    // wait in order. false when MaxIdsWaiting wait already (the id is
    // dropped and counted).
    bool handInId(const QString& id);
    // The part that gets image imageNumber (the host's number) of the
    // camera takes id, whichever order the results come in: for ids whose
    // images are known when the id is (a trigger the host sent itself,
    // several parts on their way at once, several workers). An id may be
    // bound to an image of each of the part's cameras; the first of them
    // that comes names the part, and the others are let go. At most
    // MaxIdsWaiting bindings wait, the oldest let go first (counted as
    // dropped).
    void bindId(const QString& id, const QString& cameraKey, int64_t imageNumber);

    const Counts& counts() const { return m_counts; }
    int openParts() const { return int(m_open.size()); }

    // The host's monotonic clock now, µs (CLOCK_MONOTONIC on Linux).
    static int64_t monotonicNowUs();

private:
    static constexpr int64_t NoValue = INT64_MIN;

    // A result held back while its camera's clock offset is learnt.
    struct Held
    {
        QVariantMap result;
        int64_t imageNumber;
        int64_t arrivalUs;
        int64_t deviceUs;
    };
    // A device clock's offset from the host's: the least of arrival minus
    // stamp over the last two spans of OffsetSpan frames.
    struct ClockOffset
    {
        int64_t previous = INT64_MAX;
        int64_t current = INT64_MAX;
        int samples = 0;
        int learnt = 0;                 // stamps seen in this epoch
        int64_t learningSinceUs = 0;    // host time the epoch's first stamp came
        std::vector<Held> held;         // at most LearnFrames
        // Whether the stamp belongs to another epoch than the offset's (the
        // first stamp, a device that restarted its clock).
        bool newEpoch(int64_t deviceUs, int64_t arrivalUs) const;
        // Learns from one frame's stamp and arrival, starting a new epoch
        // when newEpoch() says so.
        void learn(int64_t deviceUs, int64_t arrivalUs, int64_t nowUs);
        // deviceUs on the host's clock, with what was learnt.
        int64_t hostTime(int64_t deviceUs) const { return deviceUs + std::min(previous, current); }
        // Whether results are still held back at nowUs.
        bool learning(int64_t nowUs, int64_t holdUs) const
        {
            return learnt < LearnFrames && nowUs - learningSinceUs < holdUs;
        }
    };
    static constexpr int OffsetSpan = 500;
    static constexpr int LearnFrames = 16;

    struct Slot
    {
        enum State { Empty, Result, Lost };
        State state = Empty;
        QVariantMap result;  // the result, for a Result slot
        QVariantMap lost;    // the lost record, for a Lost slot
        int64_t imageNumber = -1;
        int64_t arrivalUs = NoValue; // of the image's first frame: with the camera, the image's identity
    };
    struct Part
    {
        int64_t number = 0;
        QString id;                 // handed in; empty: the number is the id
        int64_t key = NoValue;      // trigger count or frame id; NoValue for time
        int64_t anchorUs = NoValue; // its earliest image's arrival, NoValue when a lost record opened it
        int64_t openedUs = 0;       // when its first result or lost record reached the host
        int64_t lastResultUs = NoValue;
        std::vector<Slot> places;    // by the definition's camera order
        int filled = 0;
    };
    // What is left of a part handed on, to tell its late results by.
    struct Remembered
    {
        int64_t key;
        int64_t anchorUs;
        uint64_t filled; // bit n: camera n had its slot filled
    };

    int slotOf(const QString& cameraKey) const;
    // The key of a result under the match; NoValue when it has none.
    int64_t keyOf(const QVariantMap& frame) const;
    // The open part the result or lost map of camera slot belongs to; null
    // when none is open for it.
    Part* findOpen(int slot, int64_t key, int64_t arrivalUs);
    // Whether a part already handed on had the slot left empty and would
    // have taken this one.
    bool wasHandedOn(int slot, int64_t key, int64_t arrivalUs) const;
    Part& open(int64_t key, int64_t anchorUs, int64_t nowUs);
    // The part a delivery of camera slot goes into, open or opened for it;
    // null, and counted, for one whose part was handed on or has the
    // camera's slot filled already.
    Part* partFor(int slot, int64_t key, int64_t arrivalUs, int64_t nowUs);
    // The id bound to the camera slot's image, if any, for part (unless it
    // has one); its other bindings are let go.
    void takeBoundId(Part& part, int slot, int64_t imageNumber);
    // One more slot of part filled: hands it on when it was the last.
    void filled(Part& part);
    // Hands on the open part at index, complete or not.
    void close(size_t index);
    int64_t deadlineOf(const Part& part) const;
    // The device's stamp of the frame entry's image, µs; NoValue for none.
    static int64_t deviceStampUs(const QVariantMap& frame);
    // Puts a result into its part, timeUs being when its image was taken
    // (by time) or its arrival (by count or id).
    void place(int slot, const QVariantMap& result, int64_t imageNumber, int64_t key, int64_t arrivalUs,
               int64_t timeUs, int64_t nowUs);
    // Places the results camera slot holds back, with its offset as it is.
    void placeHeld(int slot, int64_t nowUs);
    // How long results are held back at most while an offset is learnt.
    int64_t holdUs() const;

    PartDefinition m_definition;
    Sink m_sink;
    std::vector<Part> m_open;          // in opening order
    std::vector<ClockOffset> m_offsets; // by the definition's camera order
    std::deque<Remembered> m_handedOn; // the last MaxRemembered, oldest first
    std::deque<QString> m_ids;         // handed in, waiting for a part
    // bindId's, oldest first: (camera slot, image number) and the id
    struct Binding
    {
        int slot;
        int64_t imageNumber;
        QString id;
    };
    std::deque<Binding> m_bound;
    int64_t m_numbers = 0;
    int64_t m_latestUs = 0; // the latest time a caller gave, for finish()
    Counts m_counts;
};

#endif // CPARTASSEMBLER_H
