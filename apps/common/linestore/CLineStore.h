#ifndef CLINESTORE_H
#define CLINESTORE_H

#include "CLatencyStats.h"
#include "CStoreSettings.h"
#include "ztMutex.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

class HistoryRow;
class QSqlDatabase;
class QSqlQuery;

// The line's store: every record that reaches it kept once in the history
// table of a PostgreSQL database (HistorySchema, the station's own tables),
// whatever the broker and the server do.
//
// Records come as the bytes the broker carried (take()); writer threads of
// the store's own (Writers) parse them (HistoryRow::fromRecord) and write
// them in batches of up to BatchRows, each in one multi-row INSERT ... ON
// CONFLICT DO NOTHING: the unique key (station, run, seq) makes a record that comes
// again (a QoS 1 redelivery, a retained message, a ztline restart, a batch
// sent again after a lost connection) a duplicate, counted and not stored.
// Not COPY: Qt's QPSQL driver has no way to feed COPY FROM STDIN, and COPY
// cannot skip the rows already there.
//
// Nothing that was taken is given up on because of the server: a batch the
// server did not confirm is kept and sent again once the connection is back,
// tried with a delay doubling from 0.5 s to 30 s. Only the queue's bound
// (CStoreSettings::queueLimit records, QueueByteLimit bytes; beyond, the
// oldest go) and a record the server refuses on its own (stored row by row
// to find it) lose records; both are counted and said, as are the messages
// that were no record.
//
// take(), counts(), takeNotices(): any thread. start(), flush(), stop(): the
// owner's thread. Each writer has its database connection to itself.
class CLineStore
{
public:
    static constexpr int BatchRows = 1000;
    // Writer threads, each with a connection of its own: while the server
    // runs one's batch, the next is read and bound by the other (one alone
    // waits for the server half its time).
    static constexpr int Writers = 2;

    struct Counts
    {
        int64_t received = 0;   // take() calls
        int64_t stored = 0;     // rows the server added
        int64_t duplicates = 0; // records it already held
        int64_t notRecords = 0; // messages that were no record (HistoryRow::fromRecord refused)
        int64_t dropped = 0;    // records the full queue gave up
        int64_t refused = 0;    // records the server refused on their own
        int64_t queued = 0;     // waiting or being written
        int64_t batches = 0;    // INSERT statements that succeeded
        int64_t connections = 0;
        // from a record's "time" to its row's commit, the store's lag behind
        // the station (the station's clock against ztline's)
        CLatencyStats::Figures lag;
    };

    explicit CLineStore(const CStoreSettings& settings);
    // stop(0).
    ~CLineStore();
    CLineStore(const CLineStore&) = delete;
    CLineStore& operator=(const CLineStore&) = delete;

    // Starts the writer and waits for its first connection: false, with the
    // reason in *error, when the server refuses the login or the database
    // (what waiting will not mend). A server not reachable yet is tried
    // again and again: true, and notices say so.
    bool start(QString* error);
    // Queues the bytes of one message; never blocks.
    void take(const QByteArray& payload);
    // Waits up to ms for everything queued to be written, connected or
    // not. True when nothing is left.
    bool flush(int ms);
    // flush(ms), then the writer ends. What is left is counted as dropped.
    void stop(int ms);

    Counts counts() const;
    // Whether a writer is connected.
    bool isConnected() const { return m_connectedWriters.load() > 0; }
    // What a person should know (connected, lost and why, refused records),
    // each text once until something else happens; taken, so each is handed
    // out once.
    QStringList takeNotices();

private:
    enum class Outcome { Written, ConnectionLost };

    void run(int writer);
    // Waits for records a little and takes a batch of them, parsed into
    // *rows; false when none of them was a record.
    bool takeBatch(std::vector<HistoryRow>* rows);
    // The writer: a connection, and the tables made when missing.
    bool connectOnce(QSqlDatabase& db, QString* why, bool* refused);
    // fullBatch: the writer's full batch's statement, made when missing.
    Outcome write(QSqlDatabase& db, const std::vector<HistoryRow>& rows, std::unique_ptr<QSqlQuery>& fullBatch);
    // A batch the server refused while the connection stands: each row on
    // its own, so that only the rows at fault are lost.
    Outcome writeOneByOne(QSqlDatabase& db, const std::vector<HistoryRow>& rows);
    void noteStored(const std::vector<HistoryRow>& rows, int64_t added);
    void note(const QString& text);
    // Waits up to ms, or until stop() asks to end.
    void pause(int ms);

    const CStoreSettings m_settings;
    const QString m_connectionName;
    std::vector<std::thread> m_threads; // the owner's
    std::atomic<int> m_connectedWriters{0};

    // the mutex protects the fields below; m_changed tells the writer that
    // records came or stop() was asked, and flush() and start() that a batch
    // was written or the connection changed
    mutable ztMutex m_mutex;
    ztConditionVariable m_changed;
    std::deque<QByteArray> m_queue ZT_GUARDED_BY(m_mutex);
    int64_t m_queueBytes ZT_GUARDED_BY(m_mutex) = 0;
    int64_t m_inFlight ZT_GUARDED_BY(m_mutex) = 0; // taken by the writer, not yet written
    bool m_stopping ZT_GUARDED_BY(m_mutex) = false;
    bool m_firstAttemptDone ZT_GUARDED_BY(m_mutex) = false;
    QString m_firstRefusal ZT_GUARDED_BY(m_mutex);
    Counts m_counts ZT_GUARDED_BY(m_mutex);
    CLatencyStats m_lag ZT_GUARDED_BY(m_mutex);
    QStringList m_notices ZT_GUARDED_BY(m_mutex);
    QString m_lastNotice ZT_GUARDED_BY(m_mutex);
};

#endif // CLINESTORE_H
