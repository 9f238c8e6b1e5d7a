#ifndef CIMAGEPAIRING_H
#define CIMAGEPAIRING_H

#include <QImage>
#include <QMap>

#include <cstdint>

// One camera's display images waiting for the results of the same number.
// The display image arrives before its result, and with several workers
// results come back out of image order (CCameraTally says how both are
// numbered), so each image waits here until its own result takes it.
//
// While the library holds an image, waiting costs nothing (the pixels are
// shared); a camera whose results are late or never come must not keep more
// than the capacity to itself, so the oldest make room.
//
// The host's thread alone.
class CImagePairing
{
public:
    explicit CImagePairing(int capacity = 16)
        : m_capacity(capacity)
    {
    }

    // Keeps image as number; how many older images made room for it.
    int offer(int64_t number, const QImage& image);
    // Takes out the image numbered number; false when none waits.
    bool take(int64_t number, QImage* image);
    // Drops the images numbered below number, whose results a host that
    // shows only the newest no longer wants; how many.
    int dropBefore(int64_t number);
    int size() const { return int(m_waiting.size()); }

private:
    int m_capacity;
    QMap<int64_t, QImage> m_waiting;
};

#endif // CIMAGEPAIRING_H
