#ifndef HISTORYSHIFTS_H
#define HISTORYSHIFTS_H

#include <QDateTime>
#include <QList>
#include <QString>

// The shifts of a day, by the local times they start at ("06:00,14:00,22:00":
// three shifts, the last ending at the first of the next day), and the
// periods a yield is counted in: the hour, the shift or the local calendar
// day a moment falls in.
//
// Starts are whole quarters of an hour: the history's yield is summed by
// quarter hours (UTC), which every time zone's offset keeps whole in local
// time, and folded into periods here. A value; any thread.
class HistoryShifts
{
public:
    enum Period { Hour, Shift, Day };

    HistoryShifts(); // the default: 06:00, 14:00, 22:00

    // false, with the reason in *error, for anything but distinct HH:MM
    // times on quarter hours, separated by commas.
    static bool parse(const QString& text, HistoryShifts* shifts, QString* error);

    // Start of the period that holds moment (local time), and its name:
    // "2027-01-02 06:00" (hour), "2027-01-02 06:00-14:00" (shift),
    // "2027-01-02" (day).
    QDateTime periodStart(Period period, const QDateTime& moment) const;
    QString periodName(Period period, const QDateTime& start) const;

    const QList<int>& startMinutes() const { return m_starts; }

private:
    QList<int> m_starts; // minutes after local midnight, ascending
};

#endif // HISTORYSHIFTS_H
