/*
 * Turns a list of shift starts into minutes after local midnight and sorts moments into hours,
 * shifts or days. periodStart() maps a moment to the start of its period, and periodName() labels
 * that start, so it expects a value from periodStart() and not just any moment. Both search the
 * starts by bisection and need them ascending and not empty, which the default and parse()
 * provide.
 */
#include "HistoryShifts.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

QString clock(int minutes)
{
    return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

HistoryShifts::HistoryShifts()
    : m_starts{6 * 60, 14 * 60, 22 * 60}
{
}

// An empty text fails too, as split() gives one empty item that does not match. *shifts is written
// only after the last item has passed, so a failure leaves it as it was.
bool HistoryShifts::parse(const QString& text, HistoryShifts* shifts, QString* error)
{
    static const QRegularExpression time(QStringLiteral("^([01]?\\d|2[0-3]):([0-5]\\d)$"));
    QList<int> starts;
    for (const QString& item : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = time.match(item.trimmed());
        if (!match.hasMatch()) {
            *error = QStringLiteral("shift starts are times HH:MM separated by commas, not \"%1\"").arg(text);
            return false;
        }
        const int minutes = match.captured(1).toInt() * 60 + match.captured(2).toInt();
        if (minutes % 15 != 0) {
            *error = QStringLiteral("a shift starts on a quarter hour, not at %1").arg(item.trimmed());
            return false;
        }
        if (starts.contains(minutes)) {
            *error = QStringLiteral("%1 is given twice as a shift start").arg(item.trimmed());
            return false;
        }
        starts.append(minutes);
    }
    std::sort(starts.begin(), starts.end());
    shifts->m_starts = starts;
    return true;
}

QDateTime HistoryShifts::periodStart(Period period, const QDateTime& moment) const
{
    const QDateTime local = moment.toLocalTime();
    const QDate day = local.date();
    switch (period) {
    case Hour:
        return QDateTime(day, QTime(local.time().hour(), 0), Qt::LocalTime);
    case Day:
        return QDateTime(day, QTime(0, 0), Qt::LocalTime);
    case Shift:
        break;
    }
    // A start belongs to the shift it opens: with the default starts 14:00 is 840, upper_bound
    // gives 1320 and the one before it is 840. 05:30 is 330, before 360, and falls to 22:00 of the
    // day before.
    const int minutes = local.time().hour() * 60 + local.time().minute();
    // Before the day's first start: the last shift of the day before.
    auto after = std::upper_bound(m_starts.begin(), m_starts.end(), minutes);
    if (after == m_starts.begin())
        return QDateTime(day.addDays(-1), QTime(m_starts.last() / 60, m_starts.last() % 60), Qt::LocalTime);
    const int start = *(after - 1);
    return QDateTime(day, QTime(start / 60, start % 60), Qt::LocalTime);
}

QString HistoryShifts::periodName(Period period, const QDateTime& start) const
{
    const QString day = start.date().toString(Qt::ISODate);
    const int minutes = start.time().hour() * 60 + start.time().minute();
    switch (period) {
    case Hour:
        return day + QLatin1Char(' ') + clock(minutes);
    case Day:
        return day;
    case Shift:
        break;
    }
    auto after = std::upper_bound(m_starts.begin(), m_starts.end(), minutes);
    // The last shift ends at the first start: 22:00 gives "22:00-06:00", under the date it began.
    const int end = after == m_starts.end() ? m_starts.first() : *after;
    return day + QLatin1Char(' ') + clock(minutes) + QLatin1Char('-') + clock(end);
}
