/*
 * Keeps the images in a map sorted by number, so the oldest is the first entry, where offer() and
 * dropBefore() trim.
 */
#include "CImagePairing.h"

int CImagePairing::offer(int64_t number, const QImage& image)
{
    m_waiting.insert(number, image);
    int dropped = 0;
    // The lowest number goes first, even if just inserted; a repeated number replaces its image.
    while (m_waiting.size() > m_capacity) {
        m_waiting.erase(m_waiting.begin());
        ++dropped;
    }
    return dropped;
}

bool CImagePairing::take(int64_t number, QImage* image)
{
    auto it = m_waiting.find(number);
    if (it == m_waiting.end())
        return false;
    *image = it.value();
    m_waiting.erase(it);
    return true;
}

int CImagePairing::dropBefore(int64_t number)
{
    int dropped = 0;
    while (!m_waiting.isEmpty() && m_waiting.firstKey() < number) {
        m_waiting.erase(m_waiting.begin());
        ++dropped;
    }
    return dropped;
}
