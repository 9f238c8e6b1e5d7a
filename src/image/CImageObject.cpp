#include "image/CImageObject.h"

#include "core/ztCallBackFunc.h"
#include "image/ztCameraImage.h"

CImageObject::CImageObject(CCoreCtrl* owner)
    : m_owner(owner)
{
}

CImageObject::~CImageObject() = default;

bool CImageObject::setCameraImage(ztCameraImage* image)
{
    m_image = image;
    return true;
}

int CImageObject::IGetFormat()
{
    return m_image ? m_image->format : 0;
}

uchar* CImageObject::IGetImageData(int& width, int& height, int& bitsPerPixel, int& bytesPerLine)
{
    if (!m_image)
        return nullptr;
    return m_image->ImageData(width, height, bitsPerPixel, bytesPerLine);
}

QImage CImageObject::IGetImage()
{
    return m_image ? m_image->displayImage() : QImage();
}

void CImageObject::IPushResult(const QVariantMap& result)
{
    // The delivery holds copies of key and map: the buffer is freed long
    // before the host's thread gets to it. The frame entry costs a copy of
    // the algorithm's map and a map of its own, made here, in the worker's
    // thread rather than the camera's, from what the image only keeps; an
    // algorithm publishes about one map per image. A "frame" of the
    // algorithm's own is left as it is.
    QVariantMap delivered = result;
    if (!delivered.contains(ztFrameMetadata::Key))
        delivered.insert(ztFrameMetadata::Key, m_image->frames.publishedMap());
    ztCallBackFunc::instance()->postResult(CImageObject::IGetCameraKey(), delivered);
}

QString CImageObject::IGetCameraKey()
{
    return QString::fromUtf8(m_image->cameraKey);
}

QVariant* CImageObject::IGetVariant()
{
    // Points into the current image, so what is written through it belongs to that image, not to
    // this object.
    return &m_image->variant;
}

qint64 CImageObject::IGetTimestamp()
{
    return m_image->timestamp;
}
