#ifndef VIRTUALSETTINGS_H
#define VIRTUALSETTINGS_H

#include "ICameraPlugin.h"

#include <QString>

class QJsonObject;
class QJsonValue;
class ztJsonReader;

#include <cstdint>

// What a virtual camera is set to. From its CameraRecord: width, height,
// format (GRAY8, RGB24, BGR24, RGB32, BGR32 or GRAY16; a colour name lists the
// bytes of a pixel in memory order), exposure, gain, folder and loop. A folder
// (relative to the working directory) is played in file-name order, repeated
// when loop is not 0; none (empty, "." or the configuration's default ".\"),
// a missing folder or one without a readable image give the synthetic web.
// From the record's camera_file, an optional JSON file (path relative to the
// working directory) for what no record field holds, every key optional:
//
//   { "fps": 30, "band_lines": 64, "trigger": "free", "defect_rate": 1,
//     "frame_limit": 0, "seed": 1 }
//
//   fps          frames pushed per second, above 0 and up to 1000; default 10.
//                A frame of a line-scan camera is one band.
//   band_lines   lines per frame: a line-scan camera. The library assembles the
//                bands into images of the record's height; the last band of an
//                image is shorter when the height is no multiple of it. 0 (the
//                default), or at least the height: one frame per image.
//   trigger      "free" (default): images at the frame rate; "software": one
//                image per ITrigger, its bands at the frame rate; a simulated
//                hardware trigger (VirtualTrigger):
//                  {"photo_eye": {"rate": 100, "jitter_ms": 2, "seed": 1,
//                                 "miss": 0, "drop": 0}}
//                one image per part passing, rate parts a second (up to
//                MaxTriggerRate), each up to jitter_ms early or late (at most
//                half the period);
//                  {"encoder": {"speed_mm_s": 100, "pulses_per_mm": 10,
//                               "divider": 1, "seed": 1, "miss": 0, "drop": 0}}
//                one frame (a band) each divider × lines pulses of a web moving
//                at speed_mm_s. miss: the fraction of triggers the device
//                misses (counted, never taken); drop: the fraction of images
//                it takes and never sends.
//   defect_rate  defects per synthetic image on average, 0 to 100; default 1.
//   frame_limit  images to deliver per start, then none; 0 (default): no limit.
//   seed         seed of the web's texture and of the defects; default 1.
//   loss         a simulated loss of the device: {"after_frames": 50,
//                "down_ms": 500, "times": 1}: after after_frames frames of a
//                start the device stops answering for down_ms (it cannot be
//                opened or started), times times in the camera's life.
//   recording    a recording folder (docs/recording.md) to play instead of
//                the web or a folder (RecordingReplay): its images as
//                recorded, with their frame information.
//   camera       the recording's camera to play; default: the camera's key,
//                or the recording's only camera.
//   timing       of a recording: "original" (default), the intervals as
//                recorded; "fast", as fast as the library takes them; or a
//                number of images a second, above 0 and up to 100000.
//   loop         true (or a number other than 0): the folder or the
//                recording over and over; false or 0: once. Default: the
//                record's loop.
//
// A bad value (a size outside 1 to MaxSize, a format the camera cannot make,
// an unreadable or malformed file, one that is no regular file or is larger
// than 16 MiB, a key of the wrong type or out of range) is warned about with
// the camera's key and replaced by its default.
//
// A value: one thread at a time.
struct VirtualSettings
{
    enum class Trigger { Free, Software, PhotoEye, Encoder };

    // A simulated photo-eye's or encoder's settings (VirtualTrigger); the
    // photo-eye reads rate and jitterMs, the encoder the three after them.
    struct HardwareTrigger
    {
        double rate = 10;        // parts a second
        double jitterMs = 0;     // each trigger up to this early or late
        double speedMmS = 100;   // the web's speed
        double pulsesPerMm = 10; // the encoder's resolution
        int divider = 1;         // encoder pulses per line
        uint32_t seed = 1;       // of the jitter, and with the key of misses and drops
        double miss = 0;         // fraction of triggers the device misses, 0 to 1
        double drop = 0;         // fraction of the images it takes that it never sends
    };
    // A simulated loss of the device; none while afterFrames is 0.
    struct Loss
    {
        int afterFrames = 0; // frames of a start before the device goes
        int downMs = 1000;   // how long it then stays away
        int times = 1;       // losses in the camera's life
    };
    // A recording to play (RecordingReplay); none while folder is empty.
    struct Replay
    {
        enum class Timing { Original, Fast, Rate };
        QString folder; // relative to the working directory
        QString camera; // empty: the key, or the recording's only camera
        Timing timing = Timing::Original;
        double rate = 0; // images a second, for Timing::Rate
    };
    // Images a second, at most, of a recording played at a fixed rate.
    static constexpr double MaxReplayRate = 100000;
    // Triggers a second, at most, of a hardware trigger.
    static constexpr double MaxTriggerRate = 10000;

    // The signal of a sensor grows with exposure time and gain, so the camera
    // scales what it produces by
    //     (exposure / ReferenceExposureUs) × 10^(gain / 20),
    // clamped to [1/16, 16]: exposure in microseconds, gain in dB. An exposure
    // of 0 means the reference and a gain of 0 is unity, so an unconfigured
    // record gives the pattern's own levels, a mid-grey web.
    static constexpr int ReferenceExposureUs = 10000;
    static double brightness(int exposure, int gain);
    // A level scaled by a brightness, clamped to what the type holds.
    static uint8_t scaled8(int level, double brightness);
    static uint16_t scaled16(int level, double brightness);

    // Width and height run from 1 to MaxSize, so that an image of 32-bit
    // pixels stays below the 2 GiB that a frame's int fields can describe.
    static constexpr int MaxSize = 16384;
    static bool sizeIsValid(int size) { return size > 0 && size <= MaxSize; }

    // Bits per pixel of a format the camera makes, 0 for any other code.
    static int bitsPerPixel(int format);

    // Reads the record and its camera_file. Called from the camera's control
    // calls; the record stays the library's.
    static VirtualSettings fromRecord(const CameraRecord& record);

    // Frames per image, and the first line and line count of one of them.
    int bands() const;
    int bandFirstLine(int band) const { return band * bandLinesOrHeight(); }
    int bandLineCount(int band) const;
    int rowBytes() const { return width * (bitsPerPixel(format) / 8); }
    // Lines of a full frame: a band, or the whole image.
    int bandLinesOrHeight() const;

    QString key;
    int width = 640;
    int height = 480;
    int format = PixelFormat::GRAY8;
    int exposure = 0;
    int gain = 0;
    QString folder; // empty: the synthetic web
    bool loop = false;
    double fps = 10;
    int bandLines = 0;
    Trigger trigger = Trigger::Free;
    HardwareTrigger hardware;
    double defectRate = 1;
    int frameLimit = 0;
    uint32_t seed = 1;
    Loss loss;
    Replay replay;

private:
    void readCameraFile(const QString& path);
    // The "trigger" object of a camera_file; false when it names neither
    // trigger, which is then left as it was.
    bool readHardwareTrigger(const QJsonObject& object, ztJsonReader& reader);
    void readLoss(const QJsonObject& object, ztJsonReader& reader);
    // The "timing" of a recording; false for a value of no timing.
    bool readTiming(const QJsonValue& value);
    // Warns and falls back to free run when the encoder would trigger more
    // often than MaxTriggerRate with these lines per frame.
    void checkTriggerRate(const QString& path);
};

// Every message of the plug-in names the camera it is about.
void vcamWarning(const QString& key, const QString& text);

#endif // VIRTUALSETTINGS_H
