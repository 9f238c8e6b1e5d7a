#ifndef ARAVISSETTINGS_H
#define ARAVISSETTINGS_H

#include <arv.h>

#include "ICameraPlugin.h"

#include <QString>

#include <string>
#include <vector>

// What an Aravis camera is set to. From its CameraRecord: width, height,
// format (GRAY8, GRAY16, RGB24 or BGR24), exposure in microseconds and gain; a
// width, height or exposure of 0 or less, and a gain of 0, leave the device's
// own value at open. From the record's camera_file, an optional JSON file
// (path relative to the working directory), every key optional:
//
//   { "device": "Aravis-Fake-GV01", "packet_size": 8192, "buffers": 8,
//     "trigger": "free", "frame_rate": 30, "chunks": ["ExposureTime", "LineStatusAll"],
//     "features": { "BinningHorizontal": 1, "ReverseX": false, "TestPattern": "Off" } }
//
//   device       the camera: an Aravis device id, a serial number, a user-defined
//                name, a physical id, or (GigE Vision) an IPv4 address, opened by
//                unicast without any discovery. Absent: the first device found.
//   packet_size  GigE Vision stream packet size in bytes, 576 to 65500; absent:
//                negotiated by Aravis. Ignored with a warning on USB3 Vision.
//   buffers      stream buffers, 2 to 256; default 8.
//   trigger      "free" (default): the device's own frame rate; "software": one
//                image per ITrigger; an object for a hardware trigger: a photo-eye
//                { "source": "Line1", "activation": "RisingEdge", "delay_us": 0 }, or
//                a line-scan camera's encoder
//                { "encoder": { "source_a": "Line1", "source_b": "Line2", "divider": 4 } },
//                and "selector" (TriggerSelector; default FrameStart, LineStart with
//                an encoder). Sent as the GenICam standard features.
//   frame_rate   frames per second, above 0; absent: the device's own.
//   chunks       chunk data the device adds to each image, by their ChunkSelector
//                names: ExposureTime, Gain, LineStatusAll, EncoderValue, Timestamp,
//                FrameID. Chunk mode is turned on for them at open; each frame
//                hands their values to the library (CameraFrameInfo). One the
//                device or the plug-in lacks is warned about by name and skipped.
//   features     GenICam features and their values (number, boolean, or string:
//                a string or an enumeration entry), applied in file order after
//                everything above; one that fails is warned about and skipped.
//
// A bad value is warned about with the camera's key and replaced by its
// default, but for "device": a camera must never open another device than
// the one meant, so a "device" that is not a string, and a file that cannot
// be read as a whole (missing, not a regular file, not a JSON object), make
// the whole camera_file unusable.
//
// A value: one thread at a time.
struct AravisSettings
{
    // What takes the device's frames (or, for a line-scan camera, its lines).
    struct Trigger
    {
        enum class Mode { Free, Software, Hardware };
        Mode mode = Mode::Free;
        // Hardware only; GenICam entry names, as the file holds them.
        std::string selector;   // TriggerSelector
        std::string source;     // TriggerSource: an input line, or the encoder
        std::string activation; // TriggerActivation; empty: the device's own
        double delayUs = -1;    // TriggerDelay; below 0: the device's own
        // With an encoder, source names it (EncoderSelector).
        bool encoder = false;
        std::string sourceA;   // EncoderSourceA
        std::string sourceB;   // EncoderSourceB; empty: the device's own
        long long divider = 0; // EncoderDivider; 0: the device's own
    };

    // One member of "features", as the file holds it.
    struct Feature
    {
        enum class Kind { Integer, Float, Boolean, String };
        std::string name;
        Kind kind = Kind::Integer;
        long long integer = 0;
        double number = 0;
        bool boolean = false;
        std::string string;
        // The value as written, for messages.
        QString text() const;
    };

    static constexpr int DefaultBuffers = 8;

    // Reads the record and its camera_file into *settings. Called from the
    // camera's control calls; the record stays the library's. False when the
    // camera_file is unusable, with the file and the reason in *problem
    // ("camera_file \"config/a.json\" does not exist").
    static bool fromRecord(const CameraRecord& record, AravisSettings* settings, QString* problem);

    // The GenICam PixelFormat entry of a library format, null for one the
    // plug-in does not deliver.
    static const char* pixelFormatName(int format);
    // The library format and its bits per pixel of an Aravis pixel format; 0
    // for one the plug-in does not deliver.
    static int formatOf(ArvPixelFormat pixelFormat, int* bitsPerPixel);

    QString key;
    int width = 0;
    int height = 0;
    int format = PixelFormat::None; // None: the device's own
    int exposure = 0;
    int gain = 0;
    QString device;
    int packetSize = 0;             // 0: negotiated by Aravis
    int buffers = DefaultBuffers;
    Trigger trigger;
    double frameRate = 0;           // 0: the device's own
    std::vector<Feature> features;
    std::vector<std::string> chunks; // ChunkSelector names, in file order

private:
    // Empty, or why the file is unusable.
    QString readCameraFile(const QString& path);
};

// Every message of the plug-in names the camera it is about and ends with the
// plug-in's name.
void aravisWarning(const QString& key, const QString& text);

#endif // ARAVISSETTINGS_H
