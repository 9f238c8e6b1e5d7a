/*
 * Carries images from the host's thread to the disk in two stages. Jobs get rising sequence
 * numbers as they enter m_pending; compressing threads take them from the front, work outside the
 * lock and park them in m_ready. The one writing thread picks them by number there, so the
 * recording keeps the queueing order whichever compression ends first. m_mutex guards the queues,
 * counters and flags, while m_writer belongs to the writing thread between start() and the joins
 * in finish(). Once the writer ends the recording, jobs still pass through both stages, but
 * without further appends, so that the queue drains.
 */
#include "CRecorder.h"

#include "PixelFormatInfo.h"
#include "RecordPlatform.h"
#include "ztTsan.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

// The result is number times a power of 1000 or 1024: "1.5 GiB" has power 3 and gives 1610612736,
// "2KB" gives 2000. On failure *bytes stays as it was.
bool CRecorder::parseBytes(const QString& text, int64_t* bytes)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]+)?)\\s*([KMGT]i?B)?\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2).toUpper();
    double scale = 1;
    if (!unit.isEmpty()) {
        const int power = int(QStringLiteral("KMGT").indexOf(unit.at(0))) + 1;
        scale = std::pow(unit.contains(QLatin1Char('I')) ? 1024.0 : 1000.0, power);
    }
    const double value = number * scale;
    // The upper bound lies below the largest int64_t, about 9.22e18, so the cast below cannot
    // overflow. The lower one applies after scaling: "0.5" fails, "0.5KB" is 500.
    if (value < 1 || value > 9.0e18)
        return false;
    *bytes = int64_t(value);
    return true;
}

CRecorder::CRecorder() = default;

CRecorder::~CRecorder()
{
    finish();
}

// The writer is opened before a thread exists, so a failure leaves nothing to join, and finish()
// then returns at once because m_started is still false.
bool CRecorder::start(const Options& options, QString* error)
{
    m_options = options;
    ztRecordingWriter::Options writerOptions;
    writerOptions.maxBytes = options.maxBytes;
    writerOptions.fileBytes = options.fileBytes;
    if (!m_writer.open(options.folder, writerOptions, error))
        return false;
    m_on = QSet<QString>(options.cameras.cbegin(), options.cameras.cend());
    int threads = options.threads;
    // A quarter, rounded down and clamped: 2 cores give 1 thread, 12 give 3, 32 give 4.
    if (threads <= 0)
        threads = std::clamp(QThread::idealThreadCount() / 4, 1, 4);
    {
        // Set before the threads start: the writing thread ends when it sees no compressing thread
        // left and nothing ready, which would otherwise hold from its first look.
        ztMutexLocker lock(m_mutex);
        m_compressing = threads;
    }
    for (int i = 0; i < threads; ++i) {
        m_compressors.emplace_back([this] {
            // compression takes what the station's workers leave of the cores
            lowerThisThreadsPriority();
            compressLoop();
        });
    }
    m_writerThread = std::thread([this] { writeLoop(); });
    m_started = true;
    return true;
}

void CRecorder::setCameraOn(const QString& camera, bool on)
{
    // with every camera recorded, the set holds those switched off
    if (m_options.cameras.isEmpty())
        on = !on;
    if (on)
        m_on.insert(camera);
    else
        m_on.remove(camera);
}

bool CRecorder::cameraOn(const QString& camera) const
{
    // The set's meaning turns with the list: for an empty list, absence from m_on means on, so the
    // empty set start() leaves then records every camera.
    return m_options.cameras.isEmpty() ? !m_on.contains(camera) : m_on.contains(camera);
}

bool CRecorder::wants(const QString& camera) const
{
    return isRecording() && cameraOn(camera);
}

// Keeps the first number and a count, not a range. If 7 and 9 find the queue full and 8 was not
// held, the entries are (7, 2) and (8, 1), one for each reason.
void CRecorder::countGapLocked(const QString& camera, int64_t number, const QString& reason)
{
    std::pair<int64_t, int64_t>& gap = m_unqueuedGaps[{camera, reason}];
    if (gap.second == 0)
        gap.first = number;
    ++gap.second;
}

// Turns the counted gaps into jobs of their own. Callers run it before queueing the camera's
// image, so the gaps get lower sequence numbers and precede it in the recording.
void CRecorder::queueGapsLocked(const QString& camera)
{
    for (auto it = m_unqueuedGaps.begin(); it != m_unqueuedGaps.end();) {
        if (!camera.isEmpty() && it->first.first != camera) {
            ++it;
            continue;
        }
        auto job = std::make_unique<Job>();
        job->entry.kind = ztRecordingEntry::Gap;
        job->entry.camera = it->first.first;
        job->entry.reason = it->first.second;
        job->entry.first = it->second.first;
        job->entry.count = it->second.second;
        // A gap job keeps bytes at 0, so it takes nothing of the queue's bound.
        queueLocked(std::move(job));
        it = m_unqueuedGaps.erase(it);
    }
}

void CRecorder::queueLocked(std::unique_ptr<Job> job)
{
    // Numbering and appending happen under one lock, so m_pending is sorted by seq without holes.
    // The writing thread waits for exactly the next number; a number that never reached m_ready
    // would stall it.
    job->seq = m_nextSeq++;
    m_queuedBytes += job->bytes;
    m_pendingBytes += job->bytes;
    m_pending.push_back(std::move(job));
    m_work.notify_one();
}

void CRecorder::tapped(const CImageTap::Image& image)
{
    // An image left out by the verdict is neither a drop nor part of a gap.
    if (m_options.ngOnly && image.verdict != QLatin1String("NG"))
        return;
    // The uncompressed size is what counts, and it stays charged until the writing thread is done
    // with the job, even after compression has released the pixels. With a bound of 512 MiB and
    // 500 MiB queued, a 20 MiB image is dropped.
    const int64_t bytes = image.pixels.sizeInBytes();
    ztMutexLocker lock(m_mutex);
    // The writing thread can end the recording after the tap has asked wants(), so the flag is
    // looked at again under the lock.
    if (m_ended)
        return;
    // one image always goes in, however large, so that no size is refused outright
    if (m_queuedBytes > 0 && m_queuedBytes + bytes > m_options.queueBytes) {
        ++m_counts[image.camera].dropped;
        countGapLocked(image.camera, image.number, QStringLiteral("queue full"));
        return;
    }
    queueGapsLocked(image.camera);
    auto job = std::make_unique<Job>();
    job->entry.kind = ztRecordingEntry::Image;
    job->entry.camera = image.camera;
    job->entry.number = image.number;
    job->entry.format = image.format;
    job->entry.verdict = image.verdict;
    job->image = image.pixels;
    job->bytes = bytes;
    queueLocked(std::move(job));
}

// No verdict comes with the call, so ngOnly does not filter here. The gap waits in m_unqueuedGaps
// until the camera's next queued image or finish().
void CRecorder::missed(const QString& camera, int64_t number, const QString& reason)
{
    ztMutexLocker lock(m_mutex);
    if (m_ended)
        return;
    ++m_counts[camera].missed;
    countGapLocked(camera, number, reason);
}

void CRecorder::releasePixels(Job& job)
{
    // Gap jobs have no pixels, and compressed images come here a second time from writeLoop()
    // after compress() has let go of theirs.
    if (job.image.isNull())
        return;
    // The pool gives the pixels to a new image once the last copy is gone:
    // Qt's reference count orders that after these reads, which
    // ThreadSanitizer cannot see inside Qt.
    tsanRelease(const_cast<uchar*>(job.image.constBits()));
    job.image = QImage();
}

// Runs without the mutex: the job has left m_pending and is not yet in m_ready, so this thread
// alone holds it. codec and rows are the calling thread's own.
void CRecorder::compress(Job& job, ztRecordingCodec::Codec wanted, ztRecordingCodec& codec, QByteArray& rows)
{
    ztRecordingEntry& e = job.entry;
    const QImage& image = job.image;
    e.width = image.width();
    e.height = image.height();
    // The packed row length: a grey 8 bit image 1922 pixels wide has 1922 bytes here, while
    // QImage's own rows take 1924, which makes it padded below.
    e.bytesPerLine = image.width() * (image.depth() / 8);
    e.frame = image.text(QStringLiteral("frame")).toUtf8();
    const QJsonObject frame = QJsonDocument::fromJson(e.frame).object();
    // JSON numbers are read as doubles, exact for whole numbers up to 2^53, which microseconds
    // since 1970 stay well below. Without a readable "frame" text both times become 0.
    e.arrivalUtcUs = int64_t(frame.value(QStringLiteral("arrival_utc_us")).toDouble());
    e.arrivalMonotonicUs = int64_t(frame.value(QStringLiteral("arrival_monotonic_us")).toDouble());
    const char* data = reinterpret_cast<const char*>(image.constBits());
    const size_t size = size_t(e.rawSize());
    m_rawBytes.fetch_add(int64_t(size), std::memory_order_relaxed);
    const bool padded = image.bytesPerLine() != e.bytesPerLine;
    if (wanted == ztRecordingCodec::Raw && !padded) {
        // the image's own bytes go to the disk: no copy; the image stays
        // until the writing thread has them
        e.codec = QLatin1String(ztRecordingCodec::name(ztRecordingCodec::Raw));
        // fromRawData neither copies nor owns the bytes, so job.image must outlive stored; this
        // path therefore returns without releasePixels().
        job.stored = QByteArray::fromRawData(data, int(size));
        return;
    }
    if (padded) {
        // QImage pads rows to 4 bytes; a recording's rows follow each other
        rows.resize(int(size));
        for (int y = 0; y < e.height; ++y)
            std::memcpy(rows.data() + int64_t(y) * e.bytesPerLine, image.constScanLine(y), size_t(e.bytesPerLine));
        data = rows.constData();
    }
    // The entry names the codec that compress() returns, which need not be the wanted one.
    e.codec = QLatin1String(ztRecordingCodec::name(codec.compress(wanted, data, size, &job.stored)));
    // the pixels go back to the library's pool now, not when the disk has them
    releasePixels(job);
}

void CRecorder::compressLoop()
{
    ztRecordingCodec codec;
    QByteArray rows; // reused for images whose rows are padded
    ztMutexLocker lock(m_mutex);
    for (;;) {
        // Closing alone does not end the thread: it goes on until m_pending is empty, so
        // everything queued before finish() still gets through.
        m_work.wait(lock, [this]() ZT_REQUIRES(m_mutex) { return !m_pending.empty() || m_closing; });
        if (m_pending.empty())
            break;
        std::unique_ptr<Job> job = std::move(m_pending.front());
        m_pending.pop_front();
        m_pendingBytes -= job->bytes;
        const bool work = job->entry.kind == ztRecordingEntry::Image && !m_ended;
        // Compression pays only while the disk is the slower: when the
        // writing thread waits for an image, or half the queue waits for
        // the compression, the image goes raw.
        const bool behind = m_writerIdle || m_pendingBytes * 2 > m_options.queueBytes;
        // The job's own bytes are already off m_pendingBytes. With queueBytes at 512 MiB, more
        // than 256 MiB still waiting behind it sends this image raw.
        const ztRecordingCodec::Codec wanted = m_options.rawWhenBehind && behind ? ztRecordingCodec::Raw : m_options.codec;
        if (work && wanted != m_options.codec)
            ++m_counts[job->entry.camera].rawBehind;
        lock.unlock();
        if (work)
            compress(*job, wanted, codec, rows);
        lock.lock();
        const uint64_t seq = job->seq;
        // Gap jobs and jobs after an early end are handed on too, since the writing thread needs
        // every sequence number.
        m_ready.emplace(seq, std::move(job));
        m_written.notify_one();
    }
    // The wait returned with the lock held, so the count is changed under it. The notification
    // lets the writing thread check its end condition even if no job was added.
    --m_compressing;
    m_written.notify_one();
}

void CRecorder::writeLoop()
{
    // Starts at 0 like m_nextSeq and advances by one for each job taken, written or not.
    uint64_t next = 0;
    ztMutexLocker lock(m_mutex);
    for (;;) {
        // idle while it waits for the next image; held, it wants none
        m_writerIdle = !m_held;
        m_written.wait(lock, [&]() ZT_REQUIRES(m_mutex) {
            return !m_held && (m_ready.count(next) > 0 || (m_compressing == 0 && m_ready.empty()));
        });
        m_writerIdle = false;
        // If job 5 is ready while 4 is still being compressed, the wait above goes on. Finding
        // nothing here means all compressing threads are gone and m_ready is empty.
        auto it = m_ready.find(next);
        if (it == m_ready.end())
            break;
        std::unique_ptr<Job> job = std::move(it->second);
        m_ready.erase(it);
        const bool ended = m_ended;
        lock.unlock();
        ztRecordingWriter::Outcome outcome = ztRecordingWriter::Ended;
        if (!ended) {
            outcome = job->entry.kind == ztRecordingEntry::Image ? m_writer.appendImage(job->entry, job->stored)
                                                                 : m_writer.appendRecord(job->entry);
            m_bytesWritten.store(m_writer.bytes(), std::memory_order_relaxed);
        }
        // raw, the stored bytes were the image's own
        job->stored = QByteArray();
        // Comes after stored is cleared, because a raw job's stored bytes point into these pixels.
        releasePixels(*job);
        const QString reason = outcome == ztRecordingWriter::Ended && !ended ? m_writer.error() : QString();
        lock.lock();
        // Room in the queue is given back only here, also for jobs skipped after an early end.
        m_queuedBytes -= job->bytes;
        ++next;
        if (!ended && outcome == ztRecordingWriter::Written && job->entry.kind == ztRecordingEntry::Image)
            ++m_counts[job->entry.camera].recorded;
        if (!ended && outcome == ztRecordingWriter::Ended) {
            m_ended = true;
            m_endReason = reason;
            m_over.store(true, std::memory_order_release);
        }
    }
}

void CRecorder::setWritingHeld(bool held)
{
    ztMutexLocker lock(m_mutex);
    m_held = held;
    // The writing thread may be asleep with the flag still set; left so, the compressing threads
    // would take it for a fast disk and store images raw.
    if (held)
        m_writerIdle = false;
    m_written.notify_all();
}

void CRecorder::finish()
{
    if (!m_started || m_finished)
        return;
    {
        ztMutexLocker lock(m_mutex);
        // Gaps with no later image to carry them are queued now, before m_closing lets the
        // compressing threads leave.
        queueGapsLocked(QString());
        m_closing = true;
        // A held writing thread never meets its end condition, and the join below would wait
        // forever.
        m_held = false;
        m_work.notify_all();
        m_written.notify_all();
    }
    for (std::thread& t : m_compressors)
        t.join();
    m_compressors.clear();
    m_writerThread.join();
    // the writing thread is gone: the writer is this thread's now
    if (m_writer.isOpen())
        m_writer.close(QStringLiteral("stopped"));
    // Read again after close(), so the total includes whatever closing the recording added.
    m_bytesWritten.store(m_writer.bytes(), std::memory_order_relaxed);
    m_finished = true;
}

// Gives the reason to the first call after an early end and an empty string to later ones;
// summary() reads m_endReason itself and still shows it.
QString CRecorder::takeEnd()
{
    ztMutexLocker lock(m_mutex);
    if (!m_ended || m_endTold)
        return QString();
    m_endTold = true;
    return m_endReason;
}

QMap<QString, CRecorder::Counts> CRecorder::counts() const
{
    // A map of its own, not a shared copy: the writing thread goes on
    // changing m_counts in place once this copy is gone, which Qt's reference
    // count orders but ThreadSanitizer cannot see.
    QMap<QString, Counts> copy;
    ztMutexLocker lock(m_mutex);
    for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it)
        copy.insert(it.key(), it.value());
    return copy;
}

QString CRecorder::statusText() const
{
    int64_t recorded = 0;
    int64_t dropped = 0;
    for (const Counts& c : counts()) {
        recorded += c.recorded;
        dropped += c.dropped;
    }
    return QStringLiteral("rec %1 images, %2 dropped").arg(recorded).arg(dropped);
}

QStringList CRecorder::summary() const
{
    QStringList lines;
    QString ended;
    {
        ztMutexLocker lock(m_mutex);
        if (m_ended)
            ended = m_endReason;
    }
    // The ratio is raw to written bytes: 3000 MB of images in 1200 MB give 2.50:1. It is left out
    // while either is 0, which also avoids dividing by zero.
    const int64_t raw = rawBytes();
    const int64_t written = bytesWritten();
    lines << QStringLiteral("recording %1: %2 MB written%3%4")
                 .arg(QDir::toNativeSeparators(m_options.folder))
                 .arg(double(written) / 1e6, 0, 'f', 1)
                 .arg(raw > 0 && written > 0 ? QStringLiteral(" (images of %1 MB, %2:1)")
                                                   .arg(double(raw) / 1e6, 0, 'f', 1)
                                                   .arg(double(raw) / double(written), 0, 'f', 2)
                                             : QString())
                 .arg(ended.isEmpty() ? QString() : QStringLiteral("; it ended early: %1").arg(ended));
    // Taken after the lock above is released, since counts() locks m_mutex itself.
    const QMap<QString, Counts> all = counts();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        lines << QStringLiteral("recording, camera %1: %2 images recorded, %3 dropped (the disk behind), %4 without their image (not shown or not held), %5 stored raw (the compression behind)")
                     .arg(it.key())
                     .arg(it.value().recorded)
                     .arg(it.value().dropped)
                     .arg(it.value().missed)
                     .arg(it.value().rawBehind);
    }
    return lines;
}
