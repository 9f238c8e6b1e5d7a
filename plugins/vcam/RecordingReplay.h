#ifndef RECORDINGREPLAY_H
#define RECORDINGREPLAY_H

#include "VirtualSettings.h"

#include "ICameraPlugin.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// One camera of a recording (docs/recording.md) played as the camera it
// was: each image's bytes, format and size as recorded, a line-scan image in
// the bands it came in (as many as its "frame" entry counts, of equal
// lines but the last), each band with the frame information its device
// gave (the first and last band's as recorded, those between them counted
// on from the first), the host's stamp of each frame (systemTimestampNs)
// the instant the replay sent it by its timing, on the UTC clock.
//
// The timing (VirtualSettings::Replay): "original", each image when it came
// relative to the recording's first, the bands of an image as spread as
// they were; "fast", each as soon as the library takes it; a rate, images
// that many a second. Several cameras of one recording play together
// (ReplayGroup): in the order they were recorded in, in every timing.
//
// Built only with the recording format (ZT_WITH_RECORDING); without it
// open() refuses with the reason.
//
// One thread at a time: opened from the camera's control calls, played from
// its thread.
class RecordingReplay
{
public:
    using Clock = std::chrono::steady_clock;
    // Sleeps until the instant; false once the camera is told to stop.
    using SleepUntil = std::function<bool(Clock::time_point)>;
    // Whether the camera is told to stop.
    using Stopping = std::function<bool()>;

    RecordingReplay();
    ~RecordingReplay();
    RecordingReplay(const RecordingReplay&) = delete;
    RecordingReplay& operator=(const RecordingReplay&) = delete;

    // Opens settings.replay's recording for the camera settings.key, from its
    // first image; the camera it plays, and the size and format of its first
    // image against the record's, are warned about where they differ.
    // false, warned about, when it cannot be played.
    bool open(const VirtualSettings& settings);
    // Whether open() was last given these settings' recording, camera and
    // timing, and succeeded: then a new start goes on where the last stopped.
    bool plays(const VirtualSettings& settings) const;
    void close();

    // In the camera's thread, at the start of a run: joins the recording's
    // group and waits for the play to begin. false when stopping.
    bool begin(const Stopping& stopping);
    // The next band, when its turn and time have come: the frame's width,
    // lines, bits, format and data, and info, filled in. The same band again
    // until taken() is called. false at the recording's end (told once, loop
    // off), when an image does not read (told), or when stopping.
    bool nextBand(CameraFrame& frame, CameraFrameInfo& info, const SleepUntil& sleepUntil, const Stopping& stopping);
    // The band went; true when it was its image's last.
    bool taken();
    // Leaves the group: the end of a run.
    void end();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

#endif // RECORDINGREPLAY_H
