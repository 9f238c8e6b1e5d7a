/*
 * Stores station records in a database from a thread of its own, so that callers never wait for
 * the disk. add() and attachImage() put items into one bounded queue under m_mutex; run() takes
 * the whole queue as a batch and write() stores it in one transaction. A batch that fails goes
 * back to the front of the queue and is tried again after a pause. Retention runs between batches,
 * on the same thread and connection. stop() lets the thread make a last attempt and joins it; what
 * cannot be stored then is counted as unsaved.
 */
#include "CHistoryWriter.h"

#include "HistoryDatabase.h"
#include "HistoryRow.h"
#include "HistorySchema.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcHistory, "zt.history")

std::atomic<int> writers{0}; // numbers the connections' names, which Qt SQL keeps process-wide

// Retention looks at the file's size at most this often, at the age of its
// records less often still: either costs queries of its own.
constexpr std::chrono::seconds SizeEvery{1};
// Also the longest the thread sleeps without records, so that retention by age goes on while the
// station is idle.
constexpr std::chrono::seconds AgeEvery{60};

// A batch: what came within this time of its first record, or this many.
constexpr std::chrono::milliseconds GatherTime{100};
// push() wakes the thread when the queue reaches exactly this size, and the gathering wait in
// run() ends at it.
constexpr size_t GatherRecords = 2000;

} // namespace

CHistoryWriter::CHistoryWriter(const Settings& settings)
    : m_settings(settings)
    , m_connection(QStringLiteral("zt.history.writer.%1").arg(writers.fetch_add(1)))
{
}

// A std::thread destroyed while joinable ends the process, so the thread is joined first.
CHistoryWriter::~CHistoryWriter()
{
    stop();
}

void CHistoryWriter::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void CHistoryWriter::add(const QByteArray& record)
{
    Item item;
    item.record = record;
    push(std::move(item));
}

// The empty record is what marks an item as an image path; push(), trimLocked() and write() tell
// the two sorts apart by it.
void CHistoryWriter::attachImage(const QString& station, const QString& run, const QString& camera,
                                 int64_t imageNumber, const QString& path)
{
    Item item;
    item.image[0] = station;
    item.image[1] = run;
    item.image[2] = camera;
    item.image[3] = path;
    item.imageNumber = imageNumber;
    push(std::move(item));
}

// The one way in: the bound kept, the oldest dropped and counted.
void CHistoryWriter::push(Item item)
{
    // Taken before the item is moved into the queue, which leaves it empty.
    const size_t bytes = itemBytes(item);
    ztMutexLocker locker(m_mutex);
    if (m_stopping) {
        // Only records are counted as lost; an image path that comes too late is let go silently.
        if (!item.record.isEmpty())
            m_unsaved.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_queue.push_back(std::move(item));
    m_queueBytes += bytes;
    trimLocked();
    // The writer waits for the first record, then gathers for a while: it
    // needs waking only for the first and for a full batch, not for each.
    const bool wake = m_queue.size() == 1 || m_queue.size() == GatherRecords;
    // Unlocked before the notify, so that the woken thread does not run straight into a held
    // mutex.
    locker.unlock();
    if (wake)
        m_wake.notify_one();
}

// m_queueBytes is raised and lowered by this same figure, so it must not change while an item is
// queued. The texts of an image path are not counted.
size_t CHistoryWriter::itemBytes(const Item& item)
{
    // the record and about what its queue entry costs beside it
    return size_t(item.record.size()) + sizeof(Item);
}

// The caller holds m_mutex. Drops from the front until both bounds hold: with a bound of 1000
// records and 1002 queued, the two oldest go. An item larger than queueBytes by itself leaves the
// queue empty.
void CHistoryWriter::trimLocked()
{
    while (m_queue.size() > m_settings.queueRecords || m_queueBytes > m_settings.queueBytes) {
        m_queueBytes -= itemBytes(m_queue.front());
        if (!m_queue.front().record.isEmpty())
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        m_queue.pop_front();
    }
}

// The flag is set under the mutex so that the thread cannot miss it between testing its condition
// and going to sleep. A second call finds nothing to join and does no harm.
void CHistoryWriter::stop()
{
    {
        ztMutexLocker locker(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

// Each counter is read by itself, so the figures may come from slightly different moments.
CHistoryWriter::Counts CHistoryWriter::counts() const
{
    Counts counts;
    counts.stored = m_stored.load(std::memory_order_relaxed);
    counts.duplicates = m_duplicates.load(std::memory_order_relaxed);
    counts.dropped = m_dropped.load(std::memory_order_relaxed);
    counts.refused = m_refused.load(std::memory_order_relaxed);
    counts.unsaved = m_unsaved.load(std::memory_order_relaxed);
    counts.deletedRows = m_deletedRows.load(std::memory_order_relaxed);
    counts.deletedRuns = m_deletedRuns.load(std::memory_order_relaxed);
    counts.failing = m_failing.load(std::memory_order_relaxed);
    return counts;
}

QString CHistoryWriter::summaryText() const
{
    const Counts c = counts();
    QString text = QStringLiteral("history: %1 records stored in %2").arg(c.stored).arg(QDir::toNativeSeparators(m_settings.file));
    if (c.duplicates)
        text += QStringLiteral(", %1 there already").arg(c.duplicates);
    text += QStringLiteral("; %1 dropped (queue full), %2 not stored").arg(c.dropped).arg(c.unsaved);
    if (c.refused)
        text += QStringLiteral(", %1 not records").arg(c.refused);
    if (c.deletedRows)
        text += QStringLiteral("; retention deleted %1 records, %2 runs whole").arg(c.deletedRows).arg(c.deletedRuns);
    return text;
}

// The database handle lives and dies in this function because Qt SQL allows a connection to be
// used only in the thread that made it.
void CHistoryWriter::run()
{
    QSqlDatabase database;
    auto lastSize = std::chrono::steady_clock::now();
    auto lastAge = lastSize;
    // at once, so that a file it cannot write is told before the first record
    ensureOpen(database);
    for (;;) {
        std::deque<Item> batch;
        bool stopping = false;
        {
            ztMutexLocker locker(m_mutex);
            // While writing fails only stop() cuts the pause short; new records just queue up, so
            // a broken disk is not tried again for each of them.
            if (m_failing.load(std::memory_order_relaxed))
                m_wake.wait_for(locker, m_settings.retry, [&]() ZT_REQUIRES(m_mutex) { return m_stopping; });
            else if (m_wake.wait_for(locker, AgeEvery,
                                     [&]() ZT_REQUIRES(m_mutex) { return m_stopping || !m_queue.empty(); }))
                // one transaction for what comes meanwhile rather than one a record
                m_wake.wait_for(locker, GatherTime,
                                [&]() ZT_REQUIRES(m_mutex) { return m_stopping || m_queue.size() >= GatherRecords; });
            stopping = m_stopping;
            // Takes everything at once and leaves an empty queue, so the lock is not held during
            // the writing and push() never waits for the disk.
            batch.swap(m_queue);
            m_queueBytes = 0;
        }
        QString error;
        // Done for an empty batch too, so that a file that can be opened again is noticed without
        // a new record.
        bool written = ensureOpen(database);
        if (written && !batch.empty()) {
            written = write(database, batch, &error);
            if (!written) {
                // Opened again on the next attempt: a disk that comes back,
                // or a file put back, is taken as it is then.
                database = QSqlDatabase();
                HistoryDatabase::close(m_connection);
                failing(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_settings.file), error));
            }
        }
        if (!written) {
            // No further attempt follows, so the batch is given up and its records counted.
            if (stopping) {
                int64_t records = 0;
                for (const Item& item : batch)
                    records += item.record.isEmpty() ? 0 : 1;
                m_unsaved.fetch_add(records, std::memory_order_relaxed);
                break;
            }
            // Back in front of what came meanwhile, within the bound: the
            // oldest are the first dropped.
            ztMutexLocker locker(m_mutex);
            // Walked backwards because each item goes to the front: batch 1, 2 and queue 3 become
            // 2, 3 and then 1, 2, 3.
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                m_queueBytes += itemBytes(*it);
                m_queue.push_front(std::move(*it));
            }
            trimLocked();
            continue;
        }
        recovered();
        const auto now = std::chrono::steady_clock::now();
        const bool byAge = now - lastAge >= AgeEvery;
        // and once more at the end, so that the file is left within its bound
        if (byAge || now - lastSize >= SizeEvery || stopping) {
            retain(database, byAge);
            lastSize = now;
            if (byAge)
                lastAge = now;
        }
        // stopping was read under the same lock as the swap, and push() takes nothing once the
        // flag is set, so the queue is empty here. A stop() that came after the swap is seen in
        // the next round, which stores the rest.
        if (stopping) {
            ztMutexLocker locker(m_mutex);
            if (m_queue.empty())
                break;
        }
    }
    // The handle is let go first, as Qt SQL wants no QSqlDatabase in use when its connection is
    // removed.
    database = QSqlDatabase();
    HistoryDatabase::close(m_connection);
}

// Costs nothing while the connection is open. Each time it is opened anew, both kinds of retention
// run before the first write.
bool CHistoryWriter::ensureOpen(QSqlDatabase& database)
{
    if (database.isOpen())
        return true;
    QString error;
    if (!HistoryDatabase::open(m_connection, m_settings.file, HistoryDatabase::Write, &database, &error)) {
        failing(error);
        return false;
    }
    retain(database, true);
    return true;
}

// All or nothing: any database error rolls the whole batch back, which is why run() may queue all
// of it again without storing a record twice.
bool CHistoryWriter::write(QSqlDatabase& database, const std::deque<Item>& items, QString* error)
{
    if (!database.transaction()) {
        *error = database.lastError().text();
        return false;
    }
    QSqlQuery insert(database);
    QSqlQuery attach(database);
    QSqlQuery link(database);
    auto failed = [&](const QSqlQuery& query) {
        *error = query.lastError().text();
        // The error text is copied before this, as the rollback may replace it.
        database.rollback();
        return false;
    };
    if (!insert.prepare(HistorySchema::insertStatement()))
        return failed(insert);
    if (!attach.prepare(HistorySchema::attachStatement()))
        return failed(attach);
    if (!link.prepare(HistorySchema::linkPartStatement()))
        return failed(link);
    int64_t stored = 0;
    int64_t duplicates = 0;
    int64_t refused = 0;
    QString firstRefusal;
    HistoryRow row;
    for (const Item& item : items) {
        // Items are handled in queue order, so a record queued before its image path is inserted
        // by now.
        if (item.record.isEmpty()) {
            HistorySchema::bindAttach(attach, item.image[0], item.image[1], item.image[2], item.imageNumber,
                                      item.image[3]);
            if (!attach.exec())
                return failed(attach);
            continue;
        }
        QString why;
        if (!HistoryRow::fromRecord(item.record, &row, &why)) {
            // A record that cannot be read is skipped rather than failing the batch, since it
            // would fail every retry the same way and block those behind it.
            if (!refused++)
                firstRefusal = why;
            continue;
        }
        HistorySchema::bindRow(insert, row);
        if (!insert.exec())
            return failed(insert);
        // No row affected means the record was there already. Of three records with one known,
        // stored becomes 2 and duplicates 1.
        const bool isNew = insert.numRowsAffected() > 0;
        (isNew ? stored : duplicates) += 1;
        // A part that was there already needs no links: they were made in the transaction that
        // stored it.
        if (!isNew || row.part.isEmpty())
            continue;
        // its results came before it, in this batch or an earlier one
        for (const auto& image : row.partImages) {
            HistorySchema::bindLinkPart(link, row, image.first, image.second);
            if (!link.exec())
                return failed(link);
        }
    }
    if (!database.commit()) {
        *error = database.lastError().text();
        database.rollback();
        return false;
    }
    // Counted only after the commit, so that a batch rolled back and tried again is not counted
    // twice.
    m_stored.fetch_add(stored, std::memory_order_relaxed);
    m_duplicates.fetch_add(duplicates, std::memory_order_relaxed);
    // fetch_add() returns the count before the addition, so 0 marks the first batch with refusals;
    // testing refused first keeps batches without any from warning.
    if (refused && m_refused.fetch_add(refused, std::memory_order_relaxed) == 0)
        qCWarning(lcHistory, "history: %s: a record not stored, not a record of a station: %s (further ones are "
                             "only counted)",
                  qPrintable(QDir::toNativeSeparators(m_settings.file)), qPrintable(firstRefusal));
    return true;
}

// The size is looked at every time, the age only when byAge is set, and a failure by age skips the
// size for this round.
void CHistoryWriter::retain(QSqlDatabase& database, bool byAge)
{
    HistoryRetention::Deleted deleted;
    QString error;
    bool ok = !byAge
              || HistoryRetention::applyAge(database, m_settings.limits, QDateTime::currentMSecsSinceEpoch(), &deleted,
                                            &error);
    ok = ok && HistoryRetention::applySize(database, m_settings.limits, &deleted, &error);
    // Reported whether or not a later step failed, since these rows are gone either way.
    if (deleted.rows) {
        m_deletedRows.fetch_add(deleted.rows, std::memory_order_relaxed);
        m_deletedRuns.fetch_add(deleted.runs, std::memory_order_relaxed);
        qCInfo(lcHistory, "history: %s: retention deleted the oldest %lld records (%lld runs whole)",
               qPrintable(QDir::toNativeSeparators(m_settings.file)), qlonglong(deleted.rows), qlonglong(deleted.runs));
    }
    // Success arms the warning again, so a lasting failure is told once and a new one after it is
    // told too.
    if (ok) {
        m_retentionWarned = false;
    } else if (!m_retentionWarned) {
        m_retentionWarned = true;
        qCWarning(lcHistory, "history: %s: retention failed, tried again later: %s",
                  qPrintable(QDir::toNativeSeparators(m_settings.file)), qPrintable(error));
    }
}

// Sets the flag that makes run() pause between attempts, and warns once until recovered() has
// cleared m_warned.
void CHistoryWriter::failing(const QString& reason)
{
    m_failing.store(true, std::memory_order_relaxed);
    if (m_warned)
        return;
    m_warned = true;
    qCWarning(lcHistory, "history: %s; records wait in memory (at most %zu) and writing is tried again every %lld ms",
              qPrintable(reason), m_settings.queueRecords, qlonglong(m_settings.retry.count()));
}

// Called after every good round; exchange() lets it go on only when the round before had failed.
void CHistoryWriter::recovered()
{
    if (!m_failing.exchange(false, std::memory_order_relaxed))
        return;
    m_warned = false;
    const int64_t dropped = m_dropped.load(std::memory_order_relaxed);
    qCWarning(lcHistory, "history: %s: writing again%s", qPrintable(QDir::toNativeSeparators(m_settings.file)),
              dropped ? qPrintable(QStringLiteral("; %1 records dropped since the start (queue full)").arg(dropped)) : "");
}
