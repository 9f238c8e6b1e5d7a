/*
 * Turns the command line's filters into one SQL statement and its result into a HistoryAnswer.
 * fromParser() checks the options and fills the query, where() makes the condition and its values
 * from the fields that are set, and run() executes either a list of records or a yield count. For
 * a yield, SQLite only counts per slot of QuarterMs; the slots are then added up to hours, shifts
 * or days here, because those follow local time and the shift list. Empty strings and negative
 * times mean that a filter is not set.
 */
#include "HistoryQuery.h"

#include "HistoryRow.h"

#include <QCommandLineParser>
#include <QMap>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// runRecords() reads these by position and names its answer's columns in the same order, so a
// change here must be made there too: 0 is the time, 9 the defects, 11 the record.
const char* const RecordColumns =
    "h.time_ms, h.station, h.run, h.seq, h.kind, h.camera, h.part, h.image_number, h.verdict, h.defects, "
    "i.path, h.record";

// The verdicts as records spell them; what the user types is matched
// without regard to case.
QString verdictSpelling(const QString& text)
{
    // The filter compares h.verdict exactly, so "ng" has to become "NG" here. An unknown word
    // gives an empty string, which fromParser() reports as an error.
    for (const char* verdict : {"OK", "NG", "incomplete", "error"}) {
        if (text.compare(QLatin1String(verdict), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(verdict);
    }
    return QString();
}

// Used both ways: fromParser() compares what the user typed with these words, case included, and
// runYield() heads its first column with them.
QString period(HistoryQuery::Yield yield)
{
    switch (yield) {
    case HistoryQuery::HourlyYield:
        return QStringLiteral("hour");
    case HistoryQuery::ShiftYield:
        return QStringLiteral("shift");
    case HistoryQuery::DailyYield:
        return QStringLiteral("day");
    case HistoryQuery::NoYield:
        break;
    }
    return QString();
}

} // namespace

void HistoryQuery::addOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("part"), QStringLiteral("Only the records of part ID."), QStringLiteral("ID")},
        {QStringLiteral("since"),
         QStringLiteral("Only records from T on: 2027-01-02T03:12 (local; Z or +01:00 for others), 2027-01-02, "
                        "03:12 (today), or a time ago: 90s, 30m, 8h, 2d."),
         QStringLiteral("T")},
        {QStringLiteral("until"), QStringLiteral("Only records before T, as --since takes it."), QStringLiteral("T")},
        {QStringLiteral("camera"), QStringLiteral("Only the records of camera KEY."), QStringLiteral("KEY")},
        {QStringLiteral("verdict"), QStringLiteral("Only records with verdict V: OK, NG, incomplete or error."),
         QStringLiteral("V")},
        {QStringLiteral("defect"), QStringLiteral("Only records with a defect of kind KIND (dark, bright, ...)."),
         QStringLiteral("KIND")},
        {QStringLiteral("kind"),
         QStringLiteral("Only records of kind KIND: result, part, lost, state, stats, reply, error, station. "
                        "A yield counts results unless --kind part."),
         QStringLiteral("KIND")},
        {QStringLiteral("station"), QStringLiteral("Only the records of station NAME."), QStringLiteral("NAME")},
        {QStringLiteral("yield"),
         QStringLiteral("Count OK, NG and the rest per hour, shift or day (local time) instead of listing records; "
                        "without --since, over the last day (the last 30 days per day)."),
         QStringLiteral("PERIOD")},
        {QStringLiteral("shifts"),
         QStringLiteral("The local times shifts start at, on quarter hours (default 06:00,14:00,22:00)."),
         QStringLiteral("LIST")},
        {QStringLiteral("limit"), QStringLiteral("List at most N records, oldest first (default 1000)."),
         QStringLiteral("N")},
        {QStringLiteral("csv"), QStringLiteral("Print CSV instead of a table.")},
        {QStringLiteral("json"), QStringLiteral("Print a JSON array, each record's own JSON under \"record\".")},
    });
}

// Tries the forms from the narrowest to the widest: a time ago, a clock time of today, a whole
// date (its local midnight), then a full ISO date and time. What fits none gives -1. A moment
// before 1970 is negative as well, so fromParser() refuses it in the same way.
qint64 HistoryQuery::time(const QString& text, const QDateTime& now)
{
    static const QRegularExpression ago(QStringLiteral("^(\\d+)([smhd])$"));
    const QRegularExpressionMatch match = ago.match(text);
    if (match.hasMatch()) {
        // The letter's place in "smhd" is the index into seconds[]. For 8h that is 2, so 8 * 3600
        // * 1000 = 28800000 ms are taken from now.
        const qint64 unit = QString(QStringLiteral("smhd")).indexOf(match.captured(2));
        const qint64 seconds[] = {1, 60, 3600, 86400};
        return now.toMSecsSinceEpoch() - match.captured(1).toLongLong() * seconds[unit] * 1000;
    }
    const QTime clock = QTime::fromString(text, QStringLiteral("H:mm"));
    if (clock.isValid())
        return QDateTime(now.toLocalTime().date(), clock, Qt::LocalTime).toMSecsSinceEpoch();
    // (QDate's ISO reading takes the date of a date and time too)
    const QDate day = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (day.isValid())
        return QDateTime(day, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    // Lets the user write a space between date and time, as in "2027-01-02 03:12"; the ISO reading
    // gets a T there.
    QString iso = text;
    iso.replace(QLatin1Char(' '), QLatin1Char('T'));
    const QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return moment.isValid() ? moment.toMSecsSinceEpoch() : -1;
}

// Builds the query in a local and copies it to *query only when every option has passed, so after
// an error the caller's query is unchanged. An option that is not given reads as an empty string
// and so filters nothing.
bool HistoryQuery::fromParser(const QCommandLineParser& parser, HistoryQuery* query, QString* error,
                              const QDateTime& now)
{
    HistoryQuery made;
    made.part = parser.value(QStringLiteral("part"));
    made.camera = parser.value(QStringLiteral("camera"));
    made.defect = parser.value(QStringLiteral("defect"));
    made.kind = parser.value(QStringLiteral("kind"));
    made.station = parser.value(QStringLiteral("station"));
    if (parser.isSet(QStringLiteral("verdict"))) {
        made.verdict = verdictSpelling(parser.value(QStringLiteral("verdict")));
        if (made.verdict.isEmpty()) {
            *error = QStringLiteral("--verdict is OK, NG, incomplete or error, not \"%1\"")
                         .arg(parser.value(QStringLiteral("verdict")));
            return false;
        }
    }
    // Both ends are read against the same now, so --since 8h --until 4h spans exactly four hours.
    for (const char* name : {"since", "until"}) {
        const QString option = QString::fromLatin1(name);
        if (!parser.isSet(option))
            continue;
        const qint64 ms = time(parser.value(option), now);
        if (ms < 0) {
            *error = QStringLiteral("--%1 wants a time such as 2027-01-02T03:12, 2027-01-02, 03:12 or 8h, not \"%2\"")
                         .arg(option, parser.value(option));
            return false;
        }
        (option == QLatin1String("since") ? made.sinceMs : made.untilMs) = ms;
    }
    if (parser.isSet(QStringLiteral("yield"))) {
        const QString text = parser.value(QStringLiteral("yield"));
        for (Yield yield : {HourlyYield, ShiftYield, DailyYield}) {
            if (text == period(yield))
                made.yield = yield;
        }
        if (made.yield == NoYield) {
            *error = QStringLiteral("--yield is hour, shift or day, not \"%1\"").arg(text);
            return false;
        }
        // With a filter on one verdict the share of OK would be 0 or 100 percent and say nothing.
        if (!made.verdict.isEmpty()) {
            *error = QStringLiteral("--yield counts every verdict: leave out --verdict");
            return false;
        }
        // A yield without a start would count the whole history. Thirty days are 2592000000 ms,
        // more than 32 bits hold, hence the qint64.
        if (made.sinceMs < 0)
            made.sinceMs = now.toMSecsSinceEpoch() - (made.yield == DailyYield ? 30 : 1) * qint64(86400000);
    }
    if (parser.isSet(QStringLiteral("shifts"))
        && !HistoryShifts::parse(parser.value(QStringLiteral("shifts")), &made.shifts, error)) {
        *error = QStringLiteral("--shifts: ") + *error;
        return false;
    }
    if (parser.isSet(QStringLiteral("limit"))) {
        bool ok = false;
        made.limit = parser.value(QStringLiteral("limit")).toInt(&ok);
        // At least 1, since a limit of 0 would list nothing and a negative LIMIT means no limit to
        // SQLite.
        if (!ok || made.limit < 1) {
            *error = QStringLiteral("--limit wants a whole number of 1 or more, not \"%1\"")
                         .arg(parser.value(QStringLiteral("limit")));
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("csv")) && parser.isSet(QStringLiteral("json"))) {
        *error = QStringLiteral("--csv and --json: choose one");
        return false;
    }
    made.format = parser.isSet(QStringLiteral("csv")) ? HistoryAnswer::Csv
                  : parser.isSet(QStringLiteral("json")) ? HistoryAnswer::Json
                                                          : HistoryAnswer::Table;
    *query = made;
    return true;
}

// Appends each term together with its value, so the question marks and the values keep the same
// order. What the user typed goes into the values and never into the SQL text. The start is
// included and the end is not: a record at exactly 14:00 belongs to a query since 14:00 and not to
// one until 14:00.
QString HistoryQuery::where(QVariantList* values) const
{
    QStringList terms;
    auto term = [&](const char* sql, const QVariant& value) {
        terms.append(QString::fromLatin1(sql));
        values->append(value);
    };
    if (!part.isEmpty())
        term("h.part = ?", part);
    if (sinceMs >= 0)
        term("h.time_ms >= ?", sinceMs);
    if (untilMs >= 0)
        term("h.time_ms < ?", untilMs);
    // A yield counts results unless a kind is given; a list without a kind shows every kind.
    const QString kindOf = kind.isEmpty() && yield != NoYield ? QStringLiteral("result") : kind;
    if (!kindOf.isEmpty())
        term("h.kind = ?", kindOf);
    if (!camera.isEmpty())
        term("h.camera = ?", camera);
    if (!verdict.isEmpty())
        term("h.verdict = ?", verdict);
    // Defects are stored as one text such as ",dark,bright,", so a single kind is found by a
    // pattern. SQLite has no escape character for LIKE unless the statement names one, here the
    // backslash.
    if (!defect.isEmpty())
        term("h.defects LIKE ? ESCAPE '\\'", HistoryRow::defectPattern(defect));
    if (!station.isEmpty())
        term("h.station = ?", station);
    return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

// The text holds only placeholders for the filters; their values come from values(), which runs
// the same where() and so matches them in number and order. In the list, the LEFT JOIN keeps
// records that have no image file, with a null path. Sorting by station, run and seq after the
// time gives records of the same millisecond a fixed order, so the limit cuts at the same place
// each time.
QString HistoryQuery::sql() const
{
    QVariantList ignored;
    const QString filter = where(&ignored);
    if (yield != NoYield) {
        // The integer division puts all times of one slot under one number. A record with no
        // verdict, or one other than OK and NG, adds 0 to both sums but still counts in COUNT(*),
        // which is how runYield() finds the rest.
        return QStringLiteral("SELECT h.time_ms / %1 AS quarter, COUNT(*), "
                              "SUM(CASE WHEN h.verdict = 'OK' THEN 1 ELSE 0 END), "
                              "SUM(CASE WHEN h.verdict = 'NG' THEN 1 ELSE 0 END) "
                              "FROM history h%2 GROUP BY h.time_ms / %1 ORDER BY quarter")
            .arg(QuarterMs)
            .arg(filter);
    }
    // One more than asked, to tell whether the limit left rows out.
    return QStringLiteral("SELECT %1 FROM history h LEFT JOIN history_images i ON i.station = h.station "
                          "AND i.run = h.run AND i.camera = h.camera AND i.image_number = h.image_number"
                          "%2 ORDER BY h.time_ms, h.station, h.run, h.seq LIMIT %3")
        .arg(QString::fromLatin1(RecordColumns), filter)
        .arg(qint64(limit) + 1);
}

QVariantList HistoryQuery::values() const
{
    QVariantList values;
    where(&values);
    return values;
}

bool HistoryQuery::run(QSqlDatabase& database, HistoryAnswer* answer, QString* error) const
{
    return yield == NoYield ? runRecords(database, answer, error) : runYield(database, answer, error);
}

namespace {

bool execute(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* error)
{
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    // Values are bound by position, so they must come in the order of the statement's question
    // marks.
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values[i]);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

} // namespace

bool HistoryQuery::runRecords(QSqlDatabase& database, HistoryAnswer* answer, QString* error) const
{
    QSqlQuery query(database);
    // The rows are read once from first to last, so Qt need not keep those already passed. It has
    // to be set before the query is executed.
    query.setForwardOnly(true);
    if (!execute(query, sql(), values(), error))
        return false;
    HistoryAnswer made;
    made.columns = {{QStringLiteral("time")},          {QStringLiteral("station")},
                    {QStringLiteral("run"), false},    {QStringLiteral("seq"), false},
                    {QStringLiteral("kind")},          {QStringLiteral("camera")},
                    {QStringLiteral("part")},          {QStringLiteral("image")},
                    {QStringLiteral("verdict")},       {QStringLiteral("defects")},
                    {QStringLiteral("image_file")},    {QStringLiteral("record"), false}};
    while (query.next()) {
        // The statement asks for one row more than the limit. With a limit of 1000, a 1001st row
        // sets more and is itself left out.
        if (made.rows.size() == limit) {
            made.more = true;
            break;
        }
        QVariantList row;
        row.append(QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC));
        for (int c = 1; c <= 10; ++c) {
            const QVariant cell = query.value(c);
            // A null from Qt SQL may still carry its column's type; a plain QVariant is the empty
            // cell HistoryAnswer expects.
            row.append(cell.isNull() ? QVariant() : cell);
        }
        // the column's ",dark,bright," as a list to read
        QString defects = row[9].toString();
        // Cuts the outer commas and turns the inner ones into spaces: ",dark,bright," becomes
        // "dark bright". An empty text becomes an empty cell.
        row[9] = defects.isEmpty() ? QVariant() : QVariant(defects.mid(1, defects.size() - 2).replace(QLatin1Char(','), QLatin1Char(' ')));
        // Stored as a QByteArray on purpose: by that type HistoryAnswer knows a record's JSON and
        // nests it in its JSON output.
        row.append(query.value(11).toString().toUtf8());
        made.rows.append(row);
    }
    // next() returns false at the end and on an error alike, so only this check tells a full
    // answer from one cut short. *answer is not touched on an error.
    if (query.lastError().isValid()) {
        *error = query.lastError().text();
        return false;
    }
    *answer = made;
    return true;
}

bool HistoryQuery::runYield(QSqlDatabase& database, HistoryAnswer* answer, QString* error) const
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!execute(query, sql(), values(), error))
        return false;
    struct Counts
    {
        QString name;
        QDateTime start;
        qint64 total = 0;
        qint64 ok = 0;
        qint64 ng = 0;
    };
    const HistoryShifts::Period unit = yield == HourlyYield ? HistoryShifts::Hour
                                       : yield == ShiftYield ? HistoryShifts::Shift
                                                             : HistoryShifts::Day;
    // The map sorts by its key, so the periods come out oldest first. A period without records has
    // no entry and so no row.
    QMap<qint64, Counts> periods; // by the period's start, ms since 1970
    while (query.next()) {
        // Multiplying the slot's number by QuarterMs gives back the time the slot starts at, in
        // local time, from which the period is found. Shifts must start on slot borders, or one
        // slot would belong to two of them.
        const QDateTime quarter = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong() * QuarterMs);
        const QDateTime start = shifts.periodStart(unit, quarter);
        Counts& counts = periods[start.toMSecsSinceEpoch()];
        // The first slot of a period names it; the later ones only add their counts.
        if (counts.name.isEmpty()) {
            counts.name = shifts.periodName(unit, start);
            counts.start = start;
        }
        counts.total += query.value(1).toLongLong();
        counts.ok += query.value(2).toLongLong();
        counts.ng += query.value(3).toLongLong();
    }
    if (query.lastError().isValid()) {
        *error = query.lastError().text();
        return false;
    }
    HistoryAnswer made;
    made.columns = {{period(yield)}, {QStringLiteral("start"), false}, {QStringLiteral("total")},
                    {QStringLiteral("OK")}, {QStringLiteral("NG")}, {QStringLiteral("other")},
                    {QStringLiteral("yield_percent")}};
    for (const Counts& counts : periods) {
        // With 200 records, 190 of them OK and 6 NG, other is 4 and the yield 95 percent. The
        // total is at least 1, as GROUP BY gives no empty groups, so nothing is divided by zero.
        made.rows.append({counts.name, counts.start, counts.total, counts.ok, counts.ng,
                          counts.total - counts.ok - counts.ng, 100.0 * double(counts.ok) / double(counts.total)});
    }
    *answer = made;
    return true;
}
