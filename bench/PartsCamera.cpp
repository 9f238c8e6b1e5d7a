// A camera that never pushes by itself: it opens and starts at once and
// hands bench_parts the pool it was created with, by its record's id.
#include "PartsCamera.h"

#include <atomic>

namespace {

// Indexed by the record's id itself, hence the one extra element: slot 0 stays null.
std::atomic<IPoolCallback*> g_pools[PartsCameraMax + 1];
std::atomic<CameraRecord*> g_records[PartsCameraMax + 1];

class PartsCamera : public ICamera
{
public:
    QStringList IListDevices() override { return {QStringLiteral("parts")}; }
    int IOpen() override { return 1; }
    void IClose() override {}
    int IStartCapture() override { return 1; }
    void IStopCapture() override {}
    void IPrepare() override {}
    void ITrigger() override {}
    bool ISetParam(CameraParam*) override { return true; }
    bool IGetParam(CameraParam*) override { return true; }
};

bool known(int id)
{
    // Keeps the indexing in bounds: with PartsCameraMax at 8, ids 1 and 8 pass, 0 and 9 do not.
    return id >= 1 && id <= PartsCameraMax;
}

} // namespace

ZT_PLUGIN_EXPORT ICamera* Camera_Create(CameraRecord* record, IPoolCallback* pool)
{
    PartsCamera* camera = new PartsCamera;
    camera->record = record;
    // A camera with an id out of range is still made, only not listed. A second one on the same id
    // takes over the slot.
    if (known(record->id)) {
        g_records[record->id] = record;
        g_pools[record->id] = pool;
    }
    return camera;
}

ZT_PLUGIN_EXPORT void Camera_Delete(ICamera* camera)
{
    const int id = camera->record->id;
    // Clears the slot only while it holds this camera's record, so deleting an older camera leaves
    // a newer one's entry in place.
    if (known(id) && g_records[id] == camera->record) {
        g_pools[id] = nullptr;
        g_records[id] = nullptr;
    }
    delete camera;
}

ZT_PLUGIN_EXPORT IPoolCallback* PartsCamera_Pool(int id, CameraRecord** record)
{
    // On this path *record is left as the caller had it.
    if (!known(id))
        return nullptr;
    *record = g_records[id];
    return g_pools[id];
}
