#include "ztAlgorithmResult.h"

#include <QElapsedTimer>
#include <QImage>

#include <exception>

QVariantMap ztAlgorithmResult::error(const QString& reason)
{
    return QVariantMap{{QStringLiteral("verdict"), QStringLiteral("NG")}, {QStringLiteral("error"), reason}};
}

void ztAlgorithmResult::complete(QVariantMap& result, IImageObject* image, qint64 elapsedNs)
{
    result.insert(QStringLiteral("processing_us"), elapsedNs / 1000);
    if (const QVariant* tag = image->IGetVariant(); tag && tag->isValid())
        result.insert(QStringLiteral("image_tag"), *tag);
    if (const QImage display = image->IGetImage(); !display.isNull())
        result.insert(QStringLiteral("image_key"), QString::number(display.cacheKey()));
}

int ztAlgorithmResult::publish(IImageObject* image, const std::function<QVariantMap()>& inspect)
{
    try {
        QElapsedTimer timer;
        timer.start();
        QVariantMap result;
        // a failure of the inspection becomes this image's result
        try {
            result = inspect();
        } catch (const std::exception& e) {
            result = error(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            result = error(QStringLiteral("unknown exception"));
        }
        complete(result, image, timer.nsecsElapsed());
        image->IPushResult(result);
        return result.value(QStringLiteral("defect_count"), -1).toInt();
    } catch (...) {
        return -1;
    }
}
