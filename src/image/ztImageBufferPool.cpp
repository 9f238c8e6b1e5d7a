#include "image/ztImageBufferPool.h"

#include "util/ztPlatform.h"
#include "ztTsan.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Cache lines: rows of the algorithm's vector code start aligned.
const size_t kLineAlignment = 64;
// Larger blocks start on a page. A camera's buffer from malloc sits a few
// bytes past a page boundary; a destination a few bytes past the source
// modulo the page (as a 64-aligned block from malloc is) makes the
// processor's copy stall on false load-store conflicts, about 15 % slower.
const size_t kPageAlignment = 4096;
const size_t kPageAlignedFrom = 64 * 1024;

// Bits a pixel of each format takes in a QImage's rows; 0 for none. Not
// QPixelFormat::bitsPerPixel(), which counts only the bits the channels use:
// 15 for Format_RGB555, whose pixels take 16.
int depthOf(QImage::Format format)
{
    static const std::array<int, QImage::NImageFormats> depths = [] {
        std::array<int, QImage::NImageFormats> table{};
        for (int f = 0; f < QImage::NImageFormats; ++f) {
            const QImage probe(1, 1, QImage::Format(f));
            table[size_t(f)] = probe.isNull() ? 0 : probe.depth();
        }
        return table;
    }();
    if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats)
        return 0;
    return depths[size_t(format)];
}

// The layout QImage gives pixels of its own, rows padded to 32 bits, with the
// limits it puts on a size: a size it cannot hold gives a null image here too.
bool layoutOf(int width, int height, QImage::Format format, int& bytesPerLine, size_t& bytes)
{
    if (width <= 0 || height <= 0 || format == QImage::Format_Invalid)
        return false;
    const int depth = depthOf(format);
    if (depth <= 0 || width > (INT_MAX - 31) / depth)
        return false;
    // below 2^28 for any width that passed, and so below 2^59 bytes in all
    bytesPerLine = int(((qint64(width) * depth + 31) >> 5) << 2);
    bytes = size_t(bytesPerLine) * size_t(height);
    return true;
}

} // namespace

ztImageBufferPool::ztImageBufferPool(std::chrono::milliseconds idlePeriod, size_t keptBytesCap)
    : m_idlePeriod(idlePeriod)
    , m_keptBytesCap(keptBytesCap)
    , m_lastIdleRelease(Clock::now())
{
}

ztImageBufferPool::~ztImageBufferPool()
{
    Block* released = nullptr;
    collectAllLocked(released);
    freeBlocks(released);
}

QImage ztImageBufferPool::image(int width, int height, QImage::Format format)
{
    int bytesPerLine = 0;
    size_t bytes = 0;
    if (!layoutOf(width, height, format, bytesPerLine, bytes))
        return QImage();
    Block* block = take(bytes);
    if (!block)
        return QImage();
    QImage image(block->data, width, height, bytesPerLine, format, &ztImageBufferPool::imageGone, block);
    // layoutOf refuses what QImage refuses; should they ever disagree, the
    // block is not lost
    if (image.isNull())
        giveBack(block);
    return image;
}

QImage ztImageBufferPool::copy(const QImage& source)
{
    QImage target = image(source.width(), source.height(), source.format());
    if (target.isNull())
        return target;
    const uchar* from = source.constBits();
    uchar* to = target.bits();
    const qsizetype fromLine = source.bytesPerLine();
    const qsizetype toLine = target.bytesPerLine();
    if (fromLine == toLine) {
        std::memcpy(to, from, size_t(source.sizeInBytes()));
    } else {
        const size_t row = size_t(qMin(fromLine, toLine));
        for (int y = 0; y < source.height(); ++y)
            std::memcpy(to + y * toLine, from + y * fromLine, row);
    }
    // the camera images' only property beside the pixels; the table is shared, not copied
    target.setColorTable(source.colorTable());
    return target;
}

void ztImageBufferPool::attachIntake(int keep)
{
    ztMutexLocker lock(m_mutex);
    ++m_intakes;
    if (keep > 0 && size_t(keep) > m_keep)
        m_keep = size_t(keep);
}

void ztImageBufferPool::detachIntake()
{
    Block* released = nullptr;
    {
        ztMutexLocker lock(m_mutex);
        if (m_intakes > 0 && --m_intakes == 0) {
            m_keep = 0;
            collectAllLocked(released);
        }
    }
    freeBlocks(released);
}

void ztImageBufferPool::releaseAllKept()
{
    Block* released = nullptr;
    {
        ztMutexLocker lock(m_mutex);
        m_stopped = true;
        collectAllLocked(released);
    }
    freeBlocks(released);
}

void ztImageBufferPool::releaseIdle(Clock::time_point when)
{
    Block* released = nullptr;
    {
        ztMutexLocker lock(m_mutex);
        collectIdleLocked(when, released);
    }
    freeBlocks(released);
}

ztImageBufferPool::Counters ztImageBufferPool::counters() const
{
    ztMutexLocker lock(m_mutex);
    return m_counters;
}

void ztImageBufferPool::doneWith(const QImage& image)
{
    if (const uchar* pixels = image.constBits())
        tsanRelease(const_cast<uchar*>(pixels));
}

void ztImageBufferPool::imageGone(void* block)
{
    Block* b = static_cast<Block*>(block);
    b->owner->giveBack(b);
}

ztImageBufferPool::Block* ztImageBufferPool::take(size_t bytes)
{
    Block* released = nullptr;
    Block* block = nullptr;
    {
        // once per image: the lock covers one look-up and one pop
        ztMutexLocker lock(m_mutex);
        m_stopped = false;
        collectIdleLocked(Clock::now(), released);
        const auto size = m_sizes.find(bytes);
        if (size != m_sizes.end() && size->second.kept) {
            SizeClass& s = size->second;
            block = s.kept;
            s.kept = block->next;
            --s.keptCount;
            s.fewestKept = qMin(s.fewestKept, s.keptCount);
            ++s.inUse;
            ++m_counters.reused;
            --m_counters.kept;
            m_counters.keptBytes -= bytes;
            ++m_counters.inUse;
        }
    }
    freeBlocks(released);
    if (block) {
        // whoever read or wrote these pixels last marked it (doneWith)
        tsanAcquire(block->data);
        return block;
    }

    // Copies of an image may outlive the library in the host, and their
    // cleanup function is in it: once any exists, the library stays mapped.
    static const bool pinned = (keepLibraryLoaded(), true);
    (void)pinned;

    const size_t alignment = bytes >= kPageAlignedFrom ? kPageAlignment : kLineAlignment;
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    if (rounded < bytes)
        return nullptr;
    block = new (std::nothrow) Block{this, bytes, nullptr, nullptr};
    if (!block)
        return nullptr;
    block->data = static_cast<uchar*>(std::aligned_alloc(alignment, rounded));
    if (!block->data) {
        delete block;
        return nullptr;
    }
    try {
        ztMutexLocker lock(m_mutex);
        // a new size's only allocation under the lock: one map node
        const auto size = m_sizes.try_emplace(bytes);
        SizeClass& s = size.first->second;
        // asked again while its blocks are out, or soon after they went
        s.repeated = !size.second || askedBeforeLocked(bytes);
        ++s.inUse;
        ++m_counters.allocated;
        ++m_counters.inUse;
    } catch (const std::bad_alloc&) {
        freeBlocks(block);
        return nullptr;
    }
    return block;
}

void ztImageBufferPool::giveBack(Block* block)
{
    Block* released = nullptr;
    {
        ztMutexLocker lock(m_mutex);
        // the block's size has a class for as long as the block is in use
        const auto size = m_sizes.find(block->bytes);
        SizeClass& s = size->second;
        --s.inUse;
        --m_counters.inUse;
        if (s.repeated && !m_stopped && s.keptCount < m_keep
            && m_counters.keptBytes + block->bytes <= m_keptBytesCap) {
            block->next = s.kept;
            s.kept = block;
            ++s.keptCount;
            ++m_counters.kept;
            m_counters.keptBytes += block->bytes;
        } else {
            block->next = released;
            released = block;
            ++m_counters.released;
            if (s.inUse == 0 && !s.kept)
                m_sizes.erase(size);
        }
        collectIdleLocked(Clock::now(), released);
    }
    freeBlocks(released);
}

bool ztImageBufferPool::askedBeforeLocked(size_t bytes)
{
    for (const size_t asked : m_askedOnce) {
        if (asked == bytes)
            return true;
    }
    m_askedOnce[m_nextAskedOnce] = bytes;
    m_nextAskedOnce = (m_nextAskedOnce + 1) % m_askedOnce.size();
    return false;
}

void ztImageBufferPool::collectIdleLocked(Clock::time_point when, Block*& released)
{
    if (when - m_lastIdleRelease < m_idlePeriod)
        return;
    m_lastIdleRelease = when;
    // the bottom fewestKept blocks of each stack were not taken since the last release
    releaseKeptLocked([](const SizeClass& s) { return s.keptCount - s.fewestKept; }, released);
}

void ztImageBufferPool::collectAllLocked(Block*& released)
{
    releaseKeptLocked([](const SizeClass&) { return size_t(0); }, released);
}

template <typename Stay>
void ztImageBufferPool::releaseKeptLocked(Stay stay, Block*& released)
{
    for (auto size = m_sizes.begin(); size != m_sizes.end();) {
        SizeClass& s = size->second;
        const size_t staying = stay(s);
        Block** cut = &s.kept;
        for (size_t i = 0; i < staying; ++i)
            cut = &(*cut)->next;
        for (Block* block = *cut; block;) {
            Block* next = block->next;
            block->next = released;
            released = block;
            block = next;
        }
        *cut = nullptr;
        m_counters.released += s.keptCount - staying;
        m_counters.kept -= s.keptCount - staying;
        m_counters.keptBytes -= (s.keptCount - staying) * size->first;
        s.keptCount = staying;
        s.fewestKept = staying;
        if (s.inUse == 0 && !s.kept)
            size = m_sizes.erase(size);
        else
            ++size;
    }
}

void ztImageBufferPool::freeBlocks(Block* list)
{
    while (list) {
        Block* next = list->next;
        std::free(list->data);
        delete list;
        list = next;
    }
}
