#ifndef CSTATIONCOMMAND_H
#define CSTATIONCOMMAND_H

#include <QByteArray>
#include <QString>

// A command for one camera of a station, as the line sends it to
// zt/<station>/<camera>/cmd:
//   {"cmd": "open" | "close" | "start" | "stop" | "trigger"}
//   {"set": {"exposure": N, "gain": N}}   (either or both, whole numbers)
// and a command for the whole station, sent to zt/<station>/cmd:
//   {"recipe": "<name>"}   put that recipe in force ("": the station's own settings)
// Anything else is refused with the reason, word for word what the sender is
// told on zt/<station>/error; nothing of a refused command is carried out.
//
// A value: one thread at a time.
class CStationCommand
{
public:
    enum Kind { Open, Close, Start, Stop, Trigger, Set, Recipe };

    // Larger payloads are refused unread.
    static constexpr int PayloadLimit = 4096;

    // False with the reason in *error.
    static bool parse(const QByteArray& payload, CStationCommand& out, QString* error);
    // The same for the station's own topic: a Recipe.
    static bool parseStation(const QByteArray& payload, CStationCommand& out, QString* error);

    Kind kind = Open;
    bool setsExposure = false;
    bool setsGain = false;
    int exposure = 0;
    int gain = 0;
    QString recipe; // a Recipe's name

    // "open" ... "trigger", "set" or "recipe".
    QString name() const;
};

#endif // CSTATIONCOMMAND_H
