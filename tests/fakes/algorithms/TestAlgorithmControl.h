// What the test algorithm plug-ins (each a vxAlgorithm of its own folder)
// tell their tests, and the settings a test gives them.
//
// A test reaches the plug-in that the algorithm host loaded with
// QLibrary("vxAlgorithm").resolve(TestAlgorithmControlName): the name finds
// the module already in the process.
#ifndef TESTALGORITHMCONTROL_H
#define TESTALGORITHMCONTROL_H

#include <QLibrary>
#include <QList>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

#include <algorithm>

// Takes settings, answers with the plug-in's counters. Any thread.
//
// Request keys, each optional:
//   "throwMode"    algo_throw: "never" (the start: publishes like algo_publish),
//                  "int" (throws an int), "std" (throws std::runtime_error),
//                  "afterPublish" (publishes, then throws std::runtime_error)
//   "createThrows" algo_createthrows: bool, true at the start; while false
//                  Algorithm_Create makes a publishing object
//   "createNull"   algo_createnull: bool, true at the start; while true
//                  Algorithm_Create returns null, then a publishing object
//   "hangMs"       algo_hang: how long each image waits before it is
//                  published, 0 at the start
//   "release"      algo_hang: true ends every wait in progress now
// Reply keys:
//   "createCalls"  Algorithm_Create calls, the ones that threw included
//   "created"      objects Algorithm_Create returned, QVariantList of
//                  qulonglong addresses, in call order
//   "deleted"      objects handed to Algorithm_Delete, the same way
//   "deletedIn"    the thread of each of those calls, the same way
//   "processCalls" algo_hang: IProcessImage calls begun
//   "inProgress"   algo_hang: IProcessImage calls not yet returned
typedef QVariantMap (*TestAlgorithmControlFunc)(const QVariantMap& request);
constexpr char TestAlgorithmControlName[] = "TestAlgorithm_Control";

// What a publishing object returns from IProcessImage.
constexpr int TestAlgorithmProcessed = 7;

// A publishing object pushes one result map per image with:
//   "cameraKey" IGetCameraKey()          "format"   IGetFormat()
//   "imageWidth", "imageHeight", "imageFormat" (QImage::Format), "greyTable"
//   (bool: 256 opaque greys) and "checksum" of IGetImage()
//   "hasData" whether IGetImageData gave pixels, with "width", "height",
//   "bitsPerPixel", "bytesPerLine" (-1 where it wrote nothing) and
//   "dataChecksum" over that pointer
//   "user" *IGetVariant()                "timestamp" IGetTimestamp()
//   "thread" QThread::currentThreadId()  "object" its own address
//   "frame" how many images this object had before this one
// An echo object (vxAlgorithm_echo) pushes one result map per image with:
//   "cameraKey", "object", "thread" as above
//   "settingsFile" the file it was made with, empty for Algorithm_Create
//   "settings" that file's text as it read it when it was made
//   "madeRecipe", "madeRecipeHash" the recipe Algorithm_CreateWith named
// Checksums are testPixelChecksum with rowBytes from IGetImage(): whole
// pixels only, since row padding is never written.

// FNV-1a over the first rowBytes bytes of each of rows rows, bytesPerLine apart.
inline quint32 testPixelChecksum(const uchar* bits, int rows, int rowBytes, int bytesPerLine)
{
    quint32 hash = 2166136261u;
    for (int y = 0; bits && y < rows; ++y) {
        const uchar* row = bits + qptrdiff(y) * bytesPerLine;
        for (int x = 0; x < rowBytes; ++x)
            hash = (hash ^ row[x]) * 16777619u;
    }
    return hash;
}

// For the tests: settings in, counters out, from the module of that test
// algorithm in this process. An empty map when there is none.
inline QVariantMap algorithmControl(const QVariantMap& request = QVariantMap(),
                                    const QString& library = QStringLiteral("vxAlgorithm"))
{
    const auto control = reinterpret_cast<TestAlgorithmControlFunc>(QLibrary::resolve(library, TestAlgorithmControlName));
    return control ? control(request) : QVariantMap();
}

// Object addresses of a "created" or "deleted" list, in ascending order.
inline QList<qulonglong> sortedAddresses(const QVariantList& objects)
{
    QList<qulonglong> addresses;
    for (const QVariant& object : objects)
        addresses.append(object.toULongLong());
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

#endif // TESTALGORITHMCONTROL_H
