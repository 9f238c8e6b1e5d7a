#ifndef ZTRECIPEIMAGE_H
#define ZTRECIPEIMAGE_H

#include "IAlgorithmPlugin.h"

#include <QVariantMap>

// The image object an algorithm gets while a recipe is in force: the
// worker's image object, whose every result also names the recipe the image
// is inspected under, as "recipe": {"name", "hash"}. A "recipe" of the
// algorithm's own is left as it is. One thread at a time, the worker's, as
// the image object it wraps; it lives for one IProcessImage call.
class ztRecipeImage : public IImageObject
{
public:
    // Both stay the caller's and must outlive the object.
    ztRecipeImage(IImageObject* image, const QVariantMap& stamp);
    ztRecipeImage(const ztRecipeImage&) = delete;
    ztRecipeImage& operator=(const ztRecipeImage&) = delete;

    int IGetFormat() override;
    uchar* IGetImageData(int& width, int& height, int& bitsPerPixel, int& bytesPerLine) override;
    QImage IGetImage() override;
    // Costs a copy of the algorithm's map to add the entry; an algorithm
    // publishes about one map per image.
    void IPushResult(const QVariantMap& result) override;
    QString IGetCameraKey() override;
    QVariant* IGetVariant() override;
    qint64 IGetTimestamp() override;

    static const QString Key; // "recipe"

private:
    IImageObject* m_image;
    const QVariantMap& m_stamp;
};

#endif // ZTRECIPEIMAGE_H
