/*
 * Decodes queued recording images on worker threads and hands them to one consumer in queue order.
 * A job goes through queue(), a decoder that marks it started and then done, and take(), which
 * removes it. Decoders and consumer share the job list and its byte count under one mutex, while
 * decoding itself runs unlocked. Callers ask hasRoom() before queue(), which checks no bound
 * itself.
 */
#include "DecodeAhead.h"

#include <algorithm>

DecodeAhead::~DecodeAhead()
{
    stop();
}

void DecodeAhead::start(const QString& folder, int threads, int64_t maxBytes)
{
    // Old decoders must be joined first, since decode() reads m_folder without the lock.
    stop();
    m_folder = folder;
    m_maxBytes = maxBytes;
    {
        ztMutexLocker lock(m_mutex);
        m_stop = false;
    }
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back(&DecodeAhead::decode, this);
}

void DecodeAhead::stop()
{
    {
        ztMutexLocker lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
        m_bytes = 0;
    }
    m_changed.notify_all();
    // A decoder in the middle of an image finishes it before it sees m_stop, so the join can last
    // one decode.
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

bool DecodeAhead::hasRoom(int64_t rawBytes) const
{
    ztMutexLocker lock(m_mutex);
    // An empty queue admits an image of any size, or one above the bound could never be queued.
    // Otherwise, with a bound of 100 and 80 queued, 30 more is refused (110); two decoders allow
    // at most 8 jobs.
    return !m_threads.empty()
        && (m_jobs.empty() || (m_bytes + rawBytes <= m_maxBytes && m_jobs.size() < m_threads.size() * 4));
}

void DecodeAhead::queue(const Key& key, const ztRecordingEntry& image)
{
    auto job = std::make_shared<Job>();
    job->key = key;
    job->image = image;
    {
        ztMutexLocker lock(m_mutex);
        m_bytes += image.rawSize();
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void DecodeAhead::dropLocked(const std::shared_ptr<Job>& job)
{
    m_bytes -= job->image.rawSize();
}

bool DecodeAhead::take(const Key& key, const ztRecordingEntry& image, QByteArray* pixels, QString* error)
{
    {
        ztMutexLocker lock(m_mutex);
        const auto found = std::find_if(m_jobs.begin(), m_jobs.end(),
                                        [&key](const std::shared_ptr<Job>& job) { return job->key == key; });
        if (found != m_jobs.end()) {
            // This copy of the pointer keeps the job alive after pop_front().
            const std::shared_ptr<Job> job = *found;
            // those before it will not be played
            while (m_jobs.front() != job) {
                dropLocked(m_jobs.front());
                m_jobs.pop_front();
            }
            // The wait releases the mutex, but the job stays at the front meanwhile, as queue()
            // only appends.
            m_changed.wait(lock, [&job]() ZT_REQUIRES(m_mutex) { return job->done; });
            dropLocked(job);
            m_jobs.pop_front();
            // Once done and out of the queue, the job is touched by no decoder, so its pixels can
            // be moved without the lock.
            lock.unlock();
            m_changed.notify_all();
            *pixels = std::move(job->pixels);
            *error = job->error;
            return job->read;
        }
    }
    if (!m_readerOpen)
        m_readerOpen = m_reader.open(m_folder, error);
    return m_readerOpen && m_reader.readPixels(image, pixels, error);
}

void DecodeAhead::decode() noexcept
{
    ztRecordingReader reader;
    QString openError;
    // A failed open does not end the thread: each job is still completed, with openError, so
    // take() is not left waiting.
    const bool open = reader.open(m_folder, &openError);
    for (;;) {
        std::shared_ptr<Job> job;
        {
            ztMutexLocker lock(m_mutex);
            m_changed.wait(lock, [this]() ZT_REQUIRES(m_mutex) {
                return m_stop || std::any_of(m_jobs.begin(), m_jobs.end(),
                                             [](const std::shared_ptr<Job>& j) { return !j->started; });
            });
            if (m_stop)
                return;
            // The first job not started is the one due soonest.
            job = *std::find_if(m_jobs.begin(), m_jobs.end(), [](const std::shared_ptr<Job>& j) { return !j->started; });
            job->started = true;
        }
        QByteArray pixels;
        QString error = openError;
        bool read = false;
        // An exception leaving this noexcept function would end the program; caught, it becomes
        // the job's error.
        try {
            read = open && reader.readPixels(job->image, &pixels, &error);
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            error = QStringLiteral("an unknown exception");
        }
        {
            ztMutexLocker lock(m_mutex);
            job->pixels = std::move(pixels);
            job->error = error;
            job->read = read;
            job->done = true;
        }
        m_changed.notify_all();
    }
}
