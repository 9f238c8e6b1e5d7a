#ifndef CCAMERAPOOL_H
#define CCAMERAPOOL_H

#include "ICameraPlugin.h"
#include "camera/CLibCamera.h"
#include "camera/ztCameraLifetime.h"
#include "camera/ztTriggerLedger.h"
#include "ztMutex.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>

class ztCameraImage;
enum class CameraStep;

// The camera objects of the system and the intake of their frames. Cameras
// are created on the camera configuration's own records and driven from the
// host's thread and the controller's command thread; frames arrive from the
// cameras' threads; completed images leave through IPopCameraImage to the
// image workers.
//
// A camera object is never destroyed while another thread is inside one of
// its operations (ztCameraLifetime). Every call the pool makes into a camera
// is a step of one table in CCameraPool.cpp, whose runner is the only writer
// of a record's state. The intake is in CCameraPool_intake.cpp.
//
// Host's thread only, but for the single-camera steps IOpenCamera,
// ICloseCamera, IStartCamera, IStopCamera and ITriggerCameras, which the
// command thread makes at the same time under the camera's call lock, the
// intake (the cameras' threads) and IPopCameraImage and IFreeCameraImage
// (the image workers).
//
// The thread that makes the pool is the host's: it never waits long for a
// camera that another thread (the command thread) is calling. An operation
// of one camera waits at most HostWaitMs, and none at all while the camera
// is still in the call the host waited out before; a teardown (IDestroyCameras,
// IRemoveCamera, IInsertCamera of a key with a camera) waits at most
// TeardownWaitMs. An operation that cannot have the camera is refused with
// "camera <key> is busy in <call> since <n> s". A destruction that cannot
// have it gives the camera up: it leaves the table, and whichever thread
// drops the last reference, when the call returns, stops, closes and
// destroys it. Until then its record stays as it is, and every operation
// that would change or remove it, or make another camera on it, is refused.
class CCameraPool : public IPoolCallback
{
public:
    // Frames that arrive while this many images wait are refused.
    static constexpr int QueueLimit = 32;
    // The host's longest wait for a camera in another thread's call: for
    // one operation of it, and for its teardown.
    static constexpr int HostWaitMs = 1000;
    static constexpr int TeardownWaitMs = 5000;

    // What the intake did since the pool was made.
    struct IntakeCounters
    {
        uint64_t framesAccepted = 0;   // appended to an image
        uint64_t imagesCompleted = 0;  // assemblies that completed
        uint64_t framesRefused = 0;    // pushes refused at the queue limit
        uint64_t framesMalformed = 0;  // frames the image buffer refused
        uint64_t imagesDropped = 0;    // completed, but ImageVariantFunc threw
        uint64_t imagesInPlace = 0;    // of the completed, those taken whole from image memory: no copy
    };

    CCameraPool();
    // Destroys what is left in the queue and the assembly. Cameras should be
    // gone by now (IDestroyCameras); any that are not are torn down first, so
    // none outlives the pool it pushes into.
    ~CCameraPool() override;
    CCameraPool(const CCameraPool&) = delete;
    CCameraPool& operator=(const CCameraPool&) = delete;

    // Called from the cameras' own threads, one frame of a camera at a time.
    // The frame stays the camera's. Both return 0.
    int IPushCameraData(CameraFrame* frame) override;
    int IDiscardCameraData(CameraFrame* frame) override;

    virtual QStringList IGetDeviceList(int cameraType);
    virtual QStringList IGetCameraKeys();
    virtual bool IGetCameraConfig(const QString& key, CameraRecord& out);
    virtual bool IUpdateCameraConfig(const QString& key, const CameraRecord& rec);
    // Creates a camera for every configured key that has none; the number of cameras.
    virtual int ICreateCameras();
    // Stops, closes and destroys every camera; returns once none is alive.
    virtual void IDestroyCameras();
    virtual bool IAddCamera(const QString& key, int cameraType);
    virtual bool IOpenCamera(const QString& key, bool reopen);
    virtual bool ICloseCamera(const QString& key);
    virtual bool IStartCamera(const QString& key);
    virtual bool IStopCamera(const QString& key);
    // Destroys the key's camera, waits until no thread uses it any more, then
    // removes its record. False, nothing changed, only while the camera is
    // busy in another thread's call.
    virtual bool IRemoveCamera(const QString& key);
    virtual bool IInsertCamera(const QString& key, const CameraRecord& rec);
    virtual bool ISetCameraFlag(const QString& key, bool on);
    virtual bool IOpenAutoCameras(bool closeFirst);
    virtual bool IPrepareCameras();
    virtual void ICloseAllCameras();
    virtual void IStartAllCameras();
    // A key of length 0 (null or empty) stops every camera.
    virtual void IStopCameras(const QString& key);
    virtual void ISetPoolMode(int mode);
    virtual void ITriggerCameras(const QStringList& keys);
    // Whether a trigger waits for a camera busy in another thread's call:
    // as any operation of the calling thread does, or not at all.
    enum class TriggerWait { AsOperation, Never };
    // One software trigger of key's camera, announced to the ledger first
    // (a camera may push the image from inside ITrigger); one that cannot
    // be sent is withdrawn as lost. False, with the reason in *reason when
    // not null, when the key has no camera or the camera was busy.
    bool triggerCamera(const QString& key, TriggerWait wait, QString* reason);
    // The oldest completed image, now the caller's; null when none waits.
    // Called from the image workers.
    virtual ztCameraImage* IPopCameraImage();
    // Destroys an image IPopCameraImage handed out; null is ignored.
    virtual void IFreeCameraImage(ztCameraImage* image);
    // A null key reaches every camera; any other key, the empty one included,
    // only its own camera. param stays the caller's.
    virtual bool ISetCameraParam(const QString& key, CameraParam* param);
    virtual void IPoolNoOp();
    virtual QMap<QString, QString> IGetCameraNames();
    virtual bool IGetCameraWidth(const QString& key, int* value);
    virtual bool ISetCameraWidth(const QString& key, const int* value);
    virtual bool IGetCameraHeight(const QString& key, int* value);
    virtual bool ISetCameraHeight(const QString& key, const int* value);
    virtual bool IGetCameraGain(const QString& key, int* value);
    virtual bool ISetCameraGain(const QString& key, const int* value);
    virtual bool IGetCameraExposure(const QString& key, int* value);
    virtual bool ISetCameraExposure(const QString& key, const int* value);

    // IPushCameraData of a frame whose pixels are image memory already,
    // pixels over them (ztImageLender): they become the completed image with
    // no copy when the frame is a whole image. Null pixels refuse the frame
    // as malformed.
    void pushImageMemory(CameraFrame* frame, QImage&& pixels);
    // A camera whose device went away while the pool had it capturing.
    struct LostCamera
    {
        QString key;
        QString reason;           // what the camera told, or what the pool saw
        bool hasFrameId = false;  // the camera's frames carried device frame ids
        uint64_t lastFrameId = 0; // the latest of them before the loss
        int64_t lastFrameMs = 0;  // when its latest frame came (steady clock, ms); 0: none came
    };
    // What became of a lost camera's reopen.
    enum class Reopen {
        Running, // opened and started again
        Failed,  // still lost (the camera said why); try again later
        Over,    // no longer lost: another step, or no such camera, ended it
    };
    // Every camera seen lost since the last call, recorded Closed
    // (CameraStep::Lost): one whose camera told the loss (reportLoss), or
    // whose record no longer says Running although the pool started it and
    // did not stop it (a camera that stores Closed there itself). A camera
    // busy in a call is looked at next time. Command thread.
    QList<LostCamera> takeLostCameras();
    // Reopens key's lost camera with the steps of a queued open and start
    // (Close, Open, Start) under one hold of its call lock, so that the
    // camera re-reads its record and camera_file. Command thread.
    Reopen reopenLostCamera(const QString& key);
    // The first device frame id key's camera delivered since takeLostCameras
    // took it; false while none came, or its frames carry none.
    bool firstFrameIdSinceLoss(const QString& key, uint64_t* frameId);
    // A camera tells the pool that its device went away (why: UTF-8, copied
    // here). Ignored for a record that has no camera. Any thread; never
    // waits for a camera's call.
    void reportLoss(const CameraRecord* record, const char* why);
    // PoolAdditions::cameraLost, for the pool the table came from.
    static void cameraLost(IPoolCallback* pool, ICamera* camera, const char* why);

    // Called in the pushing thread right after an image entered the queue,
    // with no lock held. Set it before any camera pushes.
    void setImageQueuedHook(std::function<void()> hook);
    IntakeCounters intakeCounters() const;
    // The account of the cameras' triggers: the intake and ITriggerCameras
    // feed it, the command thread ticks it. Thread-safe.
    ztTriggerLedger& triggerLedger() { return m_ledger; }

private:
    using CameraRef = ztCameraLifetime::CameraRef;
    using Lock = ztMutexLocker;

    // IPushCameraData, and pushImageMemory with its pixels.
    void intake(CameraFrame* frame, QImage* pixels);
    // The body of intake once the frame has passed the limit test. Lets
    // through what the host's ImageVariantFunc throws, and bad_alloc.
    void assemble(CameraFrame* frame, QImage* pixels);
    // Drops the image under assembly of the camera on record, if any.
    void discardAssembly(const CameraRecord* record);
    // Destroys every image the intake holds; no camera may push any more.
    void discardIntake();
    // Has the image memory pool keep blocks for this intake's images.
    static void attachImageMemory();
    CameraRef findCamera(const QString& key);
    // Takes key's camera out of the table and hands over the table's reference.
    CameraRef takeCamera(const QString& key);
    // Takes key's camera, camera, out of the table and makes lastSteps under
    // its call lock; false, the camera left as it was, when the lock stays
    // busy for a teardown's bound (warned, naming operation).
    bool takeOutForLastSteps(ICamera* camera, const QString& key, const char* operation,
                             const std::function<void()>& lastSteps);
    // Creates a camera on record and enters it into the table under key;
    // false when the loader made none.
    bool createCamera(const QString& key, CameraRecord* record);
    // The last steps of a camera that has left the table.
    void retireCamera(ICamera* camera, const QString& key);
    // One live camera's calls: the lock held across each of them (see
    // m_calls) and what a thread that waits for it is told.
    struct CameraCalls
    {
        explicit CameraCalls(const QString& tableKey) : key(tableKey) {}
        const QString key; // the camera's key in the table, for messages
        // The call lock is the owner and depth below: one thread at a time,
        // recursive (a write of the record holds it across the ISetParam it
        // then makes, a reopen across its close and open), waited for on the
        // condition, with a bound in the host's thread. Not a timed mutex:
        // ThreadSanitizer does not see the timed wait of one.
        // the mutex protects the fields below it and is held only to read or
        // change them, never across a call
        ztMutex mutex;
        ztConditionVariable released; // signalled when the lock is let go
        std::thread::id owner ZT_GUARDED_BY(mutex);
        int depth ZT_GUARDED_BY(mutex) = 0;
        // The outermost operation under the lock, since when (steady clock,
        // ms), and how many outermost holds there have been.
        const char* operation ZT_GUARDED_BY(mutex) = nullptr;
        int64_t sinceMs ZT_GUARDED_BY(mutex) = 0;
        uint64_t holds ZT_GUARDED_BY(mutex) = 0;
        // The hold the host's thread last waited for in vain, and when that
        // wait began.
        uint64_t waitedOut ZT_GUARDED_BY(mutex) = ~uint64_t(0);
        int64_t waitedSinceMs ZT_GUARDED_BY(mutex) = 0;
        // The pool has made the camera's last steps: no call follows.
        std::atomic<bool> retired{false};
        // A teardown gave the camera up: the last reference's thread makes
        // its last steps.
        std::atomic<bool> abandoned{false};
        // Where a loss stands: both written only under the camera's call
        // lock (recordCapture, or at its creation), read by takeLostCameras
        // before it takes the lock and again under it.
        std::atomic<bool> capturing{false}; // the pool started it and has not stopped it since
        std::atomic<bool> lost{false};      // recorded lost, no step since
        // the camera told the loss (reportLoss); why, under mutex
        std::atomic<bool> lossReported{false};
        QString lossReason ZT_GUARDED_BY(mutex);
    };
    // Try: only when the lock is free now; no wait, no warning.
    enum class Wait { Operation, Teardown, Try };
    class CallGuard;

    // The calls of the camera made on record; see m_calls. The caller holds
    // a reference to that camera.
    CameraCalls& calls(const CameraRecord* record);
    // Whether the caller runs in the host's thread, whose waits are bounded.
    bool inHostThread() const;
    // Whether key's record belongs to a camera given up on that is still
    // alive, then refused with the busy warning naming operation.
    bool givenUp(const QString& key, const char* operation);
    // The camera's last calls, in the thread that drops its last reference,
    // when a teardown gave it up.
    void cameraDying(ICamera* camera);
    // Makes one step of camera's, the camera of key, and records its outcome
    // in record (camera's own when null); whether it succeeded. The only
    // writer of a record's state.
    bool runStep(ICamera* camera, const QString& key, CameraStep step,
                 CameraRecord* record = nullptr, Wait wait = Wait::Operation);
    // A call into camera apart from its steps. One that throws has failed
    // (0, false, nothing listed).
    template <typename R, typename... Params, typename... Args>
    R callCamera(ICamera* camera, const QString& key, R (ICamera::*op)(Params...),
                 const char* operation, Args... args);
    // What a step that recorded a state means for a loss: the only writer
    // of a camera's capturing and lost.
    void recordCapture(CameraCalls& c, CameraStep step);
    // One camera step for key's camera; false when the key has no camera.
    bool stepCamera(const QString& key, CameraStep step);
    // One camera step for every camera, in key order, under the table's lock.
    void stepAllCameras(CameraStep step);
    // What a camera's destruction leaves to the pool, in the destroying thread.
    void cameraGone(CameraRecord* record);
    bool getParam(const QString& key, int code, int* value);
    bool setParam(const QString& key, int code, int32_t CameraRecord::*field, const int* value,
                  bool recordFirst);

    // What the intake keeps of one camera: its image under assembly and the
    // settings of its record that the intake uses.
    struct IntakeEntry
    {
        ztCameraImage* image = nullptr; // owned; null between images
        // Copies of the record's key (UTF-8), height and id, made by the
        // pool wherever it creates a camera on the record or changes the
        // record: the host's thread may rewrite a record while its camera
        // pushes. False for a record the pool made no camera on, which
        // only its owner writes; the intake reads that one as it stands.
        bool settingsKept = false;
        QByteArray key;
        int32_t height = 0;
        int32_t id = 0;
        // The device frame ids of the camera's frames, where they carry
        // them: the latest, and the first since the camera was taken lost.
        bool hasFrameId = false;
        uint64_t lastFrameId = 0;
        bool sinceLoss = false;
        bool hasFirstSinceLoss = false;
        uint64_t firstSinceLoss = 0;
        // when the latest frame came (steady clock, ms): a lost device's
        // images stopped then, which its loss is often told much later
        int64_t lastFrameMs = 0;
    };

    // What the intake knows of a camera taken lost: its latest device frame
    // id into *gone; from now on it notes the first one after the loss, and
    // its image under assembly is dropped.
    void intakeLost(const CameraRecord* record, LostCamera* gone);
    // The pool's copy of record's settings for the intake, if it keeps one.
    // Called from the thread that changes the record, after the change.
    void keepIntakeSettings(const CameraRecord* record);

    // Keyed by the camera's record rather than its key text: the host can
    // give two records the same key, and two cameras must never share an
    // image under assembly.
    // the mutex protects m_partial
    ztMutex m_partialMutex;
    QMap<const CameraRecord*, IntakeEntry> m_partial ZT_GUARDED_BY(m_partialMutex);
    // the mutex protects m_queue
    ztMutex m_queueMutex;
    QList<ztCameraImage*> m_queue ZT_GUARDED_BY(m_queueMutex);
    // m_queue's size, kept beside it so that the limit test of every frame
    // takes no lock
    std::atomic<int> m_queued{0};
    // the mutex protects m_cameras
    ztMutex m_camerasMutex;
    QMap<QString, CameraRef> m_cameras ZT_GUARDED_BY(m_camerasMutex);
    // One set of calls per live camera, keyed by the record the camera was
    // made on. Its lock is held across every call the pool makes into the
    // camera, from whichever thread, and across the pool's writes of that
    // record in the host's thread (and the ISetParam that follows them), so
    // that a call never reads a record the host is rewriting: a queued open
    // in the command thread would otherwise copy a QString whose buffer the
    // host's thread is freeing. Taken only by a thread that holds a
    // reference to the camera, and dropped before that reference; the entry
    // is made with the camera and goes when the camera is gone.
    std::map<const CameraRecord*, std::unique_ptr<CameraCalls>> m_calls ZT_GUARDED_BY(m_callsMutex);
    // the mutex protects m_calls, the map only: never held while one of its
    // locks is waited for
    mutable ztMutex m_callsMutex;
    // the thread that made the pool: the host's
    const std::thread::id m_hostThread;
    CLibCamera m_libCamera;
    // after m_libCamera, which destroys the cameras it holds
    ztCameraLifetime m_lifetime;

    std::function<void()> m_imageQueuedHook;

    std::atomic<uint64_t> m_framesAccepted{0};
    std::atomic<uint64_t> m_imagesCompleted{0};
    std::atomic<uint64_t> m_framesRefused{0};
    std::atomic<uint64_t> m_framesMalformed{0};
    std::atomic<uint64_t> m_imagesDropped{0};
    std::atomic<uint64_t> m_imagesInPlace{0};
    ztTriggerLedger m_ledger;
};

#endif // CCAMERAPOOL_H
