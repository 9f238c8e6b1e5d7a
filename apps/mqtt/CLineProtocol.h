#ifndef CLINEPROTOCOL_H
#define CLINEPROTOCOL_H

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// What a station says on the broker, written and read in this one place.
// Every topic is under zt/<station>/:
//   status               "online" / "offline", retained (the last will too)
//   error                {"topic": the command's topic, "error": why it was refused}
//   cmd                  commands to the whole station (CStationCommand::parseStation)
//   recipe               RecipeState: the recipe in force and the last switch's
//                        outcome, retained
//   part                 a part's record, as the host's results file holds it
//                        (PartRecord)
//   <camera>/result      a result, as the host's results file holds it
//   <camera>/state       {"state": name, "ok": the last command succeeded,
//                         "command": that command, when one led to it}, retained
//   <camera>/stats       CameraStats, once a second
//   <camera>/cmd         commands to the station (CStationCommand)
// Station names and camera keys are single topic levels: no '/', '+', '#'.
//
// Thread-safe: functions only.
class CLineProtocol
{
public:
    static constexpr const char* Online = "online";
    static constexpr const char* Offline = "offline";

    struct CameraState
    {
        QString state;   // a CameraState name, "Running" ...
        bool ok = true;
        QString command; // empty when no command led to it
    };
    struct CameraStats
    {
        double imagesPerSecond = 0;
        int64_t images = 0;
        int64_t results = 0;
        int64_t ng = 0;
        int64_t refused = 0;
        int64_t crashes = 0;
        double p99LatencyMs = 0;
        // over the last minute, by stage ("total" ...): {"p50", "p99", "max", "count"}
        QVariantMap latencyMs;
        int64_t lostTriggers = 0; // triggers the library reported without an image
        int64_t lostImages = 0;   // frame ids the device used that never came
    };
    // What ztline reads of a part's record (PartRecord, on zt/<station>/part).
    struct PartSummary
    {
        QString name;    // the kind of part
        QString id;      // its id, a running number or one handed in
        QString verdict; // "OK", "NG" or "incomplete"
        bool complete = false;
    };
    // A topic taken apart; camera is empty for the station's own topics.
    struct Topic
    {
        QString station;
        QString camera;
        QString leaf;
    };

    // Whether text can stand as one level of a topic.
    static bool isTopicLevel(const QString& text);
    static QByteArray stationTopic(const QString& station, const char* leaf);
    static QByteArray cameraTopic(const QString& station, const QString& camera, const char* leaf);
    // False for anything but zt/<station>/<leaf> and zt/<station>/<camera>/<leaf>.
    static bool splitTopic(const QByteArray& topic, Topic& out);

    static QByteArray statePayload(const CameraState& state);
    static bool parseState(const QByteArray& payload, CameraState& out);
    static QByteArray statsPayload(const CameraStats& stats);
    static bool parseStats(const QByteArray& payload, CameraStats& out);
    static QByteArray errorPayload(const QByteArray& topic, const QString& error);
    // False for anything but a part's record: {"kind": "part", "name": ...,
    // "verdict": ..., ...}.
    static bool parsePart(const QByteArray& payload, PartSummary& out);

    // {"recipe": in force ("" for none), "hash": its content hash, "ok": the
    // last switch asked was made, "asked": that switch's recipe, "error": why
    // not, when not}
    struct RecipeState
    {
        QString recipe;
        QString hash;
        bool ok = true;
        QString asked; // empty before any switch was asked
        QString error;
    };
    static QByteArray recipePayload(const RecipeState& state);

    // text with its control characters shown as '?': names from the broker
    // are anyone's, and a terminal obeys the escapes in what it prints.
    static QString printable(const QString& text);
};

#endif // CLINEPROTOCOL_H
