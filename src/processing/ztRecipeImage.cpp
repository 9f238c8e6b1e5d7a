/*
 * Wraps the worker's image object: every call is forwarded unchanged except IPushResult(), which
 * adds the recipe's stamp on the way through.
 */
#include "processing/ztRecipeImage.h"

const QString ztRecipeImage::Key = QStringLiteral("recipe");

// Copies neither argument; a map made only for this call would be gone before the first push.
ztRecipeImage::ztRecipeImage(IImageObject* image, const QVariantMap& stamp)
    : m_image(image)
    , m_stamp(stamp)
{
}

int ztRecipeImage::IGetFormat()
{
    return m_image->IGetFormat();
}

uchar* ztRecipeImage::IGetImageData(int& width, int& height, int& bitsPerPixel, int& bytesPerLine)
{
    return m_image->IGetImageData(width, height, bitsPerPixel, bytesPerLine);
}

QImage ztRecipeImage::IGetImage()
{
    return m_image->IGetImage();
}

void ztRecipeImage::IPushResult(const QVariantMap& result)
{
    // Presence alone counts, so even an empty entry of the algorithm's keeps the stamp out.
    if (result.contains(Key)) {
        m_image->IPushResult(result);
        return;
    }
    QVariantMap stamped = result;
    stamped.insert(Key, m_stamp);
    m_image->IPushResult(stamped);
}

QString ztRecipeImage::IGetCameraKey()
{
    return m_image->IGetCameraKey();
}

QVariant* ztRecipeImage::IGetVariant()
{
    return m_image->IGetVariant();
}

qint64 ztRecipeImage::IGetTimestamp()
{
    return m_image->IGetTimestamp();
}
