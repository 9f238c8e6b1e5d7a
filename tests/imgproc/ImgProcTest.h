#ifndef IMGPROCTEST_H
#define IMGPROCTEST_H

// What the algorithm host's test programs share: each runs one test
// vxAlgorithm (or none) in a process of its own.
#include "image/CImageObject.h"
#include "image/ztCameraImage.h"
#include "processing/CImgProc.h"

#include "TestAlgorithmControl.h"

#include <QLibrary>
#include <QList>
#include <QSet>
#include <QThread>
#include <QVariantList>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One image through the host, as an image worker hands it over.
inline int processBuffer(CImgProc& host, ztCameraImage* buffer)
{
    CImageObject object(nullptr);
    object.setCameraImage(buffer);
    const int result = host.IProcessImage(&object);
    object.setCameraImage(nullptr);
    return result;
}

inline int createCalls()
{
    return algorithmControl().value(QStringLiteral("createCalls")).toInt();
}

inline QVariantList createdObjects()
{
    return algorithmControl().value(QStringLiteral("created")).toList();
}

inline QVariantList deletedObjects()
{
    return algorithmControl().value(QStringLiteral("deleted")).toList();
}

inline qulonglong currentThreadAddress()
{
    return qulonglong(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

// Runs body in count threads that all stay alive until every body has
// returned: a thread id is reused once its thread has ended, and the host
// tells its workers apart by thread id alone.
inline void runInLiveThreads(int count, const std::function<void(int)>& body)
{
    std::mutex mutex;
    std::condition_variable allDone;
    int done = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i]() {
            body(i);
            std::unique_lock<std::mutex> lock(mutex);
            ++done;
            allDone.notify_all();
            allDone.wait(lock, [&]() { return done == count; });
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

#endif // IMGPROCTEST_H
