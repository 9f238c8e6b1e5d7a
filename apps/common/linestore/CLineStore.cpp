#include "CLineStore.h"

#include "HistoryRow.h"
#include "HistorySchema.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <chrono>

namespace {

const int FirstDelayMs = 500;
const int LongestDelayMs = 30000;
// How long the writer waits for more records before it writes a part batch:
// the store's lag when the line is quiet.
const int GatherMs = 50;
const int NoticeLimit = 50;

std::atomic<int> connectionCount{0};

// The server answered and said no: the login, the database, a permission.
// A server starting up, shutting down or full says so in a FATAL too, and
// waiting mends those.
bool isRefusal(const QString& why)
{
    // libpq's own word when the server asks for a password it was not given
    if (why.contains(QLatin1String("no password supplied")))
        return true;
    if (!why.contains(QLatin1String("FATAL")))
        return false;
    for (const char* passing : {"starting up", "shutting down", "too many", "recovery", "not yet accepting"}) {
        if (why.contains(QLatin1String(passing)))
            return false;
    }
    return true;
}

// libpq's text, on one line.
QString reasonOf(const QSqlError& error)
{
    QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.simplified();
}

} // namespace

CLineStore::CLineStore(const CStoreSettings& settings)
    : m_settings(settings)
    , m_connectionName(QStringLiteral("zt-line-store-%1").arg(++connectionCount))
{
}

CLineStore::~CLineStore()
{
    stop(0);
}

bool CLineStore::start(QString* error)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = QStringLiteral("cannot use the store %1: Qt's PostgreSQL driver QPSQL is not installed "
                                "(Debian's libqt5sql5-psql)")
                     .arg(m_settings.address());
        return false;
    }
    m_threads.emplace_back(&CLineStore::run, this, 0);
    QString refusal;
    {
        ztMutexLocker lock(m_mutex);
        m_changed.wait(lock, [this]() ZT_REQUIRES(m_mutex) { return m_firstAttemptDone; });
        refusal = m_firstRefusal;
    }
    if (refusal.isEmpty()) {
        // the others once the tables are there
        for (int writer = 1; writer < Writers; ++writer)
            m_threads.emplace_back(&CLineStore::run, this, writer);
        return true;
    }
    m_threads.front().join();
    m_threads.clear();
    *error = QStringLiteral("the store %1 refused: %2").arg(m_settings.address(), refusal);
    return false;
}

void CLineStore::take(const QByteArray& payload)
{
    {
        ztMutexLocker lock(m_mutex);
        ++m_counts.received;
        while (!m_queue.empty()
               && (int64_t(m_queue.size()) >= m_settings.queueLimit
                   || m_queueBytes + payload.size() > CStoreSettings::QueueByteLimit)) {
            m_queueBytes -= m_queue.front().size();
            m_queue.pop_front();
            ++m_counts.dropped;
        }
        m_queue.push_back(payload);
        m_queueBytes += payload.size();
    }
    m_changed.notify_all();
}

bool CLineStore::flush(int ms)
{
    ztMutexLocker lock(m_mutex);
    const auto done = [this]() ZT_REQUIRES(m_mutex) { return m_queue.empty() && m_inFlight == 0; };
    // not only while connected: a server back within ms still takes them
    m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&]() ZT_REQUIRES(m_mutex) { return done() || m_stopping; });
    return done();
}

void CLineStore::stop(int ms)
{
    if (m_threads.empty())
        return;
    if (ms > 0)
        flush(ms);
    {
        ztMutexLocker lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

CLineStore::Counts CLineStore::counts() const
{
    ztMutexLocker lock(m_mutex);
    Counts counts = m_counts;
    counts.queued = int64_t(m_queue.size()) + m_inFlight;
    counts.lag = m_lag.sinceStart();
    return counts;
}

QStringList CLineStore::takeNotices()
{
    ztMutexLocker lock(m_mutex);
    QStringList notices;
    notices.swap(m_notices);
    return notices;
}

void CLineStore::note(const QString& text)
{
    {
        ztMutexLocker lock(m_mutex);
        if (text == m_lastNotice)
            return;
        m_lastNotice = text;
        if (m_notices.size() >= NoticeLimit)
            m_notices.removeFirst();
        m_notices.append(text);
    }
    m_changed.notify_all();
}

void CLineStore::pause(int ms)
{
    ztMutexLocker lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this]() ZT_REQUIRES(m_mutex) { return m_stopping; });
}

void CLineStore::run(int writer)
{
    const QString name = m_connectionName + QLatin1Char('-') + QString::number(writer);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        m_settings.configure(db);

        std::unique_ptr<QSqlQuery> fullBatch; // a full batch's statement, prepared once per connection
        int delayMs = FirstDelayMs;
        // the first writer's first attempt is start()'s answer
        bool first = writer == 0;
        std::vector<HistoryRow> pending; // taken, not yet confirmed by the server
        for (;;) {
            {
                ztMutexLocker lock(m_mutex);
                if (m_stopping)
                    break;
            }
            if (!db.isOpen()) {
                QString why;
                bool refused = false;
                const bool up = connectOnce(db, &why, &refused);
                const bool wasFirst = first;
                if (first) {
                    first = false;
                    ztMutexLocker lock(m_mutex);
                    m_firstAttemptDone = true;
                    if (refused)
                        m_firstRefusal = why;
                }
                m_changed.notify_all();
                if (refused && wasFirst)
                    break;
                if (!up) {
                    note(QStringLiteral("store: %1 %2 (%3); trying again in %4 s")
                             .arg(m_settings.address(), refused ? QStringLiteral("refused") : QStringLiteral("not reached"),
                                  why)
                             .arg(delayMs / 1000.0));
                    pause(delayMs);
                    delayMs = std::min(delayMs * 2, LongestDelayMs);
                    continue;
                }
                delayMs = FirstDelayMs;
                {
                    ztMutexLocker lock(m_mutex);
                    ++m_counts.connections;
                }
                ++m_connectedWriters;
                note(QStringLiteral("store: connected to %1").arg(m_settings.address()));
            }
            if (pending.empty() && !takeBatch(&pending))
                continue;
            if (write(db, pending, fullBatch) == Outcome::Written) {
                {
                    ztMutexLocker lock(m_mutex);
                    m_inFlight -= int64_t(pending.size());
                }
                pending.clear();
                m_changed.notify_all();
                continue;
            }
            const QString why = reasonOf(db.lastError());
            fullBatch.reset();
            db.close();
            --m_connectedWriters;
            note(QStringLiteral("store: lost %1 (%2); %3 records kept until it is back")
                     .arg(m_settings.address(), why)
                     .arg(pending.size()));
        }
        if (db.isOpen())
            --m_connectedWriters;
        {
            // what this writer holds, and what still waits, is given up
            ztMutexLocker lock(m_mutex);
            m_counts.dropped += int64_t(pending.size()) + int64_t(m_queue.size());
            m_inFlight -= int64_t(pending.size());
            m_queue.clear();
            m_queueBytes = 0;
            // a refusal at the first attempt ends start() too
            m_firstAttemptDone = true;
        }
        m_changed.notify_all();
        fullBatch.reset();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool CLineStore::takeBatch(std::vector<HistoryRow>* rows)
{
    std::vector<QByteArray> payloads;
    {
        ztMutexLocker lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(200),
                           [this]() ZT_REQUIRES(m_mutex) { return !m_queue.empty() || m_stopping; });
        // a part batch waits a little for the rest, so that a busy line is
        // written in full batches
        if (!m_stopping && !m_queue.empty() && int(m_queue.size()) < BatchRows)
            m_changed.wait_for(lock, std::chrono::milliseconds(GatherMs), [this]() ZT_REQUIRES(m_mutex) {
                return int(m_queue.size()) >= BatchRows || m_stopping;
            });
        const int n = std::min(int(m_queue.size()), BatchRows);
        payloads.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            m_queueBytes -= m_queue.front().size();
            payloads.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        m_inFlight += n;
    }
    int64_t notRecords = 0;
    rows->reserve(payloads.size());
    for (const QByteArray& payload : payloads) {
        HistoryRow row;
        QString why;
        if (HistoryRow::fromRecord(payload, &row, &why))
            rows->push_back(std::move(row));
        else
            ++notRecords;
    }
    if (notRecords > 0) {
        {
            ztMutexLocker lock(m_mutex);
            m_counts.notRecords += notRecords;
            m_inFlight -= notRecords;
        }
        m_changed.notify_all();
    }
    return !rows->empty();
}

bool CLineStore::connectOnce(QSqlDatabase& db, QString* why, bool* refused)
{
    if (!db.open()) {
        *why = reasonOf(db.lastError());
        *refused = isRefusal(*why);
        return false;
    }
    // Two ztlines that start together both make the tables: the one that
    // loses the race is told a table or its type is already there (42P07,
    // 23505); the tables are then there, and another try finds them.
    QString error;
    bool made = HistorySchema::create(db, &error);
    for (int attempt = 0; !made && attempt < 3 && db.isOpen(); ++attempt) {
        pause(100);
        made = HistorySchema::create(db, &error);
    }
    if (!made) {
        *why = QStringLiteral("cannot make the history tables: %1").arg(error.simplified());
        // a later version or a missing permission; either way not for waiting
        *refused = db.isOpen() && QSqlQuery(db).exec(QStringLiteral("SELECT 1"));
        db.close();
        return false;
    }
    return true;
}

CLineStore::Outcome CLineStore::write(QSqlDatabase& db, const std::vector<HistoryRow>& rows,
                                      std::unique_ptr<QSqlQuery>& fullBatch)
{
    // Prepared with its values bound: the driver quotes each as the server
    // wants (a record is anyone's text). A full batch's statement is
    // prepared once per connection: the server's parse and plan of a
    // thousand rows' statement cost as much as its execution.
    const int n = int(rows.size());
    std::unique_ptr<QSqlQuery> part;
    QSqlQuery* query = nullptr;
    if (n == BatchRows && fullBatch) {
        query = fullBatch.get();
    } else {
        part = std::make_unique<QSqlQuery>(db);
        if (part->prepare(HistorySchema::insertStatement(n)))
            query = part.get();
        if (query && n == BatchRows)
            fullBatch = std::move(part);
    }
    if (query) {
        for (int i = 0; i < n; ++i)
            HistorySchema::bindRow(*query, rows[size_t(i)], i);
        if (query->exec()) {
            noteStored(rows, query->numRowsAffected());
            ztMutexLocker lock(m_mutex);
            ++m_counts.batches;
            return Outcome::Written;
        }
    }
    // Lost, or refused while the connection stands: the server tells which.
    if (!QSqlQuery(db).exec(QStringLiteral("SELECT 1")))
        return Outcome::ConnectionLost;
    return writeOneByOne(db, rows);
}

CLineStore::Outcome CLineStore::writeOneByOne(QSqlDatabase& db, const std::vector<HistoryRow>& rows)
{
    QSqlQuery query(db);
    if (!query.prepare(HistorySchema::insertStatement(1)))
        return Outcome::ConnectionLost;
    for (const HistoryRow& row : rows) {
        HistorySchema::bindRow(query, row, 0);
        if (query.exec()) {
            noteStored({row}, query.numRowsAffected());
            continue;
        }
        const QString why = reasonOf(query.lastError());
        if (!QSqlQuery(db).exec(QStringLiteral("SELECT 1")))
            return Outcome::ConnectionLost;
        {
            ztMutexLocker lock(m_mutex);
            ++m_counts.refused;
        }
        note(QStringLiteral("store: %1 refused the record %2 of run %3 of %4, not stored: %5")
                 .arg(m_settings.address())
                 .arg(row.seq)
                 .arg(row.run, row.station, why));
    }
    return Outcome::Written;
}

void CLineStore::noteStored(const std::vector<HistoryRow>& rows, int64_t added)
{
    // Every row of the batch has its lag taken, the duplicates' too: a
    // multi-row INSERT does not say which rows it added.
    const int64_t nowMs = QDateTime::currentMSecsSinceEpoch();
    const int64_t nowUs = CLatencyStats::nowUs();
    ztMutexLocker lock(m_mutex);
    m_counts.stored += added;
    m_counts.duplicates += int64_t(rows.size()) - added;
    for (const HistoryRow& row : rows)
        m_lag.record((nowMs - row.timeMs) * 1000, nowUs);
}
