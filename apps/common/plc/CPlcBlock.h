#ifndef CPLCBLOCK_H
#define CPLCBLOCK_H

#include "PlcRegisterMap.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

struct PartRecord;

// One block of the PLC's register map: the handshake of one part
// definition's cameras (or of one camera, without a parts file). The PLC
// writes a part id and the trigger; the station triggers the cameras and
// answers the id with its verdict, or with no-result once the deadline has
// passed. Which image answers which trigger: each trigger expects, of every
// camera it was sent to, the image after the last one expected, and no
// image the camera had completed before it (the images a camera in
// software-trigger mode completes are its triggers', in order); a lost
// record of the library (a trigger that gave no image) frees its place, and
// the later triggers' expectations move down one. The result, or the part
// record, of an expected image answers its trigger, whatever order results
// come in.
//
// The answers go into a queue behind the one shown in the result block, in
// the order of their triggers (a part whose verdict came early waits for
// the earlier parts' answers, at most until their deadline), as a PLC that
// tracks its parts in a queue expects them:
// with "toggle" the next one is shown once a client has read the shown one
// (so none is overwritten unseen); with "strobe" the shown one stays until
// the PLC acknowledges it, the block then reads cleared until a client has
// read it so, and the next one follows.
//
// Bounded: at most MaxTracked triggers are followed (the oldest answered
// ones are let go first) and MaxWaiting answers wait; past that the oldest
// waiting answer is dropped and counted.
//
// One thread at a time: the host's thread, which serves the PLC too.
class CPlcBlock
{
public:
    enum class Handshake { Toggle, Strobe };

    static constexpr int MaxTracked = 1024;
    static constexpr int MaxWaiting = 64;
    // A trigger whose images have not come this long after its answer is
    // let go: they never will.
    static constexpr int64_t ForgetAfterUs = 60'000'000;

    struct Counts
    {
        int64_t triggers = 0;
        int64_t ok = 0;
        int64_t ng = 0;
        int64_t incomplete = 0;
        int64_t noResult = 0;     // the deadline passed first
        int64_t lostTriggers = 0; // the library reported a trigger without an image
        int64_t overlapped = 0;   // triggers while an earlier one was unanswered
        int64_t late = 0;         // results of triggers already answered no-result
        int64_t notSent = 0;      // triggers that reached no camera
        int64_t dropped = 0;      // answers dropped from a full queue
    };

    // Called with each fault as it happens.
    using FaultSink = std::function<void(PlcRegisterMap::FaultCode)>;

    // cameras: the block's camera keys, in the definition's order.
    CPlcBlock(PlcRegisterMap::BlockKind kind, const QString& name, const QStringList& cameras, Handshake handshake,
              int deadlineMs, FaultSink faults);

    PlcRegisterMap::BlockKind kind() const { return m_kind; }
    const QString& name() const { return m_name; }
    const QStringList& cameras() const { return m_cameras; }

    // A trigger with the PLC's part id, sent at nowUs (CLOCK_MONOTONIC µs)
    // to the cameras whose imagesBefore is not negative: each one's count
    // of completed images just before it was sent. Returns, per camera, the
    // number of the image expected (-1 for a camera it was not sent to).
    QVector<int64_t> triggered(uint32_t id, const QVector<int64_t>& imagesBefore, int64_t nowUs);
    // The result of a camera's image (camera blocks).
    void result(int camera, int64_t imageNumber, PlcRegisterMap::VerdictCode verdict, int defects, int64_t nowUs);
    // A part record (part blocks).
    void part(const PartRecord& record, int64_t nowUs);
    // The library's record of a software trigger of the camera that gave
    // no image, sent at sentUs.
    void lost(int camera, int64_t sentUs, int64_t nowUs);
    // Answers no-result the triggers whose deadline has passed.
    void tick(int64_t nowUs);
    // Whether a trigger waits for its answer.
    bool busy() const;

    // A client read the result block; the PLC acknowledged the answer.
    void resultRead();
    void acknowledge();
    void resetCounts();
    void setCamerasRunning(bool running) { m_running = running; }

    const Counts& counts() const { return m_counts; }
    // The block's input registers, Stride of them.
    QVector<quint16> registers() const;

private:
    struct Answer
    {
        uint32_t id = 0;
        PlcRegisterMap::VerdictCode verdict = PlcRegisterMap::NoVerdict;
        int defects = 0;
        int64_t answerMs = 0;
    };
    struct Trigger
    {
        uint32_t id = 0;
        int64_t sentUs = 0;
        std::vector<int64_t> base;     // per camera: its image count when sent; -1 not sent
        std::vector<int64_t> expected; // per camera: the image awaited; -1 none (not sent, come, lost)
        int waiting = 0;               // cameras still expected
        bool answered = false;
        int64_t answeredUs = 0;
        Answer answer;                 // once answered
        bool released = false;         // its answer went to the queue
    };

    // The trigger expecting that image of the camera; end() for none.
    std::deque<Trigger>::iterator expecting(int camera, int64_t imageNumber);
    // The image of trigger's camera came, or will not.
    void arrived(Trigger& trigger, int camera);
    void answer(Trigger& trigger, PlcRegisterMap::VerdictCode verdict, int defects, int64_t nowUs);
    // Queues the answers of the triggers answered so far, in the order the
    // triggers were sent.
    void release(int64_t nowUs);
    // Shows the next waiting answer, if the handshake lets it.
    void advance();
    // Lets go of the triggers that need nothing more.
    void prune(int64_t nowUs);

    const PlcRegisterMap::BlockKind m_kind;
    const QString m_name;
    const QStringList m_cameras;
    const Handshake m_handshake;
    const int64_t m_deadlineUs;
    const FaultSink m_faults;
    std::vector<int64_t> m_nextImage; // per camera: the next image a trigger may expect
    std::deque<Trigger> m_triggers;   // in sending order
    std::deque<Answer> m_waiting;
    std::optional<Answer> m_shown;
    bool m_shownRead = false; // a client read the result block since it changed
    bool m_toggle = false;
    uint16_t m_sequence = 0;
    bool m_running = false;
    PlcRegisterMap::FaultCode m_lastError = PlcRegisterMap::NoFault;
    Counts m_counts;
};

#endif // CPLCBLOCK_H
