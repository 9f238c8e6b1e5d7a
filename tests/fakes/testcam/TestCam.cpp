// vxCam_250: the test camera plug-in. It records what the library asks of its
// cameras, fails or throws on request, and pushes pattern frames from the
// caller's thread or from a thread of each camera's own.
#include "TestCamControl.h"

#include "FrameBuilder.h"

#include <QList>
#include <QMap>
#include <QPair>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Calls the library makes on a camera and calls a test makes on the control meet in one shared
// state behind one mutex. Each camera call is counted and logged, takes the outcome set for it,
// and only then does its work, while the control sets outcomes and streams and reads the records
// back. Functions whose names end in Locked expect the caller to hold the mutex. Pushing a frame,
// sleeping and joining a thread happen with it released, because the pool or the run's thread may
// need it.
class TestCamera;

QStringList defaultDevices()
{
    return {QStringLiteral("TestCam-250-0"), QStringLiteral("TestCam-250-1")};
}

// Counts belong to a key, not to a camera object, so they outlive Camera_Delete and add up over
// cameras created one after another on the same key.
struct State
{
    QMap<QString, TestCamCounts> counts;
    QStringList events;
    // key "" holds the outcome of every key without one of its own
    QMap<QPair<int, QString>, TestCamOutcome> outcomes;
    QStringList devices = defaultDevices();
    int callDelayMs = 0;
    QMap<QString, TestCamStream> streams;
    QList<TestCamera*> live; // oldest first
    int totalCreated = 0;
    int totalDeleted = 0;
};

// One lock for the whole plug-in: it is a test fake, and one lock cannot be
// taken in the wrong order. Frames are pushed without it.
std::mutex g_mutex;
// the mutex protects the state below and the fields of every camera marked so
State g_state;
// signalled whenever a run ends or a camera's stop flag or join state changes
std::condition_variable g_changed;

// The key's own entry wins even when it is Normal. With Fail set for Open under "" and Normal for
// Open under "A", camera A opens and every other key fails.
TestCamOutcome outcomeLocked(TestCamOp op, const QString& key)
{
    const auto own = g_state.outcomes.constFind(qMakePair(int(op), key));
    if (own != g_state.outcomes.constEnd())
        return own.value();
    return g_state.outcomes.value(qMakePair(int(op), QString()), TestCamOutcome::Normal);
}

void logLocked(const char* call, const QString& key)
{
    g_state.events.append(QString::fromLatin1(call) + QLatin1Char(' ') + key);
}

// Called after the call has been logged, so a call that throws still shows in the events.
void throwIf(TestCamOutcome outcome, const char* call)
{
    if (outcome == TestCamOutcome::Throw)
        throw std::runtime_error(std::string("vxCam_250: told to throw in ") + call);
}

class TestCamera : public ICamera
{
public:
    // Camera_Create calls this with the mutex held and a record that is not null. The key is
    // copied so that counts and lookups keep one name even if the record changes or is unset
    // later.
    TestCamera(CameraRecord* rec, IPoolCallback* pool)
        : m_key(rec->key)
        , m_pool(pool)
    {
        record = rec;
        readRecordLocked();
    }

    const QString& key() const { return m_key; }

    QStringList IListDevices() override
    {
        // enter has released the mutex by the time it returns. The mutex is not recursive, so the
        // lock for the device list can only be taken after it.
        const TestCamOutcome outcome = enter("list", &TestCamCounts::listDevices,
                                             TestCamOp::ListDevices);
        throwIf(outcome, "IListDevices");
        if (outcome == TestCamOutcome::Fail)
            return {};
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_state.devices;
    }

    // Returns 1 for success and 0 for failure. A failed or throwing open leaves the settings of
    // the previous open in place.
    int IOpen() override
    {
        const TestCamOutcome outcome = enter("open", &TestCamCounts::open, TestCamOp::Open);
        throwIf(outcome, "IOpen");
        if (outcome == TestCamOutcome::Fail)
            return 0;
        // as the shipped cameras do, whichever thread the library opens from
        std::lock_guard<std::mutex> lock(g_mutex);
        m_openedWith = OpenSettings::fromRecord(*record);
        return 1;
    }

    void IClose() override
    {
        const TestCamOutcome outcome = enter("close", &TestCamCounts::close, TestCamOp::Close);
        // The run ends before the throw, so a close told to throw still leaves no run going. Fail
        // changes nothing here, as there is no result to return.
        stopCapture();
        throwIf(outcome, "IClose");
    }

    int IStartCapture() override
    {
        const TestCamOutcome outcome = enter("start", &TestCamCounts::startCapture,
                                             TestCamOp::StartCapture);
        throwIf(outcome, "IStartCapture");
        if (outcome == TestCamOutcome::Fail)
            return 0;
        std::lock_guard<std::mutex> lock(g_mutex);
        // Capturing is remembered even when the key has no stream yet; a later setStream then
        // starts the run. A second start during a run succeeds without starting another thread.
        m_capturing = true;
        startRunLocked();
        return 1;
    }

    void IStopCapture() override
    {
        const TestCamOutcome outcome = enter("stop", &TestCamCounts::stopCapture,
                                             TestCamOp::StopCapture);
        stopCapture();
        throwIf(outcome, "IStopCapture");
    }

    void IPrepare() override
    {
        throwIf(enter("prepare", &TestCamCounts::prepare, TestCamOp::Prepare), "IPrepare");
    }

    void ITrigger() override
    {
        throwIf(enter("trigger", &TestCamCounts::trigger, TestCamOp::Trigger), "ITrigger");
    }

    // A null p asks for all four kept values to be read from the record again. Otherwise only the
    // value for p->code is replaced, with no range check, and an unknown code gives false.
    bool ISetParam(CameraParam* p) override
    {
        if (p) {
            // The record is sampled before enter, which may hold or delay the call, so the test
            // sees what the record contained when the call arrived. The lock ends with this block
            // because enter takes the same mutex.
            std::lock_guard<std::mutex> lock(g_mutex);
            m_recordAtSetParam = recordFieldLocked(p->code);
        }
        // Both forms obey the SetParam outcome but are counted and logged apart, so a test can
        // tell a reread from a change of one value.
        const TestCamOutcome outcome = p ? enter("setparam", &TestCamCounts::setParam,
                                                 TestCamOp::SetParam)
                                         : enter("reread", &TestCamCounts::reread,
                                                 TestCamOp::SetParam);
        throwIf(outcome, "ISetParam");
        if (outcome == TestCamOutcome::Fail)
            return false;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!p) {
            readRecordLocked();
            return true;
        }
        int* kept = paramLocked(p->code);
        if (!kept)
            return false;
        *kept = p->value;
        return true;
    }

    // On every false return p->value stays untouched. A null p is still counted and logged.
    bool IGetParam(CameraParam* p) override
    {
        const TestCamOutcome outcome = enter("getparam", &TestCamCounts::getParam,
                                             TestCamOp::GetParam);
        throwIf(outcome, "IGetParam");
        if (outcome == TestCamOutcome::Fail || !p)
            return false;
        std::lock_guard<std::mutex> lock(g_mutex);
        const int* kept = paramLocked(p->code);
        if (!kept)
            return false;
        p->value = *kept;
        return true;
    }

    // The kept value of a CameraParam code, null for an unknown code.
    int* paramLocked(int code)
    {
        switch (code) {
        case CameraParam::ParamExposure: return &m_exposure;
        case CameraParam::ParamGain: return &m_gain;
        case CameraParam::ParamWidth: return &m_width;
        case CameraParam::ParamHeight: return &m_height;
        default: return nullptr;
        }
    }

    // The record's field for a CameraParam code; 0 for an unknown code. The
    // library writes the record only in the thread that calls ISetParam.
    int recordFieldLocked(int code) const
    {
        switch (code) {
        case CameraParam::ParamExposure: return record->exposure;
        case CameraParam::ParamGain: return record->gain;
        case CameraParam::ParamWidth: return record->width;
        case CameraParam::ParamHeight: return record->height;
        default: return 0;
        }
    }

    int recordAtSetParamLocked() const { return m_recordAtSetParam; }

    static void fillReserved(CameraFrame& frame, uint8_t byte)
    {
        std::memset(frame.reserved0, byte, sizeof(frame.reserved0));
        std::memset(frame.reserved16, byte, sizeof(frame.reserved16));
        std::memset(frame.reserved28, byte, sizeof(frame.reserved28));
        std::memset(frame.reserved40, byte, sizeof(frame.reserved40));
        std::memset(frame.reserved52, byte, sizeof(frame.reserved52));
    }

    // Builds f with builder and hands it to the pool, without the lock.
    int deliver(FrameBuilder& builder, const TestCamFrame& f, bool discard, int* frameNoAfter)
    {
        builder.useRecord(f.nullRecord ? nullptr : record);
        CameraFrame* frame = builder.build(f.width, f.lines, f.bitsPerPixel, f.format, f.seed,
                                           f.firstRow);
        if (!frame) {
            // no pixels for a geometry that has none; the frame still claims it
            frame = builder.build(0, 0, 0, f.format);
            frame->width = f.width;
            frame->lines = f.lines;
            frame->bitsPerPixel = f.bitsPerPixel;
        }
        frame->frameNo = f.frameNo;
        frame->opaqueTag = f.opaqueTag;
        if (f.nullData)
            frame->data = nullptr;
        // This lives on the stack and the frame may carry its address, so the address is good only
        // until deliver returns.
        CameraFrameInfo info = testCamFrameInfo(f.frameNo);
        switch (f.info) {
        case TestCamInfo::None:
            break;
        case TestCamInfo::Attached:
            CameraFrameInfo::attach(*frame, &info);
            break;
        case TestCamInfo::Garbage:
            fillReserved(*frame, 0xa5);
            break;
        case TestCamInfo::AddressOnly: {
            // The clearing has to come first, since it would wipe the address copied in below. The
            // address is stored without CameraFrameInfo::attach, unlike in the Attached case.
            fillReserved(*frame, 0);
            const CameraFrameInfo* address = &info;
            std::memcpy(frame->reserved52 + CameraFrameInfo::PointerOffset, &address, sizeof(address));
            break;
        }
        }

        // The host may react to the push by calling back into this camera, for example
        // IStopCapture, and that call takes the mutex.
        const int result = discard ? m_pool->IDiscardCameraData(frame)
                                   : m_pool->IPushCameraData(frame);

        std::lock_guard<std::mutex> lock(g_mutex);
        TestCamCounts& counts = g_state.counts[m_key];
        // Counted after the pool has returned, so a test that reads framesPushed as 3 knows that
        // three pushes are complete.
        ++(discard ? counts.framesDiscarded : counts.framesPushed);
        if (!discard && f.info == TestCamInfo::Attached)
            ++(info.taken != 0 ? counts.infoTaken : counts.infoNotTaken);
        // Detects a pool that rewrote the number downwards: sent as 5 and found as 3 counts, while
        // 5 or 6 does not.
        if (frame->frameNo < f.frameNo)
            ++counts.framesLowered;
        if (frameNoAfter)
            *frameNoAfter = frame->frameNo;
        return result;
    }

    // A run of the key's stream, if there is one and the camera captures and
    // is not in a run already.
    void startRunLocked()
    {
        // While another thread joins the old run, m_stop must stay true. Starting now would clear
        // it and could let the old run carry on.
        if (!m_capturing || m_running || m_joining)
            return;
        const auto stream = g_state.streams.constFind(m_key);
        if (stream == g_state.streams.constEnd())
            return;
        // a run that ended by itself; its thread has nothing left to do
        if (m_thread.joinable())
            m_thread.join();
        // The new thread checks m_stop under the mutex, which the caller still holds, so it cannot
        // get past that check before this function has finished.
        m_stop = false;
        // Set here rather than in the new thread, so a second call made before that thread gets
        // going does not start another run.
        m_running = true;
        // The thread gets its own copy of the stream, so replacing or removing the map entry does
        // not disturb a run in progress.
        m_thread = std::thread(&TestCamera::run, this, stream.value());
    }

    // Ends the run and returns once its thread has finished, whichever
    // thread joins it: IStopCapture and IClose may come from two threads at once.
    void endRunLocked(std::unique_lock<std::mutex>& lock)
    {
        m_stop = true;
        g_changed.notify_all();
        // A stop from inside the run's own push (a host callback, say): the
        // run ends as soon as that push returns, and someone else joins it.
        if (m_thread.get_id() == std::this_thread::get_id())
            return;
        if (m_thread.joinable()) {
            // Moving the thread out leaves m_thread empty, so a second stopper finds nothing to
            // join and waits on m_joining instead. Two threads must not join the same std::thread.
            std::thread thread = std::move(m_thread);
            m_joining = true;
            // The run needs the mutex to see m_stop, to count its last frame and to finish.
            // Joining with the mutex held would block both threads for good.
            lock.unlock();
            thread.join();
            lock.lock();
            m_joining = false;
            g_changed.notify_all();
        } else if (m_joining) {
            // The waiter touches this camera again after it wakes. The count lets shutdownLocked
            // put off the destruction until then.
            ++m_waiters;
            g_changed.wait(lock, [this] { return !m_joining; });
            --m_waiters;
            g_changed.notify_all();
        }
    }

    // Before the camera is destroyed: no run, and nobody waits for one.
    void shutdownLocked(std::unique_lock<std::mutex>& lock)
    {
        // Cleared first because the mutex may be released below, and startRunLocked refuses a
        // camera that is not capturing.
        m_capturing = false;
        endRunLocked(lock);
        g_changed.wait(lock, [this] { return m_waiters == 0; });
    }

    bool inRunLocked() const { return m_running; }

private:
    // Counts and logs a call, waits while it is held, then waits the call
    // delay without the lock.
    TestCamOutcome enter(const char* call, int TestCamCounts::*counter, TestCamOp op)
    {
        int delayMs = 0;
        TestCamOutcome outcome;
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            // Counting and logging come before the wait, so a test can see that a held call has
            // arrived before it releases it.
            ++(g_state.counts[m_key].*counter);
            logLocked(call, m_key);
            // The outcome is looked up afresh on each wake, so a released call takes whatever
            // holds then. If its own Hold is erased while "" says Fail, the call fails.
            g_changed.wait(lock, [&] { return outcomeLocked(op, m_key) != TestCamOutcome::Hold; });
            outcome = outcomeLocked(op, m_key);
            delayMs = g_state.callDelayMs;
        }
        // Sleeping without the mutex keeps a slow call on one camera from stalling the other
        // cameras and the control.
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return outcome;
    }

    void stopCapture()
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        m_capturing = false;
        endRunLocked(lock);
    }

    void readRecordLocked()
    {
        m_width = record->width;
        m_height = record->height;
        m_gain = record->gain;
        m_exposure = record->exposure;
    }

    // Runs on the camera's own thread. A count of 0 goes on until stopped, and a stop lets a push
    // in progress finish before the loop ends.
    void run(TestCamStream stream)
    {
        FrameBuilder builder;
        for (int i = 0; stream.count == 0 || i < stream.count; ++i) {
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                if (m_stop)
                    break;
            }
            TestCamFrame f = stream.frame;
            f.firstRow += i * f.lines;
            f.frameNo += i;
            deliver(builder, f, false, nullptr);
            if (stream.intervalMs > 0) {
                std::unique_lock<std::mutex> lock(g_mutex);
                // g_changed is shared by all cameras, so an unrelated signal only makes this check
                // m_stop again; the interval is cut short just for a stop.
                g_changed.wait_for(lock, std::chrono::milliseconds(stream.intervalMs),
                                   [this] { return m_stop; });
            }
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        m_running = false;
        g_changed.notify_all();
    }

    const QString m_key;
    IPoolCallback* const m_pool;

    // What a real camera opens its device with, taken from the record at
    // each open.
    struct OpenSettings
    {
        QString showname;
        QString folder;
        QString cameraFile;
        int width = 0;
        int height = 0;
        int gain = 0;
        int exposure = 0;

        static OpenSettings fromRecord(const CameraRecord& r)
        {
            // The values are matched to the fields by position. Neighbours share a type, so a
            // changed order would still compile and swap them silently.
            return {r.showname, r.folder, r.camera_file, r.width, r.height, r.gain, r.exposure};
        }
    };

    // guarded by g_mutex
    int m_width = 0;
    int m_height = 0;
    int m_gain = 0;
    int m_exposure = 0;
    int m_recordAtSetParam = 0;
    OpenSettings m_openedWith;
    bool m_capturing = false;
    bool m_running = false; // a run's thread is inside its loop
    bool m_stop = false;
    bool m_joining = false; // a thread is joining the run's thread
    int m_waiters = 0;      // threads waiting for that join
    std::thread m_thread;
};

// One key can have several live cameras at once, and tests mean the latest. The list is in order
// of creation, so the search runs from its end; null means there is none.
TestCamera* youngestLocked(const QString& key)
{
    for (int i = g_state.live.size() - 1; i >= 0; --i) {
        if (g_state.live.at(i)->key() == key)
            return g_state.live.at(i);
    }
    return nullptr;
}

class Control : public TestCamControl
{
public:
    // Live cameras, their kept values and runs in progress stay as they are. The totals can
    // therefore drift apart: with two cameras alive at the reset, deleting both gives totalCreated
    // 0 and totalDeleted 2.
    void reset() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_state.counts.clear();
        g_state.events.clear();
        g_state.outcomes.clear();
        g_state.devices = defaultDevices();
        g_state.callDelayMs = 0;
        g_state.streams.clear();
        g_state.totalCreated = 0;
        g_state.totalDeleted = 0;
        // With the outcomes gone, held calls have nothing to wait for and must be woken to notice
        // it.
        g_changed.notify_all();
    }

    // An empty key sets the outcome for every key without an entry of its own. Setting the same
    // pair again replaces the earlier outcome.
    void setOutcome(TestCamOp op, TestCamOutcome outcome, const QString& key) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_state.outcomes.insert(qMakePair(int(op), key), outcome);
    }

    void setDevices(const QStringList& devices) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_state.devices = devices;
    }

    void setCallDelay(int ms) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_state.callDelayMs = ms;
    }

    // Entries are erased rather than set to Normal, so a key falls back to the outcome under "" if
    // one remains.
    void releaseHeld() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto it = g_state.outcomes.begin(); it != g_state.outcomes.end();) {
            if (it.value() == TestCamOutcome::Hold)
                it = g_state.outcomes.erase(it);
            else
                ++it;
        }
        g_changed.notify_all();
    }

    // A key never seen gives default counts and is not added to the map.
    TestCamCounts counts(const QString& key) const override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_state.counts.value(key);
    }

    QStringList events() const override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_state.events;
    }

    int liveCameras() const override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_state.live.size();
    }

    int totalCreated() const override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_state.totalCreated;
    }

    int totalDeleted() const override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_state.totalDeleted;
    }

    // The mutex no longer protects the camera once this returns, so the pointer may be used only
    // until Camera_Delete gets it.
    ICamera* camera(const QString& key) const override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        return youngestLocked(key);
    }

    // 0 can mean no camera, an unknown code or a kept value of 0.
    int param(const QString& key, int code) const override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        TestCamera* camera = youngestLocked(key);
        const int* kept = camera ? camera->paramLocked(code) : nullptr;
        return kept ? *kept : 0;
    }

    int recordAtSetParam(const QString& key) const override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        TestCamera* camera = youngestLocked(key);
        return camera ? camera->recordAtSetParamLocked() : 0;
    }

    // Pushes from the calling thread, whether or not the camera is capturing. Without a live
    // camera it returns -1 and leaves frameNoAfter unwritten.
    int pushFrame(const QString& key, const TestCamFrame& frame, int* frameNoAfter) override
    {
        return deliverNow(key, frame, false, frameNoAfter);
    }

    int discardFrame(const QString& key, const TestCamFrame& frame, int* frameNoAfter) override
    {
        return deliverNow(key, frame, true, frameNoAfter);
    }

    // Capturing cameras of this key start at once, others at their next IStartCapture. A run
    // already going keeps its old stream, and the new one applies from the next run.
    void setStream(const QString& key, const TestCamStream& stream) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_state.streams.insert(key, stream);
        for (TestCamera* camera : qAsConst(g_state.live)) {
            if (camera->key() == key)
                camera->startRunLocked();
        }
    }

    // Cameras stay in the capturing state, so a later setStream starts frames again without
    // another IStartCapture.
    void stopStream(const QString& key) override
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_state.streams.remove(key);
        // Ending a run lets go of the lock, so the list may change meanwhile:
        // look again from the start each time. Without a stream no run restarts.
        for (;;) {
            TestCamera* running = nullptr;
            for (TestCamera* camera : qAsConst(g_state.live)) {
                if (camera->key() == key && camera->inRunLocked())
                    running = camera;
            }
            if (!running)
                return;
            running->endRunLocked(lock);
        }
    }

    // True from the moment a run is started, even before its first frame, and false again once its
    // count is used up.
    bool isStreaming(const QString& key) const override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (TestCamera* camera : g_state.live) {
            if (camera->key() == key && camera->inRunLocked())
                return true;
        }
        return false;
    }

private:
    static int deliverNow(const QString& key, const TestCamFrame& frame, bool discard,
                          int* frameNoAfter)
    {
        TestCamera* camera = nullptr;
        {
            // The lock covers the lookup alone, because deliver takes the mutex itself. The camera
            // must not be deleted until the push is over.
            std::lock_guard<std::mutex> lock(g_mutex);
            camera = youngestLocked(key);
        }
        if (!camera)
            return -1;
        FrameBuilder builder;
        return camera->deliver(builder, frame, discard, frameNoAfter);
    }
};

Control g_control;

} // namespace

// A null record or pool is turned away before anything is logged. Later failures do appear in the
// events, but only a camera that is returned raises the created counts. Outcomes other than
// Normal, RecordUnset and Throw give null without waiting.
ZT_PLUGIN_EXPORT ICamera* Camera_Create(CameraRecord* record, IPoolCallback* pool)
{
    if (!record || !pool)
        return nullptr;
    TestCamOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        logLocked("create", record->key);
        outcome = outcomeLocked(TestCamOp::Create, record->key);
        if (outcome == TestCamOutcome::Normal || outcome == TestCamOutcome::RecordUnset) {
            auto* camera = new TestCamera(record, pool);
            // Done after construction, because the constructor reads its values through the
            // record.
            if (outcome == TestCamOutcome::RecordUnset)
                camera->record = nullptr;
            g_state.live.append(camera);
            ++g_state.counts[record->key].created;
            ++g_state.totalCreated;
            return camera;
        }
    }
    throwIf(outcome, "Camera_Create");
    return nullptr;
}

ZT_PLUGIN_EXPORT void Camera_Delete(ICamera* camera)
{
    auto* testCamera = static_cast<TestCamera*>(camera);
    if (!testCamera)
        return;
    TestCamOutcome outcome;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        const QString& key = testCamera->key();
        logLocked("delete", key);
        outcome = outcomeLocked(TestCamOp::Delete, key);
        // Taken off the list before shutdownLocked, which may release the mutex. Otherwise the
        // control could still find this camera and use it while it is going away.
        g_state.live.removeOne(testCamera);
        ++g_state.counts[key].deleted;
        ++g_state.totalDeleted;
        testCamera->shutdownLocked(lock);
    }
    // shutdownLocked has left no thread to join; destroying a std::thread that is still joinable
    // would end the process.
    delete testCamera;
    // Throwing comes last, so a delete told to throw has still freed the camera and updated the
    // counts.
    throwIf(outcome, "Camera_Delete");
}

// The control is a static object of the plug-in and the caller must not delete it.
ZT_PLUGIN_EXPORT TestCamControl* TestCam_Control()
{
    return &g_control;
}
