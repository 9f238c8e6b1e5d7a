// The host's interface to ztCoreCtrl.
//
// A host creates a controller with Lib_CoreCtrl_Init, registers its four
// callbacks, calls IStart, and tears it down with Lib_CoreCtrl_Free. Every
// operation is called from the host's thread: the thread that called
// Lib_CoreCtrl_Init first, which must run a Qt event loop, since every
// delivery to the host except ImageVariantFunc runs there. The queued camera
// operations (slots 7 and 14 to 17) may also be called from any other thread;
// every other operation, and Lib_CoreCtrl_Free, is refused there (logged,
// with the operation's failure result).
//
// The order of the operations is the binary interface between hosts, plug-ins
// and the library, built apart: never reorder, insert or remove one.
#ifndef ICORECTRL_H
#define ICORECTRL_H

#include "ICameraPlugin.h"

#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// Asked once for every completed image, in the camera's pushing thread; the
// value goes with the image to the algorithm. cameraId is CameraRecord::id.
typedef std::function<QVariant(int cameraId)> ImageVariantFunc;
// An algorithm result (or the "ui_error" crash report), in the host's thread.
typedef std::function<void(const QString& cameraKey, const QVariantMap& result)> AlgorithmResultFunc;
// The display image of every completed image, in the host's thread. The image
// shares the pixels and is the host's to keep.
typedef std::function<void(const QString& cameraKey, QImage image)> ShowImageFunc;
// The outcome of a queued camera command, in the host's thread: the state the
// command aimed at (CameraState code) and whether the camera got there.
typedef std::function<void(const QString& cameraKey, int state, bool ok)> CameraStateFunc;

class ICoreCtrl
{
public:
    // 0: stops and destroys everything the controller owns.
    virtual ~ICoreCtrl() {}

    // 1: the keys of all configured cameras, in key order.
    virtual QStringList IGetCameraKeys() = 0;
    // 2: the devices a plug-in of that camera type reports.
    virtual QStringList IGetDeviceList(int cameraType) = 0;
    // 3
    virtual bool IReserved3() { return false; }
    // 4: no effect.
    virtual void ISetPoolMode(int mode) = 0;
    // 5
    virtual bool IReserved5() { return false; }
    // 6: returns 1.
    virtual int IReserved6() = 0;
    // 7: queues a software trigger of the first key's camera (refused, and
    // logged, while 64 commands wait).
    virtual void ITriggerCamerasAsync(const QStringList& keys) = 0;
    // 8: camera key to display name, for every configured camera.
    virtual QMap<QString, QString> IGetCameraNames() = 0;
    // 9: copies the stored record into out; false for an unknown key.
    virtual bool IGetCameraConfig(const QString& key, CameraRecord& out) = 0;
    // 10: replaces every field of the stored record; the camera re-reads it.
    virtual bool IUpdateCameraConfig(const QString& key, const CameraRecord& rec) = 0;
    // 11: param stays the caller's. A null key reaches every camera.
    virtual bool ISetCameraParam(const QString& key, CameraParam* param) = 0;
    // 12: no effect.
    virtual void IPoolNoOp() = 0;
    // 13: adds a camera of that type with default settings.
    virtual bool IAddCamera(const QString& key, int cameraType) = 0;
    // 14 to 17: queue a command and return true at once; the outcome arrives
    // through CameraStateFunc. While 64 commands wait (slot 7's included) a
    // command is refused, logged, with false and no outcome; a stop or a
    // close drops the camera's queued triggers.
    virtual bool IOpenCameraAsync(const QString& key) = 0;
    virtual bool ICloseCameraAsync(const QString& key) = 0;
    virtual bool IStartCameraAsync(const QString& key) = 0;
    virtual bool IStopCameraAsync(const QString& key) = 0;
    // 18: destroys the camera and removes its configuration.
    virtual bool IRemoveCamera(const QString& key) = 0;
    // 19: replaces the key's camera by one made from rec and starts it.
    virtual bool IInsertCamera(const QString& key, const CameraRecord& rec) = 0;
    // 20: sets CameraRecord::userFlag of the camera.
    virtual bool ISetCameraFlag(const QString& key, bool on) = 0;
    // 21 to 28: camera parameters; value stays the caller's.
    virtual bool IGetCameraWidth(const QString& key, int* value) = 0;
    virtual bool ISetCameraWidth(const QString& key, const int* value) = 0;
    virtual bool IGetCameraHeight(const QString& key, int* value) = 0;
    virtual bool ISetCameraHeight(const QString& key, const int* value) = 0;
    virtual bool IGetCameraGain(const QString& key, int* value) = 0;
    virtual bool ISetCameraGain(const QString& key, const int* value) = 0;
    virtual bool IGetCameraExposure(const QString& key, int* value) = 0;
    virtual bool ISetCameraExposure(const QString& key, const int* value) = 0;
    // 29 to 32
    virtual bool IReserved29() { return false; }
    virtual bool IReserved30() { return false; }
    virtual bool IReserved31() { return false; }
    virtual bool IReserved32() { return false; }
    // 33: re-reads ./config/corectrl.json and ./config/camera.json.
    virtual void IReloadConfig() = 0;
    // 34: writes ./config/camera.json.
    virtual void ISaveConfig() = 0;
    // 35 to 38: register a callback; false (and the earlier one kept) for an
    // empty function object. The library keeps its copy.
    virtual bool ISetImageVariantFunc(ImageVariantFunc f) = 0;
    virtual bool ISetShowImageFunc(ShowImageFunc f) = 0;
    virtual bool ISetAlgorithmResultFunc(AlgorithmResultFunc f) = 0;
    virtual bool ISetCameraStateFunc(CameraStateFunc f) = 0;
    // 39: starts the image workers, then opens and starts the cameras; the
    // number of workers created.
    virtual int IStart() = 0;
    // 40: stops and destroys the cameras, then the workers.
    virtual void IStop() = 0;
    // 41, 42: start or stop the existing workers.
    virtual void IStartImageThreads() = 0;
    virtual void IStopImageThreads() = 0;
};

#if defined(ZTCORECTRL_LIBRARY)
#  define ZTCORECTRL_EXPORT __attribute__((visibility("default")))
#else
#  define ZTCORECTRL_EXPORT
#endif

extern "C" {
// A new controller, owned by the caller until Lib_CoreCtrl_Free. The first
// call fixes the host's thread. Throws std::bad_alloc when out of memory.
ZTCORECTRL_EXPORT ICoreCtrl* Lib_CoreCtrl_Init();
// Stops and destroys core; null does nothing. Host's thread only.
ZTCORECTRL_EXPORT void Lib_CoreCtrl_Free(ICoreCtrl* core);
// The version of the package the library belongs to, "major.minor.patch"
// (such as "0.2.0"): a static text of the library's, never null. Any thread,
// before or without a controller.
ZTCORECTRL_EXPORT const char* Lib_CoreCtrl_Version();

// Recipes, optional: resolve them by name; a library without them has no
// recipes. Host's thread only.
// Puts the recipe of ./config/recipes/<name>/ in force between two images
// (an empty name: the station's own algorithm settings again), then sets
// the exposures and gains it names. Every image is inspected wholly under
// one recipe, and its results name it ("recipe": {"name", "hash"}). False,
// with the reason in *reason (when not null), when the recipe cannot be read
// or run: the recipe in force stays.
ZTCORECTRL_EXPORT bool Lib_CoreCtrl_SelectRecipe(ICoreCtrl* core, const QString& name, QString* reason);
// The recipe in force and its content hash (64 hex digits), each written
// when not null; false, with both empty, when none is.
ZTCORECTRL_EXPORT bool Lib_CoreCtrl_Recipe(ICoreCtrl* core, QString* name, QString* hash);

// Optional, resolved by name: a software trigger of the key's camera sent
// now, in the calling thread, instead of queued for the command thread
// (ITriggerCamerasAsync, one command a tick): for a host that triggers
// parts at the line's rate. The trigger is accounted for as a queued one is
// (a lost record when it gives no image). False, with the reason in
// *reason (when not null), when it was not sent: no such camera, the camera
// busy in another call at that moment (never waited for), or not the
// host's thread. Host's thread only.
ZTCORECTRL_EXPORT bool Lib_CoreCtrl_TriggerNow(ICoreCtrl* core, const QString& key, QString* reason);
}

#endif // ICORECTRL_H
