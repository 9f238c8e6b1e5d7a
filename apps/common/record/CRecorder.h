#ifndef CRECORDER_H
#define CRECORDER_H

#include "CImageTap.h"
#include "ztMutex.h"
#include "ztRecordingCodec.h"
#include "ztRecordingEntry.h"
#include "ztRecordingWriter.h"

#include <QImage>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

// Records the images the tap hands it (docs/recording.md) in threads of its
// own: the host's thread only queues an image (its pixels shared, no copy),
// compressing threads make its stored bytes, and one writing thread writes
// them in the order they were queued (ztRecordingWriter). The cameras and
// the workers never wait for the disk: while the queue holds queueBytes of
// images, a new one is dropped whole, counted for its camera, and the
// camera's next recorded image is preceded in the index by a gap record
// saying how many. The size limit, a full disk or a failing write ends the
// recording cleanly (ztRecordingWriter); the host hears of it through
// takeEnd() and goes on inspecting.
//
// Host's thread only, but for the recorder's own threads.
class CRecorder : public CImageTap::Sink
{
public:
    struct Options
    {
        QString folder;          // the recording folder, absolute
        QStringList cameras;     // the cameras recorded; empty: every camera
        bool ngOnly = false;     // only images whose verdict is NG
        int64_t maxBytes = 0;    // > 0: the recording's size limit
        int64_t queueBytes = 512ll << 20; // images queued for the disk at most
        int threads = 0;         // compressing threads; 0: a quarter of the cores, 1 to 4
        ztRecordingCodec::Codec codec = ztRecordingCodec::Zstd;
        // An image goes raw when the writing thread waits for the
        // compression (the disk takes raw bytes faster than they compress)
        // or half the queue waits for it; false: every image in codec.
        bool rawWhenBehind = true;
        int64_t fileBytes = 256ll << 20; // of a pixels file
    };

    // A size as the options give it: a whole or decimal number, optionally
    // followed by KB, MB, GB or TB (powers of 1000) or KiB ... TiB; false for
    // anything else or a size of 0.
    static bool parseBytes(const QString& text, int64_t* bytes);

    struct Counts
    {
        int64_t recorded = 0; // in the index
        int64_t dropped = 0;  // the queue was full
        int64_t missed = 0;   // the tap had no image for the result
        int64_t rawBehind = 0; // stored raw: compression did not keep up
    };

    CRecorder();
    ~CRecorder() override; // finish()
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    // Opens the recording and starts the threads; false with the reason.
    bool start(const Options& options, QString* error);
    // Started, not finished, and not ended early.
    bool isRecording() const { return m_started && !m_finished && !m_over.load(std::memory_order_acquire); }
    const Options& options() const { return m_options; }

    // The record button of a camera: whether its images are taken, from the
    // next one on (an image not taken is no drop). Every camera of
    // Options::cameras is on at the start.
    void setCameraOn(const QString& camera, bool on);
    bool cameraOn(const QString& camera) const;

    bool wants(const QString& camera) const override;
    void tapped(const CImageTap::Image& image) override;
    void missed(const QString& camera, int64_t number, const QString& reason) override;

    // While held, the writing thread writes nothing: a disk that does not
    // keep up, for the tests of the queue's bound. finish() lets go.
    void setWritingHeld(bool held);

    // Takes no more images, writes those queued, closes the index; the
    // threads are gone on return. Nothing when not started or finished.
    void finish();

    // Why the recording ended before finish(), once; empty otherwise. The
    // host warns with it.
    QString takeEnd();
    // Per camera, the counts so far.
    QMap<QString, Counts> counts() const;
    // The bytes written so far, and those the images had before compression.
    int64_t bytesWritten() const { return m_bytesWritten.load(std::memory_order_relaxed); }
    int64_t rawBytes() const { return m_rawBytes.load(std::memory_order_relaxed); }
    // "rec 1234 images, 3 dropped" for a status line.
    QString statusText() const;
    // The lines said at the end: where, how many per camera, the bytes.
    QStringList summary() const;

private:
    struct Job
    {
        uint64_t seq = 0;
        ztRecordingEntry entry;  // an image's, or a gap
        QImage image;            // an image's pixels, shared until compressed
        QByteArray stored;       // its stored bytes, once compressed; raw, they may be the image's own
        int64_t bytes = 0;       // what it counts in the queue
    };

    void compressLoop();
    void writeLoop();
    // Fills in the image's entry and its stored bytes, in a compressing
    // thread: in wanted, or raw where that does not pay.
    void compress(Job& job, ztRecordingCodec::Codec wanted, ztRecordingCodec& codec, QByteArray& rows);
    // Lets go of the image's pixels, once read (and stored no longer refers to them).
    static void releasePixels(Job& job);
    // An image of the camera not recorded, for its gap record.
    void countGapLocked(const QString& camera, int64_t number, const QString& reason) ZT_REQUIRES(m_mutex);
    // The gaps of the camera (every camera: an empty key) counted since its last image queued.
    void queueGapsLocked(const QString& camera) ZT_REQUIRES(m_mutex);
    void queueLocked(std::unique_ptr<Job> job) ZT_REQUIRES(m_mutex);

    Options m_options;
    bool m_started = false;
    bool m_finished = false;
    QSet<QString> m_on;             // the cameras whose record button is on; host's thread
    ztRecordingWriter m_writer;     // the writing thread's while it runs
    std::vector<std::thread> m_compressors;
    std::thread m_writerThread;
    std::atomic<int64_t> m_bytesWritten{0};
    std::atomic<int64_t> m_rawBytes{0};
    std::atomic<bool> m_over{false}; // the writer ended the recording early

    // the mutex protects the fields below; m_work wakes the compressing
    // threads, m_written the writing thread
    mutable ztMutex m_mutex;
    ztConditionVariable m_work;
    ztConditionVariable m_written;
    std::deque<std::unique_ptr<Job>> m_pending ZT_GUARDED_BY(m_mutex);     // to compress, in order
    std::map<uint64_t, std::unique_ptr<Job>> m_ready ZT_GUARDED_BY(m_mutex); // to write, by seq
    uint64_t m_nextSeq ZT_GUARDED_BY(m_mutex) = 0;
    int64_t m_queuedBytes ZT_GUARDED_BY(m_mutex) = 0;  // not yet written
    int64_t m_pendingBytes ZT_GUARDED_BY(m_mutex) = 0; // not yet taken by a compressing thread
    int m_compressing ZT_GUARDED_BY(m_mutex) = 0; // compressing threads still running
    bool m_closing ZT_GUARDED_BY(m_mutex) = false;
    bool m_held ZT_GUARDED_BY(m_mutex) = false;
    bool m_writerIdle ZT_GUARDED_BY(m_mutex) = false; // the writing thread waits for an image
    bool m_ended ZT_GUARDED_BY(m_mutex) = false;   // the writer ended the recording
    QString m_endReason ZT_GUARDED_BY(m_mutex);
    bool m_endTold ZT_GUARDED_BY(m_mutex) = false;
    QMap<QString, Counts> m_counts ZT_GUARDED_BY(m_mutex);
    // per camera and reason: the first number and the count of the images
    // not recorded since the camera's last one queued
    std::map<std::pair<QString, QString>, std::pair<int64_t, int64_t>> m_unqueuedGaps ZT_GUARDED_BY(m_mutex);
};

#endif // CRECORDER_H
