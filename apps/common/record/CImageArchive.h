#ifndef CIMAGEARCHIVE_H
#define CIMAGEARCHIVE_H

#include "CImageTap.h"
#include "ztMutex.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

class QCommandLineParser;

// Keeps the raw image of every NG result, and of every Nth OK one, as a
// lossless PNG in a folder beside the station's history (hosts.md, "The
// archive"): grey 8 or 16 bits, colour in true colour (DisplayColour::
// toLossless), never with boxes drawn: the boxes are in the result's record.
// Files are named <UTC time>-<camera>-<image number>.png, written under a
// temporary name and renamed once whole, then told to the history through
// the attach function. The folder stays below its size limit: the oldest
// files (by name, which is by time) go first, counted, those of earlier runs
// included.
//
// Encoding and writing run in a thread of the archive's own, behind a queue
// bounded in bytes; an image that finds it full is skipped and counted.
//
// A sink of the image tap: host's thread only, but for its own thread, from
// which the attach function is called.
class CImageArchive : public CImageTap::Sink
{
public:
    struct Options
    {
        QString folder;            // absolute; empty: no archive
        int okEvery = 0;           // > 0: every Nth OK image of a camera too
        int64_t maxBytes = 2000ll * 1000 * 1000; // of the folder's PNG files
        int64_t queueBytes = 256ll << 20;
    };

    // The history's way to point a stored record at its image file
    // (camera, image number, the file's absolute path); from the archive's thread.
    using Attach = std::function<void(const QString& camera, int64_t number, const QString& path)>;

    // --archive, --archive-dir, --archive-ok-every, --archive-max.
    static void addOptions(QCommandLineParser& parser);
    // false, with the reason, for a value that does not read. workdir: the
    // working directory, for the default folder.
    static bool fromParser(const QCommandLineParser& parser, const QString& workdir, Options& out, QString* error);

    CImageArchive() = default;
    ~CImageArchive() override; // finish()
    CImageArchive(const CImageArchive&) = delete;
    CImageArchive& operator=(const CImageArchive&) = delete;

    // Makes the folder, reads what earlier runs left in it and starts the
    // thread; false, with the reason, when the folder cannot be made.
    bool start(const Options& options, Attach attach, QString* error);
    bool isOpen() const { return m_thread.joinable(); }
    // Writes what is queued, then ends the thread.
    void finish();

    bool wants(const QString& camera) const override;
    void tapped(const CImageTap::Image& image) override;
    void missed(const QString& camera, int64_t number, const QString& reason) override;

    struct Counts
    {
        int64_t saved = 0;    // PNG files written
        int64_t skipped = 0;  // the queue was full
        int64_t missed = 0;   // an NG result whose image the tap did not have
        int64_t failed = 0;   // could not be encoded or written
        int64_t removed = 0;  // the oldest, for the size limit
        int64_t unsupported = 0; // a format no PNG keeps whole (RGB48)
    };
    Counts counts() const;
    // The line for the host's summary; empty when there is no archive.
    QString summaryText() const;

    // The file name of camera's image number saved at utcMs: anything of the
    // key but letters, digits, '_', '.' and '-' becomes '_'.
    static QString fileName(const QString& camera, int64_t number, int64_t utcMs);

private:
    struct Job
    {
        QString camera;
        int64_t number = 0;
        int format = 0;
        QImage pixels;
    };

    void run();
    void save(Job& job);
    // Removes the oldest files while the folder holds more than the limit.
    void keepBelowLimit();

    Options m_options;
    Attach m_attach;
    std::thread m_thread;
    QHash<QString, int64_t> m_okSeen; // per camera; host's thread

    // the archive's thread alone
    std::deque<std::pair<QString, int64_t>> m_files; // name, bytes; oldest first
    int64_t m_folderBytes = 0;

    std::atomic<int64_t> m_saved{0};
    std::atomic<int64_t> m_failed{0};
    std::atomic<int64_t> m_removed{0};
    QString m_firstFailure; // the archive's thread; read after finish()

    // the mutex protects the fields below; m_wake tells the archive's thread of a change
    mutable ztMutex m_mutex;
    ztConditionVariable m_wake;
    std::deque<Job> m_queue ZT_GUARDED_BY(m_mutex);
    int64_t m_queuedBytes ZT_GUARDED_BY(m_mutex) = 0;
    bool m_closing ZT_GUARDED_BY(m_mutex) = false;
    int64_t m_skipped ZT_GUARDED_BY(m_mutex) = 0;
    int64_t m_missed ZT_GUARDED_BY(m_mutex) = 0;
    int64_t m_unsupported ZT_GUARDED_BY(m_mutex) = 0;
};

#endif // CIMAGEARCHIVE_H
