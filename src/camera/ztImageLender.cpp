#include "camera/ztImageLender.h"

#include "camera/CCameraPool.h"
#include "image/ztImageBufferPool.h"
#include "util/ztLogging.h"

#include "PixelFormatInfo.h"
#include "ztTsan.h"

#include <QDebug>

#include <climits>
#include <new>
#include <utility>
#include <vector>

ztImageLender::ztImageLender(CCameraPool* pool, PoolAdditions::ImageReturned returned, void* context)
    : m_pool(pool)
    , m_returned(returned)
    , m_context(context)
{
}

ImageLender* ztImageLender::open(IPoolCallback* pool, PoolAdditions::ImageReturned returned, void* context)
{
    // only a camera pool of this library hands the table out
    auto* cameras = dynamic_cast<CCameraPool*>(pool);
    if (!cameras)
        return nullptr;
    return new (std::nothrow) ztImageLender(cameras, returned, context);
}

uint8_t* ztImageLender::take(ImageLender* lender, int32_t width, int32_t lines, int32_t bitsPerPixel,
                             int32_t format)
{
    auto* self = static_cast<ztImageLender*>(lender);
    if (!self || width <= 0 || lines <= 0)
        return nullptr;
    // The frame's rows, packed, must be the image's rows as the pool lays
    // them out (32-bit aligned), and its pixels the format's.
    const int formatBits = PixelFormatInfo::bitsPerPixelOf(format);
    if (formatBits <= 0 || bitsPerPixel < 1 || (bitsPerPixel + 7) / 8 != formatBits / 8)
        return nullptr;
    const qint64 row = qint64(width) * (formatBits / 8);
    if (row % 4 != 0 || row > INT_MAX)
        return nullptr;
    std::unique_ptr<Lent> lent(new (std::nothrow) Lent{self, QImage(), width, lines, bitsPerPixel, format, true});
    if (!lent)
        return nullptr;
    lent->block = ztImageBufferPool::instance()->image(width, lines, PixelFormatInfo::containerOf(format));
    if (lent->block.isNull() || lent->block.bytesPerLine() != row)
        return nullptr;
    // the only image on the block: no copy
    uint8_t* data = lent->block.bits();
    try {
        ztMutexLocker lock(self->m_mutex);
        self->m_lent.emplace(data, std::move(lent));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return data;
}

int ztImageLender::push(ImageLender* lender, CameraFrame* frame)
{
    auto* self = static_cast<ztImageLender*>(lender);
    if (!self || !frame)
        return 0;
    Lent* lent = nullptr;
    {
        ztMutexLocker lock(self->m_mutex);
        const auto found = self->m_lent.find(frame->data);
        if (found != self->m_lent.end() && found->second->withCamera) {
            lent = found->second.get();
            lent->withCamera = false;
        }
    }
    // Pixels that are no block the camera holds are the camera's, as any frame's.
    if (!lent)
        return self->m_pool->IPushCameraData(frame);

    // A frame that does not describe its block is refused: its claim is not
    // read past the block's end.
    QImage pixels;
    if (frame->width == lent->width && frame->lines == lent->lines && frame->bitsPerPixel == lent->bitsPerPixel
        && frame->format == lent->format) {
        pixels = QImage(lent->block.bits(), lent->width, lent->lines, lent->block.bytesPerLine(),
                        lent->block.format(), &ztImageLender::imageGone, lent);
    }
    if (pixels.isNull()) {
        self->m_pool->pushImageMemory(frame, QImage());
        self->blockBack(lent);
        return 0;
    }
    // Moved on, so that the intake's image is the only copy when it is
    // finished: a copy left here would make its colour table and text
    // detach the pixels.
    self->m_pool->pushImageMemory(frame, std::move(pixels));
    return 0;
}

void ztImageLender::giveBack(ImageLender* lender, uint8_t* data)
{
    auto* self = static_cast<ztImageLender*>(lender);
    if (!self)
        return;
    std::unique_ptr<Lent> lent; // let go outside the lock
    ztMutexLocker lock(self->m_mutex);
    const auto found = self->m_lent.find(data);
    if (found == self->m_lent.end() || !found->second->withCamera)
        return;
    lent = std::move(found->second);
    self->m_lent.erase(found);
}

void ztImageLender::close(ImageLender* lender)
{
    auto* self = static_cast<ztImageLender*>(lender);
    if (!self)
        return;
    std::vector<std::unique_ptr<Lent>> released; // let go outside the lock
    bool gone = false;
    {
        ztMutexLocker lock(self->m_mutex);
        self->m_open = false;
        for (auto it = self->m_lent.begin(); it != self->m_lent.end();) {
            if (it->second->withCamera) {
                released.push_back(std::move(it->second));
                it = self->m_lent.erase(it);
            } else {
                ++it;
            }
        }
        gone = self->m_lent.empty();
    }
    released.clear();
    if (gone)
        delete self;
}

void ztImageLender::imageGone(void* lent)
{
    Lent* l = static_cast<Lent*>(lent);
    l->owner->blockBack(l);
}

void ztImageLender::blockBack(Lent* lent)
{
    std::unique_ptr<Lent> released;
    bool gone = false;
    {
        ztMutexLocker lock(m_mutex);
        if (m_open && m_returned) {
            lent->withCamera = true;
            uint8_t* data = lent->block.bits();
            // the last user marked its reads (ztImageBufferPool::doneWith)
            tsanAcquire(data);
            try {
                m_returned(m_context, data);
            } catch (...) {
                qCCritical(lcIntake) << "Critical error." << "the camera's returned image memory";
            }
            return;
        }
        const auto found = m_lent.find(lent->block.constBits());
        released = std::move(found->second);
        m_lent.erase(found);
        gone = !m_open && m_lent.empty();
    }
    released.reset();
    if (gone)
        delete this;
}
