#ifndef CIMAGEPAIRING_H
#define CIMAGEPAIRING_H

#include <QImage>
#include <QMap>
#include <QVariantMap>

#include <cstdint>

// One camera's display images waiting for their results. A display image
// shares its pixels, and so its QImage::cacheKey(), with the image the
// algorithm inspected; the shipped algorithm hands that key back in its
// result as "image_key". Images are paired by it rather than by counting
// displays, since the library leaves out displays of a host that falls
// behind, and with several workers results come back out of image order.
//
// While the library holds an image, waiting costs nothing (the pixels are
// shared); a camera whose results are late or never come must not keep more
// than the capacity to itself, so the oldest make room.
//
// Host's thread only.
class CImagePairing
{
public:
    explicit CImagePairing(int capacity = 16)
        : m_capacity(capacity)
    {
    }

    // Keeps image until its result comes; how many older images made room for it.
    int offer(const QImage& image);
    // Takes out the image result was taken for; false when none waits (or
    // the result does not say which image it is).
    bool take(const QVariantMap& result, QImage* image);
    // Drops the images older than the one result was taken for, whose
    // results a host that shows only the newest no longer wants; how many.
    int dropBefore(const QVariantMap& result);
    int size() const { return int(m_waiting.size()); }
    int capacity() const { return m_capacity; }
    // Takes effect with the next offer().
    void setCapacity(int capacity) { m_capacity = capacity; }
    // Whether the image result was taken for made room for newer ones
    // before it came, rather than never being offered.
    bool dropped(const QVariantMap& result) const;

private:
    int m_capacity;
    qint64 m_newestDropped = -1; // the cacheKey of the newest image that made room
    QMap<qint64, QImage> m_waiting; // by QImage::cacheKey()
};

#endif // CIMAGEPAIRING_H
