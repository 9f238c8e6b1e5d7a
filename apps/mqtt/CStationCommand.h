#ifndef CSTATIONCOMMAND_H
#define CSTATIONCOMMAND_H

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// A command for one camera of a station, as the line sends it to
// zt/<station>/<camera>/cmd:
//   {"cmd": "open" | "close" | "start" | "stop" | "trigger"}
//   {"set": {"exposure": N, "gain": N}}   (either or both, whole numbers)
//   {"get": ["exposure", "gain"]}        (either or both) read them back
// and a command for the whole station, sent to zt/<station>/cmd:
//   {"recipe": "<name>"}   put that recipe in force ("": the station's own settings)
// Each may carry "id", a text or a number of the sender's, which the reply
// (and a refusal) echoes.
// Anything else is refused with the reason, word for word what the sender is
// told on zt/<station>/error; nothing of a refused command is carried out.
//
// A value: one thread at a time.
class CStationCommand
{
public:
    enum Kind { Open, Close, Start, Stop, Trigger, Set, Recipe, Get };

    // Larger payloads are refused unread.
    static constexpr int PayloadLimit = 4096;

    // False with the reason in *error; out.id is the command's even then,
    // when it had a good one.
    static bool parse(const QByteArray& payload, CStationCommand& out, QString* error);
    // The same for the station's own topic: a Recipe.
    static bool parseStation(const QByteArray& payload, CStationCommand& out, QString* error);

    Kind kind = Open;
    bool setsExposure = false;
    bool setsGain = false;
    bool getsExposure = false;
    bool getsGain = false;
    int exposure = 0;
    int gain = 0;
    QString recipe; // a Recipe's name
    QJsonValue id{QJsonValue::Undefined}; // the sender's "id"; undefined without one

    // "open" ... "trigger", "set", "get" or "recipe".
    QString name() const;
};

#endif // CSTATIONCOMMAND_H
