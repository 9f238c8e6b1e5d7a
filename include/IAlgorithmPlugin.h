// The algorithm plug-in interface of ztCoreCtrl.
//
// The algorithm is a shared library opened by the bare name vxAlgorithm
// (libvxAlgorithm.so on the library search path). It exports Algorithm_Create
// and Algorithm_Delete with C linkage, is written against this header alone
// and links nothing of the library.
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

#ifndef ZT_PLUGIN_EXPORT
#  define ZT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#endif // IALGORITHMPLUGIN_H
