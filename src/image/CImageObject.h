#ifndef CIMAGEOBJECT_H
#define CIMAGEOBJECT_H

#include "IAlgorithmPlugin.h"

class CCoreCtrl;
class ztCameraImage;

// Lends one camera image to the algorithm. The worker builds one on its stack
// per image, attaches the buffer for the algorithm call and detaches it before
// it frees the buffer. One thread at a time, that worker's, but for
// IGetCameraKey: a stop asks it from the host's thread while the algorithm
// has the image (CImgProc::callsInProgress), a read of a key that stays
// fixed while the image is lent.
class CImageObject : public IImageObject
{
public:
    explicit CImageObject(CCoreCtrl* owner);
    ~CImageObject() override;
    CImageObject(const CImageObject&) = delete;
    CImageObject& operator=(const CImageObject&) = delete;

    // The buffer stays the caller's; null detaches it. Always true.
    bool setCameraImage(ztCameraImage* image);

    // These three answer without a buffer too.
    int IGetFormat() override;
    uchar* IGetImageData(int& width, int& height, int& bitsPerPixel, int& bytesPerLine) override;
    QImage IGetImage() override;
    // These need an attached buffer; the library calls them only while one is.
    void IPushResult(const QVariantMap& result) override;
    QString IGetCameraKey() override;
    QVariant* IGetVariant() override;
    qint64 IGetTimestamp() override;

private:
    ztCameraImage* m_image = nullptr; // lent, not owned
    [[maybe_unused]] CCoreCtrl* m_owner; // the controller whose worker made the object; kept, not read
};

#endif // CIMAGEOBJECT_H
