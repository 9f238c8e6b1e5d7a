#ifndef DECODEAHEAD_H
#define DECODEAHEAD_H

#include "ztMutex.h"
#include "ztRecordingEntry.h"
#include "ztRecordingReader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

// A recording's images decoded ahead of a camera's play by threads of their
// own, each with a reader of its own, so that the play waits for no image's
// decoding: an image of 2048² takes a few milliseconds to decode, more than
// the library takes to queue it. The camera queues the images it will play
// next, in their order, and takes each when its turn comes. What is queued
// stays within a bound of decoded bytes and four images a decoder (at least
// one image), so memory does not grow with how far ahead the camera could read.
//
// Thread-safe in its queue; start(), stop() and take() are the camera's.
class DecodeAhead
{
public:
    // Where an image stands in the play: its pass and its place in the index.
    struct Key
    {
        int64_t pass = 0;
        int64_t position = 0;
        bool operator==(const Key& other) const { return pass == other.pass && position == other.position; }
    };

    DecodeAhead() = default;
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // threads decoders on the recording in folder, at most maxBytes decoded
    // or being decoded at once.
    void start(const QString& folder, int threads, int64_t maxBytes);
    // Ends the decoders; what was queued is dropped.
    void stop();

    // Whether an image of rawBytes may be queued now: never without decoders.
    bool hasRoom(int64_t rawBytes) const;
    void queue(const Key& key, const ztRecordingEntry& image);
    // The image's pixels: waited for when it was queued (the images queued
    // before it are dropped), else decoded here. false, with the reason,
    // when they do not read.
    bool take(const Key& key, const ztRecordingEntry& image, QByteArray* pixels, QString* error);

private:
    struct Job
    {
        Key key;
        ztRecordingEntry image;
        bool started = false;
        bool done = false;
        bool read = false;
        QByteArray pixels;
        QString error;
    };

    void decode() noexcept;
    void dropLocked(const std::shared_ptr<Job>& job) ZT_REQUIRES(m_mutex);

    QString m_folder;
    int64_t m_maxBytes = 0;
    std::vector<std::thread> m_threads;
    // the camera's own reader, for an image that was not queued
    ztRecordingReader m_reader;
    bool m_readerOpen = false;

    // the mutex protects the fields below; m_changed is signalled when a job is queued, done or dropped
    mutable ztMutex m_mutex;
    ztConditionVariable m_changed;
    std::deque<std::shared_ptr<Job>> m_jobs ZT_GUARDED_BY(m_mutex); // in queue order
    int64_t m_bytes ZT_GUARDED_BY(m_mutex) = 0;                      // raw bytes of m_jobs
    bool m_stop ZT_GUARDED_BY(m_mutex) = false;
};

#endif // DECODEAHEAD_H
