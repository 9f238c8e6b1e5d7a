#include "CAravisStream.h"
#include "AravisSettings.h"

#include "ztCameraPlugin.h"

#include <QStringList>

#include <climits>
#include <utility>

namespace {

// The stream whose buffer this thread is pushing, if any: a stop from inside
// that push must not wait for itself.
thread_local const CAravisStream* t_pushing = nullptr;

// The chunks a frame hands over, by their standard (SFNC) names.
const CAravisStream::Chunk Chunks[] = {
    {"ExposureTime", "ChunkExposureTime", CameraFrameInfo::ExposureTime, true},
    {"Gain", "ChunkGain", CameraFrameInfo::Gain, true},
    {"LineStatusAll", "ChunkLineStatusAll", CameraFrameInfo::LineStatus, false},
    {"EncoderValue", "ChunkEncoderValue", CameraFrameInfo::EncoderValue, false},
    {"Timestamp", "ChunkTimestamp", CameraFrameInfo::DeviceTimestamp, false},
    {"FrameID", "ChunkFrameID", CameraFrameInfo::FrameId, false},
};

} // namespace

const CAravisStream::Chunk* CAravisStream::chunkNamed(const std::string& name)
{
    for (const Chunk& chunk : Chunks) {
        if (name == chunk.name)
            return &chunk;
    }
    return nullptr;
}

QString CAravisStream::chunkNames()
{
    QStringList names;
    for (const Chunk& chunk : Chunks)
        names.append(QLatin1String(chunk.name));
    return names.join(QStringLiteral(", "));
}

CAravisStream::CAravisStream(IPoolCallback* pool, Warn warn)
    : m_pool(pool)
    , m_additions(PoolAdditions::of(pool))
    , m_warn(std::move(warn))
{
}

CAravisStream::~CAravisStream()
{
    ztCameraGuarded("closing the stream", m_warn, [this] { close(); });
}

bool CAravisStream::pushingHere() const
{
    return t_pushing == this;
}

bool CAravisStream::open(ArvCamera* camera, CameraRecord* record, guint payload, int buffers,
                         const CameraFrameInfo& trigger, std::vector<const Chunk*> chunks)
{
    GError* error = nullptr;
    ArvStream* stream = arv_camera_create_stream(camera, &CAravisStream::onStreamEvent, this, &error);
    if (!stream) {
        m_warn(QStringLiteral("cannot create the stream: %1")
                   .arg(error ? QString::fromUtf8(error->message) : QStringLiteral("unknown reason")));
        if (error)
            g_error_free(error);
        return false;
    }
    // The stream's buffers: the only allocation of a capture, with the
    // chunk parser when there are chunks.
    if (!lendBuffers(camera, stream, payload, buffers, !chunks.empty())) {
        for (int i = 0; i < buffers; ++i)
            arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
    }
    ArvChunkParser* parser = chunks.empty() ? nullptr : arv_camera_create_chunk_parser(camera);
    {
        ztMutexLocker delivery(m_deliveryMutex);
        m_delivering = true;
        m_deliveryStream = stream;
        m_haveFrameId = false;
        m_unreported = BadBuffers();
        m_badSinceFrame = 0;
        // the first failure of a run is told at once
        m_lastReport = Clock::now() - std::chrono::seconds(1);
        m_frame = CameraFrame();
        m_frame.record = record;
        m_info = CameraFrameInfo();
        m_info.trigger = trigger.trigger;
        m_info.triggerLine = trigger.triggerLine;
        CameraFrameInfo::attach(m_frame, &m_info);
        m_chunks = std::move(chunks);
        m_chunkMissed.assign(m_chunks.size(), false);
        if (m_chunkParser)
            g_object_unref(m_chunkParser);
        m_chunkParser = parser;
    }
    m_stream = stream;
    ztMutexLocker lock(m_streamMutex);
    m_openStream = stream;
    return true;
}

void CAravisStream::halt()
{
    if (pushingHere()) {
        deliveryLockHeldHere();
        m_delivering = false;
        return;
    }
    ztMutexLocker delivery(m_deliveryMutex);
    m_delivering = false;
}

void CAravisStream::close()
{
    halt();
    if (!m_stream)
        return;
    {
        // the lent buffers that come back from now on stay out of the stream
        ztMutexLocker lock(m_streamMutex);
        m_underrunsClosed += int64_t(underrunsOf(m_stream));
        m_openStream = nullptr;
    }
    // Ends the stream thread; buffers still queued are freed with it.
    g_object_unref(m_stream);
    m_stream = nullptr;
    endLending();
    ztMutexLocker delivery(m_deliveryMutex);
    m_deliveryStream = nullptr;
    if (m_chunkParser)
        g_object_unref(m_chunkParser);
    m_chunkParser = nullptr;
    reportBadBuffers(true);
}

bool CAravisStream::lendBuffers(ArvCamera* camera, ArvStream* stream, guint payload, int buffers, bool chunks)
{
    // Chunks follow the image in the buffer: the block would not hold them.
    if (chunks || !m_additions || !m_additions->has(&PoolAdditions::closeImageMemory))
        return false;
    GError* error = nullptr;
    gint width = 0;
    gint height = 0;
    arv_camera_get_region(camera, nullptr, nullptr, &width, &height, &error);
    const ArvPixelFormat pixelFormat = error ? 0 : arv_camera_get_pixel_format(camera, &error);
    if (error) {
        // the library copies then, as it does for any camera
        g_error_free(error);
        return false;
    }
    int bits = 0;
    const int format = AravisSettings::formatOf(pixelFormat, &bits);
    if (format == 0 || width <= 0 || height <= 0
        || guint64(payload) != guint64(width) * guint64(height) * guint64(bits / 8))
        return false;
    ImageLender* lender = m_additions->openImageMemory(m_pool, &CAravisStream::onReturned, this);
    if (!lender)
        return false;
    std::vector<LentBuffer> lent;
    lent.reserve(size_t(buffers));
    for (int i = 0; i < buffers; ++i) {
        uint8_t* data = m_additions->takeImageMemory(lender, width, height, bits, format);
        if (!data) {
            m_additions->closeImageMemory(lender);
            return false;
        }
        lent.push_back(LentBuffer{data, nullptr, true});
    }
    m_lender = lender;
    m_lent = std::move(lent);
    m_lentWidth = width;
    m_lentHeight = height;
    m_lentBits = bits;
    m_lentFormat = format;
    m_lentOut = 0;
    ztMutexLocker lock(m_streamMutex);
    for (LentBuffer& b : m_lent) {
        // the block stays the library's: Aravis does not free preallocated memory
        b.buffer = arv_buffer_new_full(payload, b.data, &b, nullptr);
        arv_stream_push_buffer(stream, b.buffer);
    }
    return true;
}

void CAravisStream::endLending()
{
    if (!m_lender)
        return;
    // no onReturned after this; the blocks in the freed stream went back with it
    m_additions->closeImageMemory(m_lender);
    m_lender = nullptr;
    ztMutexLocker lock(m_streamMutex);
    // the buffers out of the stream are this stream's to free; their blocks
    // stay under their images until those go
    for (LentBuffer& b : m_lent) {
        if (!b.inStream)
            g_object_unref(b.buffer);
    }
    m_lent.clear();
}

void CAravisStream::onReturned(void* stream, uint8_t* data)
{
    CAravisStream* self = static_cast<CAravisStream*>(stream);
    ztMutexLocker lock(self->m_streamMutex);
    for (LentBuffer& b : self->m_lent) {
        if (b.data != data)
            continue;
        --self->m_lentOut;
        if (self->m_openStream) {
            b.inStream = true;
            arv_stream_push_buffer(self->m_openStream, b.buffer);
        }
        return;
    }
}

void CAravisStream::counters(AravisCameraCounters* out) const
{
    out->framesPushed = m_framesPushed;
    out->framesRefused = m_framesRefused;
    out->incomplete = m_incomplete;
    out->timedOut = m_timedOut;
    out->failed = m_failed;
    {
        ztMutexLocker lock(m_streamMutex);
        out->underruns = m_underrunsClosed + (m_openStream ? int64_t(underrunsOf(m_openStream)) : 0);
    }
    out->framesInPlace = m_framesInPlace;
    out->framesMissing = m_framesMissing;
    out->nextFrameNo = m_frameNo;
}

void CAravisStream::onStreamEvent(void* stream, ArvStreamCallbackType type, ArvBuffer* buffer)
{
    if (type != ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE || !buffer)
        return;
    CAravisStream* self = static_cast<CAravisStream*>(stream);
    ztCameraGuarded("the stream thread", self->m_warn, [self] {
        // One uncontended lock per buffer: it is what lets a halt know that
        // no push is under way.
        ztMutexLocker delivery(self->m_deliveryMutex);
        if (!self->m_delivering)
            return;
        // Aravis queues a finished buffer for the consumer before it calls
        // back: taken out of the queue before it is pushed, so that a lent
        // one the library returns at once goes back to the stream only once.
        // A copied one goes back at once.
        while (self->m_delivering) {
            ArvBuffer* done = arv_stream_try_pop_buffer(self->m_deliveryStream);
            if (!done)
                break;
            if (!self->deliver(done))
                arv_stream_push_buffer(self->m_deliveryStream, done);
        }
    });
}

bool CAravisStream::deliver(ArvBuffer* buffer)
{
    switch (arv_buffer_get_status(buffer)) {
    case ARV_BUFFER_STATUS_SUCCESS:
        break;
    case ARV_BUFFER_STATUS_MISSING_PACKETS:
    case ARV_BUFFER_STATUS_WRONG_PACKET_ID:
        countBadBuffer(Loss::Incomplete);
        return false;
    case ARV_BUFFER_STATUS_TIMEOUT:
        countBadBuffer(Loss::TimedOut);
        return false;
    default:
        countBadBuffer(Loss::Failed);
        return false;
    }
    if (arv_buffer_get_payload_type(buffer) != ARV_BUFFER_PAYLOAD_TYPE_IMAGE) {
        countBadBuffer(Loss::Failed);
        return false;
    }
    int bitsPerPixel = 0;
    const int format = AravisSettings::formatOf(arv_buffer_get_image_pixel_format(buffer), &bitsPerPixel);
    const int width = arv_buffer_get_image_width(buffer);
    const int height = arv_buffer_get_image_height(buffer);
    size_t size = 0;
    const void* data = arv_buffer_get_image_data(buffer, &size);
    gint paddingX = 0;
    arv_buffer_get_image_padding(buffer, &paddingX, nullptr);
    // An image the library cannot take whole: a pixel format it does not
    // know (set through "features") or padded rows.
    if (format == 0 || !data || width <= 0 || height <= 0 || paddingX != 0) {
        countBadBuffer(Loss::Failed);
        return false;
    }
    // Fewer bytes than its size: packets that never came, though Aravis
    // calls the buffer complete (packets larger than the path's MTU end so).
    if (size < size_t(width) * size_t(height) * size_t(bitsPerPixel / 8)) {
        countBadBuffer(Loss::Incomplete);
        return false;
    }

    // GigE Vision frame ids are 16 bits wide and wrap (skipping 0); the
    // running number goes on by the ids' steps, so lost frames show as gaps.
    const guint64 frameId = arv_buffer_get_frame_id(buffer);
    int32_t sent = m_frameNo;
    if (m_haveFrameId && frameId > m_lastFrameId && frameId - m_lastFrameId < 1000) {
        const int64_t next = int64_t(sent) + int64_t(frameId - m_lastFrameId) - 1;
        sent = next < INT_MAX ? int32_t(next) : 1;
        countMissing(int64_t(frameId - m_lastFrameId) - 1);
    }
    m_badSinceFrame = 0;
    // The device's id unwrapped for the library: a 16-bit id that wraps
    // (65535, then 1) counts on; one that goes back otherwise (a device
    // that restarted) is passed as it is.
    if (m_haveFrameId && frameId < m_lastFrameId) {
        if (m_lastFrameId <= 0xffff && m_lastFrameId - frameId > 0x8000)
            m_frameIdBase += 0xffff;
        else
            m_frameIdBase = 0;
    } else if (!m_haveFrameId) {
        m_frameIdBase = 0;
    }
    m_haveFrameId = true;
    m_lastFrameId = frameId;

    m_info.present = CameraFrameInfo::DeviceTimestamp | CameraFrameInfo::SystemTimestamp
        | CameraFrameInfo::FrameId | CameraFrameInfo::Trigger;
    m_info.deviceTimestampNs = arv_buffer_get_timestamp(buffer);
    m_info.systemTimestampNs = arv_buffer_get_system_timestamp(buffer);
    m_info.frameId = m_frameIdBase + frameId;
    if (m_chunkParser)
        readChunks(buffer);

    m_frame.width = width;
    m_frame.lines = height;
    m_frame.bitsPerPixel = bitsPerPixel;
    m_frame.format = format;
    m_frame.frameNo = sent;
    m_frame.opaqueTag = int32_t(frameId);
    m_frame.data = static_cast<const uint8_t*>(data);
    // A lent buffer that holds the image it was made for is the image, while
    // the stream keeps its reserve: a host or an algorithm that holds images
    // gets copies beyond it, so the stream never runs out of buffers.
    auto* lent = static_cast<LentBuffer*>(const_cast<void*>(arv_buffer_get_user_data(buffer)));
    const bool inPlace = lent && lent->data == m_frame.data && width == m_lentWidth && height == m_lentHeight
        && format == m_lentFormat && bitsPerPixel == m_lentBits
        && m_lentOut.load() < int(m_lent.size()) - LentReserve;
    t_pushing = this;
    if (inPlace) {
        {
            ztMutexLocker lock(m_streamMutex);
            lent->inStream = false;
        }
        ++m_lentOut;
        m_additions->pushImageMemory(m_lender, &m_frame);
        ++m_framesInPlace;
    } else {
        m_pool->IPushCameraData(&m_frame);
    }
    t_pushing = nullptr;
    m_frameNo = sent < INT_MAX ? sent + 1 : 1;
    if (m_frame.frameNo < sent)
        ++m_framesRefused;
    else
        ++m_framesPushed;
    return inPlace;
}

void CAravisStream::readChunks(ArvBuffer* buffer)
{
    for (size_t i = 0; i < m_chunks.size(); ++i) {
        const Chunk& chunk = *m_chunks[i];
        GError* error = nullptr;
        double real = 0;
        gint64 integer = 0;
        if (chunk.isFloat)
            real = arv_chunk_parser_get_float_value(m_chunkParser, buffer, chunk.feature, &error);
        else
            integer = arv_chunk_parser_get_integer_value(m_chunkParser, buffer, chunk.feature, &error);
        if (error) {
            // once per capture and chunk: the device sends what it sends
            if (!m_chunkMissed[i])
                m_warn(QStringLiteral("chunk \"%1\" not in the image's data: %2; frames go on without it")
                           .arg(QLatin1String(chunk.name), QString::fromUtf8(error->message)));
            m_chunkMissed[i] = true;
            g_error_free(error);
            continue;
        }
        m_info.present |= chunk.field;
        switch (chunk.field) {
        case CameraFrameInfo::ExposureTime: m_info.exposureUs = real; break;
        case CameraFrameInfo::Gain: m_info.gain = real; break;
        case CameraFrameInfo::LineStatus: m_info.lineStatus = uint64_t(integer); break;
        case CameraFrameInfo::EncoderValue: m_info.encoderValue = integer; break;
        // the chunk's value is the one of the image the device took
        case CameraFrameInfo::DeviceTimestamp: m_info.deviceTimestampNs = uint64_t(integer); break;
        case CameraFrameInfo::FrameId: m_info.frameId = uint64_t(integer); break;
        default: break;
        }
    }
}

void CAravisStream::countBadBuffer(Loss loss)
{
    switch (loss) {
    case Loss::Incomplete:
        ++m_incomplete;
        ++m_unreported.incomplete;
        break;
    case Loss::TimedOut:
        ++m_timedOut;
        ++m_unreported.timedOut;
        break;
    case Loss::Failed:
        ++m_failed;
        ++m_unreported.failed;
        break;
    }
    ++m_badSinceFrame;
    reportBadBuffers(false);
}

void CAravisStream::reportBadBuffers(bool now)
{
    if (m_unreported.total() == 0)
        return;
    const Clock::time_point at = Clock::now();
    if (!now && at - m_lastReport < std::chrono::seconds(1))
        return;
    m_warn(QStringLiteral("buffers lost: %1 incomplete, %2 timed out, %3 failed or unusable, %4 never came "
                          "(in all %5 incomplete, %6 timed out, %7 failed, %8 never came)")
               .arg(m_unreported.incomplete)
               .arg(m_unreported.timedOut)
               .arg(m_unreported.failed)
               .arg(m_unreported.missing)
               .arg(m_incomplete.load())
               .arg(m_timedOut.load())
               .arg(m_failed.load())
               .arg(m_framesMissing.load()));
    m_unreported = BadBuffers();
    m_lastReport = at;
}

guint64 CAravisStream::underrunsOf(ArvStream* stream)
{
    guint64 completed = 0;
    guint64 failures = 0;
    guint64 underruns = 0;
    arv_stream_get_statistics(stream, &completed, &failures, &underruns);
    return underruns;
}

void CAravisStream::countMissing(int64_t skipped)
{
    // the buffers that came back bad in between are counted as such
    const int64_t missing = skipped - m_badSinceFrame;
    if (missing <= 0)
        return;
    m_framesMissing += missing;
    m_unreported.missing += missing;
    reportBadBuffers(false);
}
