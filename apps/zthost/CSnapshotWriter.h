#ifndef CSNAPSHOTWRITER_H
#define CSNAPSHOTWRITER_H

#include "CImagePairing.h"
#include "ztMutex.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>

// Saves every Nth display image of each camera as PNG, in the colours the
// camera sent (DisplayColour), with the boxes of the defects its result
// reports drawn on it (DefectPainter). Files are named
// <camera>-<image number>.png, in a folder of the run's own (zthost's
// --snapshots DIR/<run's label>, StationRecord::Run::label()), so that no
// run overwrites an earlier one's, each written under a temporary name and
// renamed once whole, so that no partial PNG is ever left behind.
//
// The display image arrives before its result, so the image waits here for
// the result taken for it (CImagePairing). Drawing and encoding run in a thread of the writer's own, off the host's
// thread; a writer that falls behind skips snapshots rather than pile them
// up, and says how many.
//
// Host's thread only, but for the writer's own thread.
class CSnapshotWriter
{
public:
    CSnapshotWriter() = default;
    ~CSnapshotWriter();
    CSnapshotWriter(const CSnapshotWriter&) = delete;
    CSnapshotWriter& operator=(const CSnapshotWriter&) = delete;

    // Creates the folder and starts the writer's thread; false with the
    // reason in *error.
    bool open(const QString& folder, int every, QString* error);
    bool isOpen() const { return !m_folder.isEmpty(); }

    // The camera's PixelFormat code, which tells the colours of its display
    // images; a camera without one is saved as Qt reads the container.
    void setPixelFormat(const QString& cameraKey, int pixelFormat);
    void offerDisplay(const QString& cameraKey, const QImage& image);
    void offerResult(const QString& cameraKey, int64_t number, const QVariantMap& result);
    // Writes what is queued, then ends the writer's thread.
    void finish();

    QString folder() const { return m_folder; }
    int saved() const { return m_saved; }
    int skipped() const { return m_skipped; }
    // Snapshots that could not be written, and the first one's file and
    // reason; after finish().
    int failed() const { return m_failed; }
    QString firstFailure() const { return m_firstFailure; }

private:
    struct Job
    {
        QImage display;
        int pixelFormat = -1;
        QVariantMap result;
        QString path;
    };

    static constexpr size_t MaxQueuedJobs = 8;

    void run();

    QString m_folder;
    int m_every = 50;
    QHash<QString, CImagePairing> m_waiting; // per camera
    QHash<QString, int> m_pixelFormats;      // per camera
    int m_skipped = 0;
    // written by the writer's own thread, read by the host's after finish()
    std::atomic<int> m_saved{0};
    std::atomic<int> m_failed{0};
    QString m_firstFailure;

    std::thread m_thread;
    // the mutex protects the two fields below; m_wake tells the writer's thread of a change
    ztMutex m_mutex;
    ztConditionVariable m_wake;
    std::deque<Job> m_jobs ZT_GUARDED_BY(m_mutex);
    bool m_closing ZT_GUARDED_BY(m_mutex) = false;
};

#endif // CSNAPSHOTWRITER_H
