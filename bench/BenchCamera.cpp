// A camera that never pushes by itself: it opens and starts at once and
// hands the benchmark the pool it was created with.
#include "BenchPlugins.h"

#include <atomic>

namespace {

// The pair of the camera created last. Each is an atomic of its own, so a reader gets a matching
// pool and record only while no camera is being made or deleted.
std::atomic<IPoolCallback*> g_pool{nullptr};
std::atomic<CameraRecord*> g_record{nullptr};
// by record id, for BenchCamera_PoolOf
std::atomic<IPoolCallback*> g_pools[BenchCameraIds + 1];
// Ids start at 1 and index the arrays directly, hence the one extra element; element 0 stays
// unused.
std::atomic<CameraRecord*> g_records[BenchCameraIds + 1];

// Guards each access to the arrays by id; a camera with another id still works but is reachable
// only as the latest one.
bool known(int id)
{
    return id >= 1 && id <= BenchCameraIds;
}

class BenchCamera : public ICamera
{
public:
    QStringList IListDevices() override { return {QStringLiteral("bench")}; }
    int IOpen() override { return 1; }
    void IClose() override {}
    int IStartCapture() override { return 1; }
    void IStopCapture() override {}
    void IPrepare() override {}
    void ITrigger() override {}
    bool ISetParam(CameraParam*) override { return true; }
    bool IGetParam(CameraParam*) override { return true; }
};

} // namespace

ZT_PLUGIN_EXPORT ICamera* Camera_Create(CameraRecord* record, IPoolCallback* pool)
{
    BenchCamera* camera = new BenchCamera;
    // Camera_Delete finds the camera's entries through this record, so the record has to outlive
    // the camera.
    camera->record = record;
    g_record = record;
    g_pool = pool;
    if (known(record->id)) {
        g_records[record->id] = record;
        g_pools[record->id] = pool;
    }
    return camera;
}

ZT_PLUGIN_EXPORT void Camera_Delete(ICamera* camera)
{
    // Only the latest camera clears the pair: after creating A and then B, deleting A leaves B's
    // in place.
    if (g_record == camera->record) {
        g_pool = nullptr;
        g_record = nullptr;
    }
    const int id = camera->record->id;
    // A newer camera may have taken the same id with another record; its entry then stays.
    if (known(id) && g_records[id] == camera->record) {
        g_pools[id] = nullptr;
        g_records[id] = nullptr;
    }
    delete camera;
}

ZT_PLUGIN_EXPORT IPoolCallback* BenchCamera_Pool(CameraRecord** record)
{
    *record = g_record;
    return g_pool;
}

ZT_PLUGIN_EXPORT IPoolCallback* BenchCamera_PoolOf(int id, CameraRecord** record)
{
    // With an id out of range the caller's record pointer is left unwritten.
    if (!known(id))
        return nullptr;
    *record = g_records[id];
    return g_pools[id];
}
