#ifndef CCORECTRL_H
#define CCORECTRL_H

#include "ICoreCtrl.h"
#include "core/CSafeQueue.h"
#include "processing/ztWakeSignal.h"
#include "ztMutex.h"

#include <QList>
#include <QString>

#include <chrono>

class CCameraPool;
class CImgProc;
class CThread;
class QThread;
class ztCameraReconnect;
class ztThread;

enum CameraCmdType {
    CmdOpen = 0,
    CmdClose = 1,
    CmdStart = 2,
    CmdStop = 3,
    CmdTrigger = 4,
};

// One queued camera command, carried out by the command thread. A value: one
// thread at a time.
struct CameraCmd
{
    QString key;  // the camera's key in the camera configuration
    int type = 0; // a CameraCmdType
};

// The controller behind ICoreCtrl. Host's thread only, but for the queued
// camera commands (any thread), cmdTick (the command thread), processOneImage
// (the image workers) and inHostThread (any thread). An operation called
// from another thread is refused (inHostThread): nothing in it is safe
// against the same operations of the host's thread at the same moment.
class CCoreCtrl : public ICoreCtrl
{
public:
    CCoreCtrl();
    ~CCoreCtrl() override;
    CCoreCtrl(const CCoreCtrl&) = delete;
    CCoreCtrl& operator=(const CCoreCtrl&) = delete;

    QStringList IGetCameraKeys() override;
    QStringList IGetDeviceList(int cameraType) override;
    void ISetPoolMode(int mode) override;
    int IReserved6() override;
    void ITriggerCamerasAsync(const QStringList& keys) override;
    QMap<QString, QString> IGetCameraNames() override;
    bool IGetCameraConfig(const QString& key, CameraRecord& out) override;
    bool IUpdateCameraConfig(const QString& key, const CameraRecord& rec) override;
    bool ISetCameraParam(const QString& key, CameraParam* param) override;
    void IPoolNoOp() override;
    bool IAddCamera(const QString& key, int cameraType) override;
    bool IOpenCameraAsync(const QString& key) override;
    bool ICloseCameraAsync(const QString& key) override;
    bool IStartCameraAsync(const QString& key) override;
    bool IStopCameraAsync(const QString& key) override;
    bool IRemoveCamera(const QString& key) override;
    bool IInsertCamera(const QString& key, const CameraRecord& rec) override;
    bool ISetCameraFlag(const QString& key, bool on) override;
    bool IGetCameraWidth(const QString& key, int* value) override;
    bool ISetCameraWidth(const QString& key, const int* value) override;
    bool IGetCameraHeight(const QString& key, int* value) override;
    bool ISetCameraHeight(const QString& key, const int* value) override;
    bool IGetCameraGain(const QString& key, int* value) override;
    bool ISetCameraGain(const QString& key, const int* value) override;
    bool IGetCameraExposure(const QString& key, int* value) override;
    bool ISetCameraExposure(const QString& key, const int* value) override;
    void IReloadConfig() override;
    void ISaveConfig() override;
    bool ISetImageVariantFunc(ImageVariantFunc f) override;
    bool ISetShowImageFunc(ShowImageFunc f) override;
    bool ISetAlgorithmResultFunc(AlgorithmResultFunc f) override;
    bool ISetCameraStateFunc(CameraStateFunc f) override;
    int IStart() override;
    void IStop() override;
    void IStartImageThreads() override;
    void IStopImageThreads() override;

    // True in the host's thread. Elsewhere false, after a critical line that
    // names call: the caller then returns the call's failure result at once.
    // Any thread.
    bool inHostThread(const char* call) const;

    // The command thread's work: at most one queued command per call.
    void cmdTick();
    // An image worker's work: one image from the queue through the algorithm;
    // false when the queue was empty.
    bool processOneImage();

    // The image workers, oldest first; host's thread only.
    const QList<ztThread*>& imageThreads() const { return m_workers; }

    // Lib_CoreCtrl_SelectRecipe and Lib_CoreCtrl_Recipe: the algorithm
    // host's recipe switch (CImgProc::selectRecipe) for the cameras of the
    // configuration, then the recipe's exposures and gains for the cameras
    // that exist. Host's thread only.
    bool selectRecipe(const QString& name, QString* reason);
    bool recipe(QString* name, QString* hash) const;
    // Lib_CoreCtrl_TriggerNow: the pool's trigger of one camera, in this
    // thread, without waiting for a busy camera. Host's thread only.
    bool triggerNow(const QString& key, QString* reason);

private:
    // Queues a command unless the queue is full; false, reported, when it is.
    // A stop or a close first drops the camera's queued triggers. Any thread.
    bool queueCommand(const QString& key, CameraCmdType type);
    // Says how many commands were refused, at most once a second. Any thread.
    void reportRefusedCommands();
    // Asks every worker to end its loop and ends the idle pauses; no wait.
    void requestImageThreadsStop();
    // Waits, without time limit, until every worker asked to stop has ended;
    // an image that stays with the algorithm is logged every few seconds.
    void waitImageThreads();
    // Stops every worker, all at once, and deletes them.
    void deleteImageThreads();
    // Frees what the image queue still holds, counted and logged.
    void discardQueuedImages();
    // IStop's work, also the destructor's first steps: the workers asked to
    // stop, every camera stopped, closed and destroyed, the workers waited
    // for and deleted, the images left in the queue discarded, then the
    // thread pool drained.
    void stopCamerasAndWorkers();

    // where the host's event loop runs the deliveries; set once, in the constructor
    QThread* m_hostThread = nullptr;
    QList<ztThread*> m_workers;
    CCameraPool* m_pool = nullptr;
    CImgProc* m_imgProc = nullptr;
    // Set to the core settings' reconnect values; host's thread.
    void applyReconnectSettings();

    // brings back cameras lost while capturing; ticked by the command thread
    ztCameraReconnect* m_reconnect = nullptr;
    CThread* m_cmdThread = nullptr;
    CSafeQueue<CameraCmd> m_cmdQueue;
    // Commands refused at the queue's bound since they were last reported.
    struct Refusals
    {
        int count = 0;
        QString latestKey;
        int latestType = 0;
        std::chrono::steady_clock::time_point reported;
    };
    // the mutex protects m_refusals below: any thread may queue a command
    ztMutex m_refusalsMutex;
    Refusals m_refusals ZT_GUARDED_BY(m_refusalsMutex);
    // Ends an idle worker's pause when the pool queues an image. Outlives the
    // workers and the pool, which both point to it.
    ztWakeSignal m_imageQueued;
};

#endif // CCORECTRL_H
