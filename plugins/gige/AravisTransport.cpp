#include "AravisTransport.h"

#include <arpa/inet.h>

#include <mutex>

#if ZT_ARAVIS_PLUGIN != 120 && ZT_ARAVIS_PLUGIN != 130
#error "ZT_ARAVIS_PLUGIN must be 120 (GigE Vision) or 130 (USB3 Vision)"
#endif

namespace {

// the mutex serialises every use of the plug-in's Aravis interface
std::mutex s_interfaceMutex;

ArvInterface* transportInterface()
{
#if ZT_ARAVIS_PLUGIN == 120
    return arv_gv_interface_get_instance();
#else
    return arv_uv_interface_get_instance();
#endif
}

bool isIpv4Address(const QString& text)
{
    in_addr address;
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

QString text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// The device id of the listed device that device names, empty when none does.
// With s_interfaceMutex held, after a discovery.
QString matchListed(ArvInterface* iface, const QString& device)
{
    const unsigned int n = arv_interface_get_n_devices(iface);
    for (unsigned int i = 0; i < n; ++i) {
        const QString id = text(arv_interface_get_device_id(iface, i));
        if (device.isEmpty() || device == id || device == text(arv_interface_get_device_serial_nbr(iface, i))
            || device == text(arv_interface_get_device_physical_id(iface, i))
            || device == text(arv_interface_get_device_address(iface, i)))
            return id;
    }
    return QString();
}

ArvDevice* openById(ArvInterface* iface, const QString& id, QString* why)
{
    GError* error = nullptr;
    ArvDevice* device = arv_interface_open_device(iface, id.toUtf8().constData(), &error);
    if (!device) {
        *why = error ? text(error->message) : QStringLiteral("the device does not answer");
    }
    if (error)
        g_error_free(error);
    // A GigE Vision device that another application controls opens all the
    // same, for reading: every write would fail, and the first setting sent
    // would take the blame.
    if (device && ARV_IS_GV_DEVICE(device) && !arv_gv_device_is_controller(ARV_GV_DEVICE(device))) {
        g_object_unref(device);
        *why = QStringLiteral("it is held by another application (control access refused)");
        return nullptr;
    }
    return device;
}

} // namespace

namespace AravisTransport {

const char* pluginName()
{
#if ZT_ARAVIS_PLUGIN == 120
    return "vxCam_120";
#else
    return "vxCam_130";
#endif
}

const char* transportName()
{
    return isGige() ? "GigE Vision" : "USB3 Vision";
}

bool isGige()
{
    return ZT_ARAVIS_PLUGIN == 120;
}

QStringList listDevices()
{
    std::lock_guard<std::mutex> lock(s_interfaceMutex);
    ArvInterface* iface = transportInterface();
    arv_interface_update_device_list(iface);
    QStringList ids;
    const unsigned int n = arv_interface_get_n_devices(iface);
    for (unsigned int i = 0; i < n; ++i)
        ids.append(text(arv_interface_get_device_id(iface, i)));
    return ids;
}

ArvDevice* openDevice(const QString& device, QString* why)
{
    std::lock_guard<std::mutex> lock(s_interfaceMutex);
    ArvInterface* iface = transportInterface();
    // An address needs no discovery: Aravis reads a register of the device by
    // unicast, through the interface whose subnet holds it.
    if (isGige() && isIpv4Address(device))
        return openById(iface, device, why);

    arv_interface_update_device_list(iface);
    const QString id = matchListed(iface, device);
    if (!id.isEmpty())
        return openById(iface, id, why);
    if (device.isEmpty()) {
        *why = QStringLiteral("no %1 device was found").arg(QLatin1String(transportName()));
        return nullptr;
    }
    // A user-defined name, or an id form of Aravis's own (vendor-serial).
    ArvDevice* opened = openById(iface, device, why);
    if (!opened)
        *why = QStringLiteral("no %1 device answers to \"%2\" (%3)").arg(QLatin1String(transportName()), device, *why);
    return opened;
}

} // namespace AravisTransport
