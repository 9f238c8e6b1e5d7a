// The algorithm plug-in interface of ztCoreCtrl.
//
// The algorithm is a shared library opened by the bare name vxAlgorithm
// (libvxAlgorithm.so on the library search path). It exports Algorithm_Create
// and Algorithm_Delete with C linkage, is written against this header alone
// and links nothing of the library. A station may choose another algorithm
// for a camera, a library of a name of its own, vxAlgorithm_<name>, with the
// same two exports; it may also export Algorithm_CreateWith (below).
#ifndef IALGORITHMPLUGIN_H
#define IALGORITHMPLUGIN_H

#include <QImage>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QtGlobal>

// One camera image lent to the algorithm for the length of one
// IAlgorithm::IProcessImage call. The object and the image behind it stay the
// library's; the algorithm keeps no pointer into it after the call returns.
// Called only from the worker thread that runs that IProcessImage call.
class IImageObject
{
public:
    virtual ~IImageObject() {}
    // PixelFormat code of the pixels (see ICameraPlugin.h); 0 without an image.
    virtual int IGetFormat() = 0;
    // Writable pixels, rows bytesPerLine apart; null without an image, and then
    // the outputs are left as they were. Valid until IProcessImage returns.
    // While the host still holds a display copy, the first call makes the image
    // its own copy of the pixels: read through IGetImage().constBits() instead
    // when the pixels are only read.
    virtual uchar* IGetImageData(int& width, int& height, int& bitsPerPixel, int& bytesPerLine) = 0;
    // The image as the host displays it; shares the pixels and stays valid
    // after the call (a null QImage without an image).
    virtual QImage IGetImage() = 0;
    // Hands a result to the host's AlgorithmResultFunc, in the host's thread,
    // with the camera's key. The map is copied; may be called any number of
    // times per image. The key "ui_error" is the library's crash report.
    virtual void IPushResult(const QVariantMap& result) = 0;
    // The key of the camera that took the image.
    virtual QString IGetCameraKey() = 0;
    // The host's value for this image (from its ImageVariantFunc); owned by
    // the image, valid until IProcessImage returns.
    virtual QVariant* IGetVariant() = 0;
    // When the image's first frame arrived, milliseconds since 1970-01-01 UTC.
    virtual qint64 IGetTimestamp() = 0;
};

// An algorithm object, made by Algorithm_Create in one image worker thread and
// called only from that thread (or from a later worker that the system gives
// the same thread identity once the first has ended), one image at a time;
// objects of different workers run at the same time. Destroyed by Algorithm_Delete of the same
// plug-in, from the host's thread, after every worker has stopped.
class IAlgorithm
{
public:
    virtual ~IAlgorithm() {}
    // Processes one image; image stays the library's and is valid only during
    // the call. The result is not used. An exception is caught by the library
    // and reported to the host as a "ui_error" result.
    virtual int IProcessImage(IImageObject* image) = 0;
};

// The two exports of an algorithm plug-in, C linkage, undecorated names.
// Algorithm_Create: a new object owned by the caller, null on failure; called
// in an image worker's thread at that thread's first image.
// Algorithm_Delete: destroys an object Algorithm_Create returned, never null.
extern "C" {
typedef IAlgorithm* (*AlgorithmCreateFunc)();
typedef void (*AlgorithmDeleteFunc)(IAlgorithm* algorithm);
}

// What the station chose for the objects of one algorithm: the settings file
// a camera (or the recipe in force) names for it. Lent for the length of one
// Algorithm_CreateWith call. Later versions only append fields and raise
// version: read no field at or beyond size.
struct AlgorithmSettings
{
    quint32 size;             // sizeof(AlgorithmSettings) of the library that calls
    quint32 version;          // 1
    const char* settingsFile; // UTF-8 path, relative to the working folder; never null or empty
    const char* recipe;       // the recipe in force, UTF-8; "" when the station runs none
    const char* recipeHash;   // its content hash, 64 hex digits; "" without a recipe
};

// Optional, looked up by name: Algorithm_CreateWith, as Algorithm_Create but
// with the settings file the station chose; the library calls it instead of
// Algorithm_Create whenever a settings file is named for the algorithm. An
// object made by it may be handed to Algorithm_Delete from the worker thread
// that made it, between two of its images, while other workers go on with
// their objects (the library replaces objects that way when a recipe
// changes their settings). A library without it is run only where no
// settings file is named, and its objects are deleted only after every
// worker has stopped. A plug-in built with this header that a library of
// before it loads sees only Algorithm_Create calls.
extern "C" {
typedef IAlgorithm* (*AlgorithmCreateWithFunc)(const AlgorithmSettings* settings);
}

#ifndef ZT_PLUGIN_EXPORT
#  define ZT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#endif // IALGORITHMPLUGIN_H
