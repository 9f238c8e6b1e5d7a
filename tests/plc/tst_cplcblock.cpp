// The handshake of one block of the PLC's register map, fed as the station
// feeds it: triggers with each camera's image count, results and part
// records by image number, the library's lost records, the clock.
#include "CPlcBlock.h"
#include "PartRecord.h"

#include <QtTest>

using namespace PlcRegisterMap;

namespace {

const int DeadlineMs = 100;

struct Shown
{
    uint16_t sequence;
    uint16_t flags;
    uint32_t id;
    uint16_t verdict;
    uint16_t defects;
    uint16_t waiting;
};

Shown shown(const CPlcBlock& block)
{
    const QVector<quint16> r = block.registers();
    return {r[Block::Sequence], r[Block::ResultFlags], uint32_t(r[Block::PartId]) << 16 | r[Block::PartId + 1],
            r[Block::Verdict], r[Block::Defects], r[Block::Waiting]};
}

PartRecord partOf(const QList<QPair<QString, int64_t>>& images, const QString& verdict, int defectsEach)
{
    PartRecord record;
    record.name = QStringLiteral("tray");
    record.verdict = verdict;
    for (const auto& image : images) {
        PartRecord::Camera camera;
        camera.key = image.first;
        camera.state = QStringLiteral("result");
        camera.imageNumber = image.second;
        camera.result.insert(QStringLiteral("defect_count"), defectsEach);
        record.cameras << camera;
    }
    return record;
}

} // namespace

class tst_CPlcBlock : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_faults.clear(); }
    void resultsAnswerTheirTriggersInAnyOrder();
    void earlyAnswerWaitsForTheDeadlineAtMost();
    void lostTriggerMovesTheLaterOnesDown();
    void deadlineAnswersNoResultAndTheResultIsLate();
    void toggleShowsEachAnswerUntilRead();
    void strobeHoldsUntilAcknowledged();
    void triggerSentNowhereIsAnsweredAtOnce();
    void waitingAnswersAreBounded();
    void partRecordAnswersByAnyOfItsImages();
    void imagesBeforeTheTriggerAreNotItsOwn();

private:
    QList<FaultCode> m_faults;
    CPlcBlock::FaultSink faults()
    {
        return [this](FaultCode code) { m_faults << code; };
    }
};

// Two parts on their way; the second image's result comes first (two
// workers): each id gets its own image's verdict, and the answers come in
// the order of the triggers.
void tst_CPlcBlock::resultsAnswerTheirTriggersInAnyOrder()
{
    CPlcBlock block(CameraBlock, QStringLiteral("cam"), {QStringLiteral("cam")}, CPlcBlock::Handshake::Toggle,
                    DeadlineMs, faults());
    QCOMPARE(block.triggered(11, {0}, 1000), QVector<int64_t>{0});
    QCOMPARE(block.triggered(12, {0}, 2000), QVector<int64_t>{1});
    QCOMPARE(block.counts().overlapped, 1);
    block.result(0, 1, VerdictNg, 3, 3000);
    QCOMPARE(shown(block).sequence, 0); // 11 first
    QCOMPARE(block.counts().ng, 1);
    block.result(0, 0, VerdictOk, 0, 3100);
    QCOMPARE(shown(block).id, 11u);
    QCOMPARE(shown(block).verdict, VerdictOk);
    QCOMPARE(shown(block).waiting, 1);
    block.resultRead();
    QCOMPARE(shown(block).id, 12u);
    QCOMPARE(shown(block).verdict, VerdictNg);
    QCOMPARE(shown(block).defects, 3);
    QVERIFY(!block.busy());
    QCOMPARE(block.counts().ok, 1);
}

// An early verdict waits for an earlier part's at most until that one's
// deadline.
void tst_CPlcBlock::earlyAnswerWaitsForTheDeadlineAtMost()
{
    CPlcBlock block(CameraBlock, QStringLiteral("cam"), {QStringLiteral("cam")}, CPlcBlock::Handshake::Toggle,
                    DeadlineMs, faults());
    block.triggered(21, {0}, 0);
    block.triggered(22, {0}, 1000);
    block.result(0, 1, VerdictOk, 0, 2000);
    block.tick(DeadlineMs * 1000 - 1);
    QCOMPARE(shown(block).sequence, 0);
    block.tick(DeadlineMs * 1000);
    QCOMPARE(shown(block).id, 21u);
    QCOMPARE(shown(block).verdict, VerdictNoResult);
    block.resultRead();
    QCOMPARE(shown(block).id, 22u);
    QCOMPARE(shown(block).verdict, VerdictOk);
}

// The first of three triggers gave no image: the library's record of it
// (by when it was sent) frees its place, so the image that comes is the
// second's, and the first is answered incomplete.
void tst_CPlcBlock::lostTriggerMovesTheLaterOnesDown()
{
    CPlcBlock block(CameraBlock, QStringLiteral("cam"), {QStringLiteral("cam")}, CPlcBlock::Handshake::Toggle,
                    10000, faults());
    block.triggered(1, {5}, 1000);
    block.triggered(2, {5}, 2000);
    block.triggered(3, {5}, 3000);
    block.lost(0, 1005, 200000);
    QCOMPARE(shown(block).id, 1u);
    QCOMPARE(shown(block).verdict, VerdictIncomplete);
    QCOMPARE(block.counts().lostTriggers, 1);
    QCOMPARE(m_faults, QList<FaultCode>{LostTrigger});
    block.resultRead();
    block.result(0, 5, VerdictOk, 0, 201000);
    QCOMPARE(shown(block).id, 2u);
    block.resultRead();
    block.result(0, 6, VerdictNg, 1, 202000);
    QCOMPARE(shown(block).id, 3u);
    QCOMPARE(shown(block).verdict, VerdictNg);
    QVERIFY(!block.busy());
}

void tst_CPlcBlock::deadlineAnswersNoResultAndTheResultIsLate()
{
    CPlcBlock block(CameraBlock, QStringLiteral("cam"), {QStringLiteral("cam")}, CPlcBlock::Handshake::Toggle,
                    DeadlineMs, faults());
    block.triggered(7, {0}, 1000);
    block.tick(1000 + DeadlineMs * 1000 - 1);
    QVERIFY(block.busy());
    QCOMPARE(shown(block).sequence, 0);
    block.tick(1000 + DeadlineMs * 1000);
    QCOMPARE(shown(block).id, 7u);
    QCOMPARE(shown(block).verdict, VerdictNoResult);
    QCOMPARE(block.counts().noResult, 1);
    QCOMPARE(m_faults, QList<FaultCode>{DeadlineMissed});
    block.resultRead();
    block.result(0, 0, VerdictOk, 0, 500000);
    QCOMPARE(block.counts().late, 1);
    QCOMPARE(block.counts().ok, 0);
    QCOMPARE(shown(block).sequence, 1);
}

// Toggle: the toggle flips and the sequence counts with each answer shown;
// an answer waits until a client has read the one before.
void tst_CPlcBlock::toggleShowsEachAnswerUntilRead()
{
    CPlcBlock block(CameraBlock, QStringLiteral("cam"), {QStringLiteral("cam")}, CPlcBlock::Handshake::Toggle,
                    DeadlineMs, faults());
    block.triggered(1, {0}, 0);
    block.triggered(2, {0}, 0);
    block.result(0, 0, VerdictOk, 0, 10);
    block.result(0, 1, VerdictOk, 0, 20);
    QCOMPARE(shown(block).id, 1u);
    QCOMPARE(shown(block).flags, uint16_t(Toggle | ResultReady));
    QCOMPARE(shown(block).waiting, 1);
    block.resultRead();
    QCOMPARE(shown(block).id, 2u);
    QCOMPARE(shown(block).flags, uint16_t(ResultReady));
    QCOMPARE(shown(block).sequence, 2);
    block.resultRead();
    QCOMPARE(shown(block).id, 2u); // stays until the next answer
}

// Strobe: shown until acknowledged, then cleared until a client has read
// it so, then the next one.
void tst_CPlcBlock::strobeHoldsUntilAcknowledged()
{
    CPlcBlock block(CameraBlock, QStringLiteral("cam"), {QStringLiteral("cam")}, CPlcBlock::Handshake::Strobe,
                    DeadlineMs, faults());
    block.triggered(1, {0}, 0);
    block.triggered(2, {0}, 0);
    block.result(0, 0, VerdictOk, 0, 10);
    block.result(0, 1, VerdictNg, 0, 20);
    QCOMPARE(shown(block).id, 1u);
    block.resultRead();
    QCOMPARE(shown(block).id, 1u);
    block.acknowledge();
    QCOMPARE(shown(block).id, 0u);
    QCOMPARE(shown(block).flags & ResultReady, 0);
    QCOMPARE(shown(block).waiting, 1);
    block.resultRead();
    QCOMPARE(shown(block).id, 2u);
    QCOMPARE(shown(block).verdict, VerdictNg);
    QVERIFY(shown(block).flags & ResultReady);
}

void tst_CPlcBlock::triggerSentNowhereIsAnsweredAtOnce()
{
    CPlcBlock block(CameraBlock, QStringLiteral("cam"), {QStringLiteral("cam")}, CPlcBlock::Handshake::Toggle,
                    DeadlineMs, faults());
    QCOMPARE(block.triggered(9, {-1}, 0), QVector<int64_t>{-1});
    QCOMPARE(shown(block).id, 9u);
    QCOMPARE(shown(block).verdict, VerdictNoResult);
    QCOMPARE(block.counts().notSent, 1);
    QCOMPARE(m_faults, QList<FaultCode>{TriggerNotSent});
    QVERIFY(!block.busy());
}

// A PLC that never reads: one answer shown, MaxWaiting behind it, the
// oldest of those dropped and counted.
void tst_CPlcBlock::waitingAnswersAreBounded()
{
    CPlcBlock block(CameraBlock, QStringLiteral("cam"), {QStringLiteral("cam")}, CPlcBlock::Handshake::Toggle,
                    DeadlineMs, faults());
    const int answers = CPlcBlock::MaxWaiting + 6;
    for (int i = 0; i < answers; ++i) {
        block.triggered(uint32_t(i + 1), {0}, i);
        block.result(0, i, VerdictOk, 0, i + 1);
    }
    QCOMPARE(block.counts().dropped, 5);
    QCOMPARE(shown(block).id, 1u);
    QCOMPARE(shown(block).waiting, CPlcBlock::MaxWaiting);
    block.resultRead();
    QCOMPARE(shown(block).id, 7u); // 2 to 6 dropped
}

void tst_CPlcBlock::partRecordAnswersByAnyOfItsImages()
{
    CPlcBlock block(PartBlock, QStringLiteral("tray"), {QStringLiteral("top"), QStringLiteral("side")},
                    CPlcBlock::Handshake::Toggle, DeadlineMs, faults());
    QCOMPARE(block.triggered(100, {3, -1}, 0), (QVector<int64_t>{3, -1}));
    QCOMPARE(block.triggered(101, {3, 8}, 10), (QVector<int64_t>{4, 8}));
    block.part(partOf({{QStringLiteral("side"), 8}, {QStringLiteral("top"), 4}}, QStringLiteral("NG"), 2), 20);
    QCOMPARE(shown(block).sequence, 0);
    block.part(partOf({{QStringLiteral("top"), 3}}, QStringLiteral("incomplete"), 0), 30);
    QCOMPARE(shown(block).id, 100u);
    QCOMPARE(shown(block).verdict, VerdictIncomplete);
    block.resultRead();
    QCOMPARE(shown(block).id, 101u);
    QCOMPARE(shown(block).verdict, VerdictNg);
    QCOMPARE(shown(block).defects, 4);
    QVERIFY(!block.busy());
}

// An image the camera had completed before the trigger went (a free-running
// moment, an operator's trigger) answers no trigger of the PLC's.
void tst_CPlcBlock::imagesBeforeTheTriggerAreNotItsOwn()
{
    CPlcBlock block(CameraBlock, QStringLiteral("cam"), {QStringLiteral("cam")}, CPlcBlock::Handshake::Toggle,
                    DeadlineMs, faults());
    block.triggered(5, {10}, 0);
    block.result(0, 9, VerdictNg, 1, 10);
    QCOMPARE(shown(block).sequence, 0);
    block.result(0, 10, VerdictOk, 0, 20);
    QCOMPARE(shown(block).id, 5u);
}

QTEST_GUILESS_MAIN(tst_CPlcBlock)
#include "tst_cplcblock.moc"
