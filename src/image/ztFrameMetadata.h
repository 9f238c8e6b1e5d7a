#ifndef ZTFRAMEMETADATA_H
#define ZTFRAMEMETADATA_H

#include "ICameraPlugin.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>

// What is known of the frames an image was assembled from: when the host got
// them, how many there were, and what the device said of the first and the
// last (CameraFrameInfo, when the camera hands it over). It becomes the
// result maps' "frame" entry and the image's "frame" text, so that hosts and
// the algorithm see it without the algorithm doing anything.
//
// Part of its image: used by one thread at a time, as ztCameraImage is.
// Nothing here allocates but toText(), once per image in the camera's
// thread, and toMap(), once per result in the worker's.
class ztFrameMetadata
{
public:
    // The key of the result maps and of the image's text.
    static const QString Key;
    // The name of a CameraFrameInfo::TriggerKind in the maps: "free_run",
    // "software", "line", "encoder" or "unknown".
    static const char* triggerName(int32_t kind);

    // Tells the camera that this library reads its CameraFrameInfo: for
    // every frame pushed that carries one, accepted or not, so that a
    // refusal never reads as an older library.
    static void acknowledge(CameraFrame* frame);

    // Takes the host's clocks now: the arrival of the image's first frame.
    // Returns the UTC time taken, ms since 1970-01-01.
    int64_t arrive();
    // One more frame of the image, accepted; its CameraFrameInfo, when the
    // frame carries one, is copied.
    void addFrame(const CameraFrame* frame);
    // The image is complete, its last frame copied: the time is taken, and
    // with several bands it is also the last frame's arrival.
    void complete();
    // A worker has taken the image from the queue, leaving queueDepth images
    // there: the time is taken.
    void taken(int32_t queueDepth);

    // The "frame" map (see hosts.md for its keys).
    QVariantMap toMap() const;
    // The same, for a result the algorithm publishes now: with the time of
    // publication, the end of the algorithm's stage.
    QVariantMap publishedMap() const;
    // The same as compact JSON, the text QJsonDocument would write of it.
    QString toText() const;

    int32_t bands = 0;                  // frames the image was assembled from
    int64_t arrivalUtcUs = 0;           // first frame, µs since 1970-01-01 UTC
    int64_t arrivalMonotonicUs = 0;     // first frame, the host's monotonic clock
    int64_t lastArrivalMonotonicUs = 0; // last frame, the same clock
    int64_t completeMonotonicUs = 0;    // image complete; 0 before
    int64_t takenMonotonicUs = 0;       // taken by a worker; 0 before
    int32_t queueDepth = -1;            // images left in the queue then; -1 before
    bool hasFirst = false;              // first holds the first frame's information
    bool hasLast = false;               // last holds the last frame's
    CameraFrameInfo first;
    CameraFrameInfo last;

private:
    // Hands every entry of the map to sink, in one place for map and text.
    template <typename Sink>
    void describe(Sink& sink) const;
};

#endif // ZTFRAMEMETADATA_H
