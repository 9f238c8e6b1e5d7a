#include "CImageTap.h"

#include "ICoreCtrl.h"
#include "PixelFormatInfo.h"
#include "ResultRecord.h"

#include <algorithm>

namespace {

// However large the images, a camera's result may come a little after the
// next image's display: two wait at the least. More than 16 is never
// needed: the library queues 32 images for all cameras together.
constexpr int MinHeld = 2;
constexpr int MaxHeld = 16;

} // namespace

CImageTap::CImageTap(int64_t maxBytes)
    : m_maxBytes(maxBytes)
{
}

void CImageTap::addSink(Sink* sink)
{
    m_sinks.append(sink);
}

bool CImageTap::created(CCoreSession& session, const QStringList&, QString*)
{
    m_session = &session;
    for (const CCameraTally* camera : session.cameras()) {
        CameraRecord record;
        Camera& state = m_cameras[camera->key()];
        if (session.core() && session.core()->IGetCameraConfig(camera->key(), record))
            state.format = record.format;
    }
    return true;
}

bool CImageTap::anyWants(const QString& camera) const
{
    return std::any_of(m_sinks.cbegin(), m_sinks.cend(), [&](const Sink* sink) { return sink->wants(camera); });
}

int CImageTap::formatOf(const QString& camera, const QImage& image, Camera& state)
{
    // a record changed by the host (IUpdateCameraConfig) takes effect at the
    // camera's next start: look again when the container tells of another format
    if (PixelFormatInfo::containerOf(state.format) != image.format() && m_session && m_session->core()) {
        CameraRecord record;
        if (m_session->core()->IGetCameraConfig(camera, record))
            state.format = record.format;
    }
    return state.format;
}

void CImageTap::display(CCameraTally& camera, const QImage& image)
{
    if (image.isNull() || !anyWants(camera.key()))
        return;
    Camera& state = m_cameras[camera.key()];
    if (!state.sized) {
        // the camera's share of the bound, in images of this size
        const int64_t share = m_maxBytes / std::max<int64_t>(1, m_cameras.size());
        const int64_t images = share / std::max<int64_t>(1, image.sizeInBytes());
        state.waiting.setCapacity(int(std::clamp<int64_t>(images, MinHeld, MaxHeld)));
        state.sized = true;
    }
    formatOf(camera.key(), image, state);
    state.waiting.offer(image);
}

void CImageTap::result(const CCoreSession::Result& result)
{
    const QString& key = result.camera.key();
    if (!anyWants(key))
        return;
    Camera& state = m_cameras[key];
    Image image;
    if (!state.waiting.take(result.map, &image.pixels)) {
        const QString reason = state.waiting.dropped(result.map) ? QStringLiteral("not held") : QStringLiteral("not shown");
        for (Sink* sink : m_sinks) {
            if (sink->wants(key))
                sink->missed(key, result.paired.number, reason);
        }
        return;
    }
    image.camera = key;
    image.format = state.format;
    image.number = result.paired.number;
    image.result = result.map;
    image.verdict = ResultRecord::verdict(result.map);
    for (Sink* sink : m_sinks) {
        if (sink->wants(key))
            sink->tapped(image);
    }
}
