#ifndef LOADEDCAMERA_H
#define LOADEDCAMERA_H

// Header-only: it drives the library's own loader, and this folder's library
// does not link the library.
#include "PushRecorder.h"

#include "camera/CLibCamera.h"

#include <QLibrary>

// A camera of a plug-in made through the library's loader on a record of its
// own, pushing into its recorder. Counters is the plug-in's counter block,
// read through the query export named queryName. The test's thread alone.
template <typename Counters>
class LoadedCamera
{
public:
    LoadedCamera(const CameraRecord& record, const char* queryName)
        : m_library("")
        , m_record(record)
        , m_queryName(queryName)
    {
        m_camera = m_library.CreateCamera(&m_record, &recorder);
    }
    ~LoadedCamera()
    {
        if (m_camera)
            m_library.DeleteCamera(m_camera);
    }
    LoadedCamera(const LoadedCamera&) = delete;
    LoadedCamera& operator=(const LoadedCamera&) = delete;

    bool isValid() const { return m_camera != nullptr; }
    ICamera* operator->() const { return m_camera; }
    ICamera* camera() const { return m_camera; }
    CameraRecord& record() { return m_record; }

    bool openAndStart() { return m_camera->IOpen() == 1 && start() == 1; }
    int start()
    {
        recorder.allowed = true;
        return m_camera->IStartCapture();
    }
    void stop()
    {
        m_camera->IStopCapture();
        recorder.allowed = false;
    }
    // Zeros when the plug-in has no such export.
    Counters counters() const
    {
        Counters counters;
        using Query = bool (*)(ICamera*, Counters*);
        const auto query = reinterpret_cast<Query>(
            QLibrary(m_library.libraryFileName(m_record.type)).resolve(m_queryName));
        if (query)
            query(m_camera, &counters);
        return counters;
    }
    // The parameter's value, -12345 when the camera refuses to tell.
    int param(int code)
    {
        CameraParam p;
        p.code = code;
        p.value = -12345;
        return m_camera->IGetParam(&p) ? p.value : -12345;
    }
    bool setParam(int code, int value)
    {
        CameraParam p;
        p.code = code;
        p.value = value;
        return m_camera->ISetParam(&p);
    }

    PushRecorder recorder;

private:
    CLibCamera m_library;
    CameraRecord m_record;
    const char* m_queryName;
    ICamera* m_camera = nullptr;
};

#endif // LOADEDCAMERA_H
