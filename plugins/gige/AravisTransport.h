#ifndef ARAVISTRANSPORT_H
#define ARAVISTRANSPORT_H

#include <arv.h>

#include <QString>
#include <QStringList>

// The one thing in which vxCam_120 and vxCam_130 differ: the Aravis interface
// (GigE Vision or USB3 Vision) they list and open devices on. Each plug-in
// reaches only the devices of its own transport.
//
// Aravis's interfaces keep their device lists unguarded, so every call here
// takes one lock of the plug-in's: cameras opened at once are found one after
// the other. Called from the library's host and command threads.
namespace AravisTransport {

// "vxCam_120" or "vxCam_130": the suffix of every log line.
const char* pluginName();
// "GigE Vision" or "USB3 Vision", for messages.
const char* transportName();
bool isGige();

// The Aravis device ids found now. On GigE Vision this broadcasts a discovery
// on every network interface of the machine.
QStringList listDevices();

// Opens a device by what a camera_file's "device" holds: empty for the first
// device found, else an Aravis device id, a serial number, a user-defined name,
// a physical id (MAC address, USB bus address) or, on GigE Vision, an IPv4
// address, which is opened by unicast without any discovery. Null with the
// reason in *why when nothing answers, or when another application holds the
// device's control. The device is the caller's (transfer full).
ArvDevice* openDevice(const QString& device, QString* why);

} // namespace AravisTransport

#endif // ARAVISTRANSPORT_H
