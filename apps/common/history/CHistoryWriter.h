#ifndef CHISTORYWRITER_H
#define CHISTORYWRITER_H

#include "HistoryRetention.h"
#include "ztMutex.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>

class QSqlDatabase;

// Keeps the station's records in its history file (HistoryDatabase), in a
// thread of its own, so that the cameras never wait for the disk: add()
// only queues the record's bytes. The thread writes what is queued in one
// transaction at a time: what came within 100 ms of the first record, or
// 2000 records, or more when the last transaction took longer; and keeps
// retention's limits (HistoryRetention) when the file is opened, after
// writes once a second at most by size, and once a minute by age.
//
// The queue is bounded by records and by bytes: a full one drops its
// oldest and counts them. A file that cannot be opened or written (a folder
// that cannot be made, a full or failing disk) is warned of once, with the
// file and the reason, and tried again every retry interval, the records
// waiting in the queue meanwhile; writing again is said too. A record that
// is no record (HistoryRow::fromRecord) is counted, the first told.
//
// add() and attachImage() from any thread; the rest from the thread that
// made it. Warnings go to Qt's log ("zt.history") from the writer's thread.
class CHistoryWriter
{
public:
    struct Settings
    {
        QString file;
        HistoryRetention::Limits limits;
        size_t queueRecords = 100000;
        size_t queueBytes = size_t(64) << 20;
        std::chrono::milliseconds retry{1000};
    };

    // Counts since start(); any thread.
    struct Counts
    {
        int64_t stored = 0;   // records written, committed
        int64_t duplicates = 0; // records that were there already (same station, run, seq)
        int64_t dropped = 0;  // the oldest of a full queue
        int64_t refused = 0;  // no record (HistoryRow::fromRecord)
        int64_t unsaved = 0;  // still queued when stop() could not write them
        int64_t deletedRows = 0; // by retention
        int64_t deletedRuns = 0;
        bool failing = false; // the file cannot be written now
    };

    explicit CHistoryWriter(const Settings& settings);
    // stop() if it has not run.
    ~CHistoryWriter();
    CHistoryWriter(const CHistoryWriter&) = delete;
    CHistoryWriter& operator=(const CHistoryWriter&) = delete;

    // Starts the writer's thread, which opens the file.
    void start();
    // The bytes of one record, as HistoryRow::fromRecord reads them; never waits.
    void add(const QByteArray& record);
    // The image file an archive saved for camera's image number of the run.
    void attachImage(const QString& station, const QString& run, const QString& camera, int64_t imageNumber,
                     const QString& path);
    // Writes what is queued (one attempt when the file is failing), then
    // ends the thread; what could not be written is counted unsaved.
    void stop();

    Counts counts() const;
    const Settings& settings() const { return m_settings; }
    // One line for the host's summary: what was stored where, and what was not.
    QString summaryText() const;

private:
    struct Item
    {
        QByteArray record;       // a record; empty for an image
        QString image[4];        // station, run, camera, path
        int64_t imageNumber = -1;
    };

    static size_t itemBytes(const Item& item);
    void push(Item item);
    // Drops the oldest while the queue is over its bound, counted.
    void trimLocked() ZT_REQUIRES(m_mutex);
    void run();
    // Opens the file, when it is not; false when it cannot be, warned once.
    bool ensureOpen(QSqlDatabase& database);
    // One transaction of items; false, with the reason, when it failed
    // (nothing of it is kept then).
    bool write(QSqlDatabase& database, const std::deque<Item>& items, QString* error);
    void retain(QSqlDatabase& database, bool byAge);
    void failing(const QString& reason);
    void recovered();

    const Settings m_settings;
    const QString m_connection; // Qt SQL's name of the thread's connection
    std::thread m_thread;

    std::atomic<int64_t> m_stored{0};
    std::atomic<int64_t> m_duplicates{0};
    std::atomic<int64_t> m_dropped{0};
    std::atomic<int64_t> m_refused{0};
    std::atomic<int64_t> m_unsaved{0};
    std::atomic<int64_t> m_deletedRows{0};
    std::atomic<int64_t> m_deletedRuns{0};
    std::atomic<bool> m_failing{false};
    // the writer's thread: a failure is told once, until it writes again
    bool m_warned = false;
    bool m_retentionWarned = false;

    // the mutex protects the fields below; m_wake tells the writer's thread of a change
    mutable ztMutex m_mutex;
    ztConditionVariable m_wake;
    std::deque<Item> m_queue ZT_GUARDED_BY(m_mutex);
    size_t m_queueBytes ZT_GUARDED_BY(m_mutex) = 0;
    bool m_stopping ZT_GUARDED_BY(m_mutex) = false;
};

#endif // CHISTORYWRITER_H
