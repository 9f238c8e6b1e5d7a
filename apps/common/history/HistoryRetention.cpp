/*
 * Deletes the oldest history records until an age or a size limit holds, and reads those limits
 * from text. applyAge and applySize both work through deleteOldest, which removes one chunk in a
 * transaction of its own and reports how many records went; that count tells them whether to go
 * on. A failure ends the pass, while chunks already committed stay deleted. The totals in Deleted
 * are added to and not reset, so one struct can gather both passes. A limit of 0, which the
 * parsers give for "none", makes a pass return at once.
 */
#include "HistoryRetention.h"

#include "HistoryDatabase.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// Records deleted per transaction: the writer's queue waits meanwhile.
constexpr int Chunk = 5000;

// Deletes the oldest limit records, those older than beforeMs when it is 0
// or more; *count: how many went.
bool deleteOldest(QSqlDatabase& database, qint64 beforeMs, int limit, HistoryRetention::Deleted* deleted, int* count,
                  QString* error)
{
    // The error text is taken from the query before the rollback, and the whole chunk is undone
    // together: records, image rows and all.
    auto failed = [&](const QSqlQuery& query) {
        *error = query.lastError().text();
        database.rollback();
        return false;
    };
    if (!database.transaction()) {
        *error = database.lastError().text();
        return false;
    }
    QSqlQuery select(database);
    select.setForwardOnly(true);
    // Without an age the clause and its placeholder both go, so the bind below must hang on the
    // same condition.
    const QString where = beforeMs >= 0 ? QStringLiteral("WHERE time_ms < ? ") : QString();
    if (!select.prepare(QStringLiteral("SELECT rowid, station, run, camera, image_number FROM history %1"
                                       "ORDER BY time_ms LIMIT %2")
                            .arg(where)
                            .arg(limit)))
        return failed(select);
    if (beforeMs >= 0)
        select.bindValue(0, beforeMs);
    if (!select.exec())
        return failed(select);
    QSqlQuery row(database);
    QSqlQuery image(database);
    if (!row.prepare(QStringLiteral("DELETE FROM history WHERE rowid = ?"))
        || !image.prepare(QStringLiteral("DELETE FROM history_images WHERE station = ? AND run = ? "
                                         "AND camera = ? AND image_number = ?")))
        return failed(row);
    // Gathered while deleting, so that each run touched is looked up once at the end and not once
    // per record.
    QSet<QPair<QString, QString>> runs;
    *count = 0;
    while (select.next()) {
        row.bindValue(0, select.value(0));
        if (!row.exec())
            return failed(row);
        runs.insert({select.value(1).toString(), select.value(2).toString()});
        // Selected columns 1 to 4 are station, run, camera and image_number, in the order of the
        // image statement's placeholders 0 to 3; a change to either list must be made in both. A
        // record without an image number has no image row to remove.
        if (!select.value(4).isNull()) {
            for (int i = 0; i < 4; ++i)
                image.bindValue(i, select.value(i + 1));
            if (!image.exec())
                return failed(image);
        }
        ++*count;
    }
    // Asked inside the same transaction, so the deletes above already show. A run trimmed over
    // several chunks counts only in the chunk that takes its last record.
    QSqlQuery left(database);
    if (!left.prepare(QStringLiteral("SELECT 1 FROM history WHERE station = ? AND run = ? LIMIT 1")))
        return failed(left);
    for (const auto& run : runs) {
        left.bindValue(0, run.first);
        left.bindValue(1, run.second);
        if (!left.exec())
            return failed(left);
        if (!left.next())
            ++deleted->runs;
    }
    if (!database.commit()) {
        *error = database.lastError().text();
        database.rollback();
        return false;
    }
    deleted->rows += *count;
    return true;
}

} // namespace

bool HistoryRetention::parseAge(const QString& text, qint64* ms, QString* error)
{
    static const QRegularExpression age(QStringLiteral("^(\\d+)(m|h|d)$"));
    if (text == QLatin1String("none")) {
        *ms = 0;
        return true;
    }
    // Text that does not match, or digits too many for 64 bits, give 0 here and are refused with
    // "0d". The cap of 100000 keeps the product far inside 64 bits: even in days it is 8.64e12 ms.
    // "90m" gives 90 * 60000 = 5400000.
    const QRegularExpressionMatch match = age.match(text);
    const qint64 number = match.captured(1).toLongLong();
    if (!match.hasMatch() || number < 1 || number > 100000) {
        *error = QStringLiteral("an age is a number of minutes, hours or days (90m, 12h, 30d) or none, not \"%1\"")
                     .arg(text);
        return false;
    }
    const qint64 unit = match.captured(2) == QLatin1String("m") ? 60000
                        : match.captured(2) == QLatin1String("h") ? 3600000
                                                                  : 86400000;
    *ms = number * unit;
    return true;
}

bool HistoryRetention::parseSize(const QString& text, qint64* bytes, QString* error)
{
    static const QRegularExpression size(QStringLiteral("^(\\d+)(KB|MB|GB|TB)?$"), QRegularExpression::CaseInsensitiveOption);
    if (text == QLatin1String("none")) {
        *bytes = 0;
        return true;
    }
    const QRegularExpressionMatch match = size.match(text);
    const qint64 number = match.captured(1).toLongLong();
    const QString unit = match.captured(2).toUpper();
    // The unit as a power of two: "500MB" is 500 << 20 = 524288000. The bound on number is checked
    // before shifting, so the result cannot pass 2^62; "1023KB" is refused and "1024KB" is the
    // least that passes.
    const int shift = unit == QLatin1String("KB") ? 10
                      : unit == QLatin1String("MB") ? 20
                      : unit == QLatin1String("GB") ? 30
                      : unit == QLatin1String("TB") ? 40
                                                    : 0;
    // at least a megabyte's worth: a smaller history would hold next to nothing
    if (!match.hasMatch() || number < 1 || match.captured(1).size() > 15 || number > (qint64(1) << (62 - shift))
        || (number << shift) < (qint64(1) << 20)) {
        *error = QStringLiteral("a size is 1MB or more (500MB, 2GB, bytes without a unit) or none, not \"%1\"").arg(text);
        return false;
    }
    *bytes = number << shift;
    return true;
}

bool HistoryRetention::applyAge(QSqlDatabase& database, const Limits& limits, qint64 nowMs, Deleted* deleted,
                                QString* error)
{
    if (limits.keepMs <= 0)
        return true;
    // Starts full so that the loop runs at least once. A full chunk may have left more behind, a
    // short one has not: 12000 old records go as 5000, 5000 and 2000, while exactly 5000 need a
    // second, empty round.
    int count = Chunk;
    while (count == Chunk) {
        if (!deleteOldest(database, nowMs - limits.keepMs, Chunk, deleted, &count, error))
            return false;
    }
    return true;
}

bool HistoryRetention::applySize(QSqlDatabase& database, const Limits& limits, Deleted* deleted, QString* error)
{
    if (limits.maxBytes <= 0)
        return true;
    qint64 used = HistoryDatabase::usedBytes(database);
    if (used <= limits.maxBytes)
        return true;
    const qint64 target = limits.maxBytes / 10 * 9;
    int count = Chunk;
    // The count ends the loop once no record is left, even if the pages still hold more than the
    // target.
    while (used > target && count > 0) {
        // As many as the excess holds, by the records' mean size: the
        // rowids, which grow with each record stored, tell how many there
        // are without counting them.
        QSqlQuery span(database);
        if (!span.exec(QStringLiteral("SELECT MIN(rowid), MAX(rowid) FROM history")) || !span.next()) {
            *error = span.lastError().text();
            return false;
        }
        // Gaps between rowids make this too high, never too low. On an empty table both ends are
        // NULL and read as 0, giving 1; the delete then finds nothing and the loop ends.
        const qint64 rows = span.value(1).toLongLong() - span.value(0).toLongLong() + 1;
        // Rowids 1 to 20000 with 1000 MB used and a target of 900 MB give 20000 * 100 / 1000 + 1 =
        // 2001 records. Doubles keep the product from overflowing, and the 1 added makes each
        // round ask for at least one record.
        const qint64 excess = qint64(double(rows) * double(used - target) / double(used)) + 1;
        if (!deleteOldest(database, -1, int(std::min<qint64>(Chunk, excess)), deleted, &count, error))
            return false;
        // Measured anew, as the mean size is only an estimate.
        used = HistoryDatabase::usedBytes(database);
    }
    return true;
}
