#ifndef CLINEPROTOCOL_H
#define CLINEPROTOCOL_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// What a station says on the broker, written and read in this one place.
// Every payload but the status is one station record (StationRecord, its
// envelope stamped by the host's session; these are the members of each
// kind). Every topic is under zt/<station>/:
//   status               "online" / "offline", retained (the last will too):
//                        while "offline", the retained states below are the
//                        last the station told, stale
//   station              the run's "station" record, retained
//   error                "error": {"topic": the command's topic, "error": why
//                        it was refused, "id": the command's, when it had one}
//   cmd                  commands to the whole station (CStationCommand::parseStation)
//   reply                "reply" to a station command: replyMembers()
//   recipe               "state" of the station: RecipeState, retained
//   part                 a "part" record (PartRecord)
//   <camera>/result      a "result" record
//   <camera>/lost        a "lost" record
//   <camera>/state       "state": {"state": name, "ok": the last command
//                        succeeded, "command": that command, when one led
//                        to it}, retained
//   <camera>/stats       "stats": CameraStats, once a second
//   <camera>/reply       "reply" to a camera's command: replyMembers()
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
        QDateTime time;  // the record's, when read; invalid when it had none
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
        QDateTime time;           // the record's, when read; invalid when it had none
    };
    // What a station answers to a command it carried out or refused.
    struct Reply
    {
        QString camera;    // empty for a station command
        QString command;   // its name: "open" ... "set", "get", "recipe"
        QJsonValue id;     // the command's "id", undefined when it had none
        bool ok = true;
        QString state;     // the camera's state after it; empty for a station command
        QString error;     // why not, when not ok
        QVariantMap values; // for set and get: what the camera has now, by parameter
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

    // The members of each kind's record, beside the envelope.
    static QJsonObject stateMembers(const QString& camera, const CameraState& state);
    static bool parseState(const QByteArray& payload, CameraState& out);
    static QJsonObject statsMembers(const QString& camera, const CameraStats& stats);
    static bool parseStats(const QByteArray& payload, CameraStats& out);
    // id: the refused command's, when it had one (undefined otherwise).
    static QJsonObject errorMembers(const QByteArray& topic, const QString& error, const QJsonValue& id);
    //   {"camera", "command", "id", "ok", "state", "error", "values"}, the
    //   empty ones left out
    static QJsonObject replyMembers(const Reply& reply);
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
    static QJsonObject recipeMembers(const RecipeState& state);

    // text with its control characters shown as '?': names from the broker
    // are anyone's, and a terminal obeys the escapes in what it prints.
    static QString printable(const QString& text);
};

#endif // CLINEPROTOCOL_H
