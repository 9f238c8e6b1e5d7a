#include "CSnapshotWriter.h"

#include "CCameraTally.h"
#include "DefectPainter.h"
#include "DisplayColour.h"
#include "HostPlatform.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QSaveFile>

CSnapshotWriter::~CSnapshotWriter()
{
    finish();
}

bool CSnapshotWriter::open(const QString& folder, int every, QString* error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    m_folder = folder;
    m_every = every;
    m_thread = std::thread(&CSnapshotWriter::run, this);
    return true;
}

void CSnapshotWriter::setPixelFormat(const QString& cameraKey, int pixelFormat)
{
    m_pixelFormats.insert(cameraKey, pixelFormat);
}

void CSnapshotWriter::offerDisplay(const QString& cameraKey, const QImage& image)
{
    if (!isOpen())
        return;
    // which image it is shows only when its result comes; one that made room
    // is counted when its result finds it gone
    m_waiting[cameraKey].offer(image);
}

void CSnapshotWriter::offerResult(const QString& cameraKey, int64_t number, const QVariantMap& result)
{
    // Results come back out of image order with several workers, so older
    // images go on waiting for theirs.
    if (!isOpen())
        return;
    // A display that never came: the library shows the newest images of a
    // host that falls behind, or the pairing made room for newer ones.
    auto camera = m_waiting.find(cameraKey);
    QImage image;
    const bool found = camera != m_waiting.end() && camera->take(result, &image);
    if (number % m_every != 0)
        return;
    if (!found) {
        ++m_skipped;
        return;
    }
    Job job{image, m_pixelFormats.value(cameraKey, -1), result,
            QDir(m_folder).filePath(CCameraTally::snapshotFileName(cameraKey, number))};
    {
        ztMutexLocker lock(m_mutex);
        if (m_jobs.size() >= MaxQueuedJobs) {
            ++m_skipped;
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void CSnapshotWriter::finish()
{
    {
        ztMutexLocker lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    m_waiting.clear();
}

void CSnapshotWriter::run()
{
    for (;;) {
        Job job;
        {
            ztMutexLocker lock(m_mutex);
            m_wake.wait(lock, [this]() ZT_REQUIRES(m_mutex) { return m_closing || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // BGR24 and RGB24 share a container, and so do BGR32 and RGB32, and
        // GRAY16 lies in one of 15-bit colour: only the camera's format
        // tells the colours
        QImage colour = DisplayColour::toRgb32(job.display, job.pixelFormat);
        if (colour.isNull())
            colour = job.display;
        // encoded in memory first, so that what the disk refuses is told with
        // the system's reason; written under a temporary name and renamed
        // when whole, so that a full disk leaves no partial PNG behind
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "PNG");
        QSaveFile file(job.path);
        qint64 written = 0;
        QString why;
        if (!writer.write(DefectPainter::drawDefects(colour, job.result)))
            why = writer.errorString();
        else if (!file.open(QIODevice::WriteOnly))
            why = file.errorString();
        // one not committed is removed with its temporary name
        else if (writeAll(file, png, &written, &why) && !file.commit())
            why = file.errorString();
        if (why.isEmpty()) {
            ++m_saved;
        } else if (m_failed++ == 0) {
            // the host's thread reads it only after joining this thread
            m_firstFailure = QStringLiteral("%1: %2").arg(job.path, why);
        }
    }
}
