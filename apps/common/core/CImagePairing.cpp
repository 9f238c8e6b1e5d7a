#include "CImagePairing.h"

#include <algorithm>

namespace {

// The key of the image a result was taken for; false when it does not say.
bool imageKeyOf(const QVariantMap& result, qint64* key)
{
    bool ok = false;
    *key = result.value(QStringLiteral("image_key")).toString().toLongLong(&ok);
    return ok;
}

} // namespace

int CImagePairing::offer(const QImage& image)
{
    m_waiting.insert(image.cacheKey(), image);
    int dropped = 0;
    while (m_waiting.size() > m_capacity) {
        m_newestDropped = std::max(m_newestDropped, m_waiting.firstKey());
        m_waiting.erase(m_waiting.begin());
        ++dropped;
    }
    return dropped;
}

bool CImagePairing::take(const QVariantMap& result, QImage* image)
{
    qint64 key;
    if (!imageKeyOf(result, &key))
        return false;
    auto it = m_waiting.find(key);
    if (it == m_waiting.end())
        return false;
    *image = it.value();
    m_waiting.erase(it);
    return true;
}

int CImagePairing::dropBefore(const QVariantMap& result)
{
    qint64 key;
    if (!imageKeyOf(result, &key))
        return 0;
    // Qt numbers image data in the order it is made: older images have lower keys
    int dropped = 0;
    while (!m_waiting.isEmpty() && m_waiting.firstKey() < key) {
        m_newestDropped = std::max(m_newestDropped, m_waiting.firstKey());
        m_waiting.erase(m_waiting.begin());
        ++dropped;
    }
    return dropped;
}

bool CImagePairing::dropped(const QVariantMap& result) const
{
    qint64 key;
    return imageKeyOf(result, &key) && key <= m_newestDropped && !m_waiting.contains(key);
}
