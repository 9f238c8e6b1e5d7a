// RecordingReplay in a build without the recording format (ZT_WITH_RECORDING
// off): a camera set to play a recording says why it cannot.
#include "RecordingReplay.h"

struct RecordingReplay::State
{
};

RecordingReplay::RecordingReplay() = default;

RecordingReplay::~RecordingReplay() = default;

bool RecordingReplay::open(const VirtualSettings& settings)
{
    vcamWarning(settings.key, QStringLiteral("recording \"%1\": this virtual camera was built without the recording "
                                             "format (ZT_WITH_RECORDING); the camera plays nothing")
                                  .arg(settings.replay.folder));
    return false;
}

bool RecordingReplay::plays(const VirtualSettings&) const
{
    return false;
}

void RecordingReplay::close() {}

bool RecordingReplay::begin(const Stopping&)
{
    return false;
}

bool RecordingReplay::nextBand(CameraFrame&, CameraFrameInfo&, const SleepUntil&, const Stopping&)
{
    return false;
}

bool RecordingReplay::taken()
{
    return false;
}

void RecordingReplay::end() {}
