#ifndef DELIVEREDRESULTS_H
#define DELIVEREDRESULTS_H

// Header-only: it registers with the library's own callback registry, and this
// folder's library does not link the library.
#include "core/QFunctionTransfer.h"
#include "core/ztCallBackFunc.h"

#include <QList>
#include <QThread>
#include <QVariantMap>
#include <QtTest>

#include <memory>

// One AlgorithmResultFunc call as the host saw it.
struct DeliveredResult
{
    QString key;
    QVariantMap result;
    QThread* thread; // where the callback ran
};

// Every AlgorithmResultFunc call since recordAlgorithmResults(), in order.
inline QList<DeliveredResult>& deliveredResults()
{
    static QList<DeliveredResult> results;
    return results;
}

// Makes the recorder the process's AlgorithmResultFunc. A callback stays
// registered until it is replaced, so once per process is enough.
inline void recordAlgorithmResults()
{
    ztCallBackFunc::instance()->setAlgorithmResultFunc([](const QString& key, const QVariantMap& result) {
        deliveredResults().append(DeliveredResult{key, result, QThread::currentThread()});
    });
}

// Runs the event loop until everything posted to the host's thread so far has
// run: deliveries run in posting order, so a marker posted now runs last.
inline bool waitForDeliveries(int timeoutMs = 10000)
{
    const std::shared_ptr<bool> done = std::make_shared<bool>(false);
    QFunctionTransfer::instance()->post([done]() { *done = true; });
    return QTest::qWaitFor([&done]() { return *done; }, timeoutMs);
}

#endif // DELIVEREDRESULTS_H
