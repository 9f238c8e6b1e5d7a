#ifndef FAKEGIGECAMERA_H
#define FAKEGIGECAMERA_H

// Header-only: the programs that include it link Aravis themselves.
#include <arv.h>

#include <QByteArray>
#include <QString>

// Aravis's fake GigE Vision camera, served from this process on 127.0.0.1
// for as long as the object lives (or until destroy()). Run only inside a
// private network namespace (scripts/netns.sh). Its Aravis device id is
// "Aravis-Fake-<serial>".
class FakeGigeCamera
{
public:
    // A trigger frequency of 1 kHz makes a software trigger answered within a
    // millisecond: the fake checks for one at that rate. lostRatio: the share
    // of stream packets the fake drops, resent ones included. genicamFile: a
    // GenICam description of its registers other than Aravis's own (null:
    // Aravis's).
    explicit FakeGigeCamera(const char* serial = "GV01", double triggerFrequency = 1000, double lostRatio = 0,
                            const char* genicamFile = nullptr)
        : m_camera(ARV_GV_FAKE_CAMERA(g_object_new(ARV_TYPE_GV_FAKE_CAMERA, "interface-name", "127.0.0.1",
                                                   "serial-number", serial, "gvsp-lost-ratio", lostRatio,
                                                   "genicam-filename", genicamFile, nullptr)))
    {
        if (isRunning())
            arv_fake_camera_set_trigger_frequency(arv_gv_fake_camera_get_fake_camera(m_camera), triggerFrequency);
    }
    ~FakeGigeCamera() { destroy(); }
    FakeGigeCamera(const FakeGigeCamera&) = delete;
    FakeGigeCamera& operator=(const FakeGigeCamera&) = delete;

    bool isRunning() const { return m_camera && arv_gv_fake_camera_is_running(m_camera); }
    // Its registers, as the device side sees them (ARV_FAKE_CAMERA_REGISTER_*).
    guint32 readRegister(guint32 address) const
    {
        guint32 value = 0;
        arv_fake_camera_read_register(arv_gv_fake_camera_get_fake_camera(m_camera), address, &value);
        return value;
    }
    void writeRegister(guint32 address, guint32 value)
    {
        arv_fake_camera_write_register(arv_gv_fake_camera_get_fake_camera(m_camera), address, value);
    }
    // The GenICam description it serves.
    QByteArray genicamXml() const
    {
        size_t size = 0;
        const char* xml = arv_fake_camera_get_genicam_xml(arv_gv_fake_camera_get_fake_camera(m_camera), &size);
        return QByteArray(xml, int(size));
    }
    // The camera stops answering at once, as a device unplugged.
    void destroy()
    {
        if (m_camera)
            g_object_unref(m_camera);
        m_camera = nullptr;
    }

private:
    ArvGvFakeCamera* m_camera;
};

#endif // FAKEGIGECAMERA_H
