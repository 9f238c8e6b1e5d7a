#ifndef PARTRECORD_H
#define PARTRECORD_H

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

// One part as a station reports it: what each of its cameras said, and the
// verdict of the whole. CPartAssembler makes it; the session makes its
// record (members(), kind "part" of StationRecord), which the hosts write to
// their results file and the line publishes on its part topic; ztviewer
// shows it.
//
// The overall verdict: "NG" when any camera's result says "NG" or is a crash
// report ("ui_error"); otherwise "incomplete" when a camera has no result
// (its trigger was lost, or its result did not come in time), naming it in
// missing; otherwise "OK". A part that is NG may be incomplete too: complete
// says so, and missing names the cameras.
//
// A value: one thread at a time.
struct PartRecord
{
    struct Camera
    {
        QString key;
        // "result": its result is in; "lost": the library reported its
        // trigger lost; "missing": nothing came in time
        QString state;
        QString verdict;         // the result's "verdict"; "NG" for a crash report; empty otherwise
        int64_t imageNumber = -1; // the host's number of the image; -1 without a result
        QVariantMap result;      // the result map, for "result"
        QVariantMap lost;        // the lost-trigger map's content, for "lost"
    };

    QString name;        // the definition's
    int64_t number = 0;  // running, from 1, per definition
    QString id;          // handed in from outside; empty: the number is the id
    QString match;       // "trigger", "frame_id" or "time"
    int64_t key = 0;     // the trigger count or frame id; hasKey false for time
    bool hasKey = false;
    QString verdict;     // "OK", "NG" or "incomplete"
    bool complete = false;
    QStringList missing; // cameras without a result, in the definition's order
    QStringList lost;    // those of them whose trigger the library reported lost
    QList<Camera> cameras; // in the definition's order
    // On the host's monotonic clock, µs: the earliest arrival of one of its
    // images (the nearest the host knows of its trigger; its opening when
    // none arrived), and when its last result came in.
    int64_t firstArrivalUs = 0;
    int64_t lastResultUs = 0;
    bool hasLastResult = false;

    // The record's members, beside the envelope of StationRecord:
    //   {"part": the id as text, "verdict", "name", "number", "id" (a
    //    number, or the text handed in), "match", "key", "complete",
    //    "missing", "lost", "cameras": {key: {...}},
    //    "first_arrival_monotonic_us", "last_result_monotonic_us",
    //    "duration_ms", "timestamp": time, ISO 8601 UTC}
    QJsonObject members(const QDateTime& time) const;
    // For a status line: "part 17 NG (top NG, side OK, bottom lost)".
    QString summary() const;
};

#endif // PARTRECORD_H
