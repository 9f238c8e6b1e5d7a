// How a camera finds the library's additions to IPoolCallback: the table the
// camera pool hands out, and what a camera of the public header makes of a
// library without one or of an answer that is not sound.
#include "FrameBuilder.h"
#include "IntakeQueue.h"
#include "MessageCapture.h"

#include "camera/CCameraPool.h"
#include "camera/ztPoolAdditions.h"
#include "image/ztCameraImage.h"

#include <QtTest>

#include <cstring>
#include <memory>
#include <new>

namespace {

// A library built before the additions: it drops every discarded frame.
class OldPool : public IPoolCallback
{
public:
    int IPushCameraData(CameraFrame*) override { return 0; }
    int IDiscardCameraData(CameraFrame*) override
    {
        ++discards;
        return 0;
    }
    int discards = 0;
};

// A pool that answers the query with the address it is given.
class AnsweringPool : public IPoolCallback
{
public:
    explicit AnsweringPool(const void* answer) : m_answer(answer) {}
    int IPushCameraData(CameraFrame*) override { return 0; }
    int IDiscardCameraData(CameraFrame* frame) override
    {
        std::memcpy(frame->reserved52 + CameraFrameMark::PointerOffset, &m_answer, sizeof(m_answer));
        return 0;
    }

private:
    const void* m_answer;
};

} // namespace

class tst_PoolAdditions : public QObject
{
    Q_OBJECT

private slots:
    void libraryTable();
    void answeredQuietly_data();
    void answeredQuietly();
    void discardsUnchanged();
    void oldLibrary();
    void unsoundAnswer_data();
    void unsoundAnswer();
    void cameraLostOfAnotherPool();
};

void tst_PoolAdditions::libraryTable()
{
    CCameraPool pool;
    const PoolAdditions* table = PoolAdditions::of(&pool);
    QVERIFY(table);
    QCOMPARE(table, ztPoolAdditions::table());
    QCOMPARE(table->magic, PoolAdditions::Magic);
    QCOMPARE(table->version, PoolAdditions::CurrentVersion);
    QCOMPARE(size_t(table->size), sizeof(PoolAdditions));
    // the same answer for every pool and every ask
    CCameraPool other;
    QCOMPARE(PoolAdditions::of(&other), table);
    QCOMPARE(PoolAdditions::of(&pool), table);
}

void tst_PoolAdditions::answeredQuietly_data()
{
    QTest::addColumn<int>("queued");
    QTest::newRow("room") << 0;
    QTest::newRow("queue full") << CCameraPool::QueueLimit;
}

void tst_PoolAdditions::answeredQuietly()
{
    // The query is no dropped frame: no overflow warning, nothing counted,
    // the queue as it was.
    QFETCH(int, queued);
    CCameraPool pool;
    fillQueue(pool, queued);
    const CCameraPool::IntakeCounters before = pool.intakeCounters();
    MessageCapture capture;
    QVERIFY(PoolAdditions::of(&pool));
    QCOMPARE(capture.messages().size(), 0);
    const CCameraPool::IntakeCounters after = pool.intakeCounters();
    QCOMPARE(after.framesRefused, before.framesRefused);
    QCOMPARE(after.framesAccepted, before.framesAccepted);
    QCOMPARE(drain(pool), queued);
}

void tst_PoolAdditions::discardsUnchanged()
{
    // A discarded frame of a camera is not taken for a query, whatever its
    // reserved bytes hold but the marker, nor with the marker and a record.
    CCameraPool pool;
    FrameBuilder camera;
    for (const bool marked : {false, true}) {
        CameraFrame* frame = camera.build(8, 4, 8, PixelFormat::GRAY8, 0, 0);
        std::memset(frame->reserved52, 0xA5, sizeof(frame->reserved52));
        if (marked) {
            const uint64_t marker = PoolAdditions::QueryMarker;
            std::memcpy(frame->reserved0, &marker, sizeof(marker));
        }
        frame->frameNo = 5;
        QCOMPARE(pool.IDiscardCameraData(frame), 0);
        QCOMPARE(frame->frameNo, 4);
        for (const uint8_t byte : frame->reserved52)
            QCOMPARE(byte, uint8_t(0xA5));
    }
}

void tst_PoolAdditions::oldLibrary()
{
    OldPool pool;
    QCOMPARE(PoolAdditions::of(&pool), nullptr);
    QCOMPARE(pool.discards, 1);
    QCOMPARE(PoolAdditions::of(nullptr), nullptr);
}

void tst_PoolAdditions::unsoundAnswer_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("misaligned") << 0;
    QTest::newRow("wrong magic") << 1;
    QTest::newRow("version 0") << 2;
    QTest::newRow("shorter than the header") << 3;
    QTest::newRow("sound") << 4;
}

void tst_PoolAdditions::unsoundAnswer()
{
    QFETCH(int, fault);
    alignas(PoolAdditions) unsigned char storage[sizeof(PoolAdditions) + alignof(PoolAdditions)] = {};
    auto* table = new (storage) PoolAdditions;
    const void* answer = table;
    switch (fault) {
    case 0: answer = storage + 1; break;
    case 1: table->magic = 0; break;
    case 2: table->version = 0; break;
    case 3: table->size = PoolAdditions::HeaderSize - 1; break;
    default: break;
    }
    AnsweringPool pool(answer);
    QCOMPARE(PoolAdditions::of(&pool), fault == 4 ? table : nullptr);
}

// The loss report of a camera that hands in a pool the table did not come
// from, or none, does nothing.
void tst_PoolAdditions::cameraLostOfAnotherPool()
{
    CCameraPool pool;
    const PoolAdditions* table = PoolAdditions::of(&pool);
    QVERIFY(table && table->has(&PoolAdditions::cameraLost));
    OldPool other;
    MessageCapture capture;
    table->cameraLost(&other, nullptr, "gone");
    table->cameraLost(nullptr, nullptr, nullptr);
    table->cameraLost(&pool, nullptr, "gone");
    QCOMPARE(other.discards, 0);
    QCOMPARE(capture.messages().size(), 0);
    QVERIFY(pool.takeLostCameras().isEmpty());
}

QTEST_GUILESS_MAIN(tst_PoolAdditions)
#include "tst_pooladditions.moc"
