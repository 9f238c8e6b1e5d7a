#ifndef ALGORITHMRUNS_H
#define ALGORITHMRUNS_H

// Header-only: it drives the library's own algorithm host, and this folder's
// library does not link the library.
#include "image/CImageObject.h"
#include "image/ztCameraImage.h"
#include "processing/CImgProc.h"

#include "DeliveredResults.h"
#include "PixelFormatInfo.h"

#include <QList>
#include <QRect>
#include <QVariantMap>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

// Hands buffer to host's algorithm as an image worker does, in the calling
// thread, without waiting for the results.
inline void handToAlgorithm(CImgProc& host, ztCameraImage* buffer)
{
    CImageObject object(nullptr);
    object.setCameraImage(buffer);
    host.IProcessImage(&object);
    object.setCameraImage(nullptr);
}

// Every result of one image, in the order they came.
inline QList<QVariantMap> inspectImage(CImgProc& host, ztCameraImage* buffer)
{
    deliveredResults().clear();
    handToAlgorithm(host, buffer);
    QList<QVariantMap> results;
    if (waitForDeliveries()) {
        for (const DeliveredResult& delivered : qAsConst(deliveredResults()))
            results.append(delivered.result);
    }
    return results;
}

// The one result of one image; an empty map unless exactly one came.
inline QVariantMap inspectOneImage(CImgProc& host, ztCameraImage* buffer)
{
    const QList<QVariantMap> results = inspectImage(host, buffer);
    return results.size() == 1 ? results.first() : QVariantMap();
}

// The buffers handed to the algorithm by workers threads at once, each
// taking a run of them in turn; returns when all are done. The results are
// in deliveredResults() once delivered.
inline void inspectInWorkers(CImgProc& host, const std::vector<std::unique_ptr<ztCameraImage>>& buffers,
                             int workers)
{
    deliveredResults().clear();
    const size_t each = (buffers.size() + size_t(workers) - 1) / size_t(workers);
    std::vector<std::thread> threads;
    for (size_t first = 0; first < buffers.size(); first += each) {
        threads.emplace_back([&host, &buffers, first, each]() {
            for (size_t i = first; i < std::min(buffers.size(), first + each); ++i)
                handToAlgorithm(host, buffers[i].get());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

// Whether the delivered results name the images 0 to count - 1 by their
// "image_tag", each once, in whatever order they came.
inline bool eachImageTaggedOnce(int count)
{
    QList<int> tags;
    for (const DeliveredResult& delivered : qAsConst(deliveredResults()))
        tags.append(delivered.result.value(QStringLiteral("image_tag")).toInt());
    std::sort(tags.begin(), tags.end());
    QList<int> expected;
    for (int i = 0; i < count; ++i)
        expected.append(i);
    return tags == expected;
}

// The boxes of a result's "defects", as the sample algorithm lists them.
inline QList<QRect> resultBoxes(const QVariantMap& result)
{
    QList<QRect> boxes;
    for (const QVariant& entry : result.value(QStringLiteral("defects")).toList()) {
        const QVariantMap box = entry.toMap();
        boxes.append(QRect(box.value(QStringLiteral("x")).toInt(), box.value(QStringLiteral("y")).toInt(),
                           box.value(QStringLiteral("width")).toInt(), box.value(QStringLiteral("height")).toInt()));
    }
    return boxes;
}

// A _data() table of one column, "pixelFormat", a row per format named after it.
inline void addPixelFormatRows(std::initializer_list<int> formats)
{
    QTest::addColumn<int>("pixelFormat");
    for (int format : formats)
        QTest::newRow(PixelFormatInfo::find(format)->name) << format;
}

#endif // ALGORITHMRUNS_H
