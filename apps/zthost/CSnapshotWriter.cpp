#include "CSnapshotWriter.h"

#include <QColor>
#include <QDir>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>
#include <QVariantList>

#include <algorithm>

namespace {

QString fileStem(const QString& cameraKey)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    return QString(cameraKey).replace(unsafe, QStringLiteral("_"));
}

} // namespace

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

void CSnapshotWriter::offerDisplay(const QString& cameraKey, int64_t number, const QImage& image)
{
    if (!isOpen() || number % m_every != 0)
        return;
    QMap<int64_t, QImage>& waiting = m_waiting[cameraKey];
    waiting.insert(number, image);
    while (waiting.size() > MaxWaiting) {
        waiting.erase(waiting.begin());
        ++m_skipped;
    }
}

void CSnapshotWriter::offerResult(const QString& cameraKey, int64_t number, const QVariantMap& result)
{
    // Results come back out of image order with several workers, so older
    // images go on waiting for theirs.
    auto camera = m_waiting.find(cameraKey);
    if (camera == m_waiting.end() || !camera->contains(number))
        return;
    Job job{camera->take(number), result,
            QDir(m_folder).filePath(
                QStringLiteral("%1-%2.png").arg(fileStem(cameraKey)).arg(number, 6, 10, QLatin1Char('0')))};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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
        std::lock_guard<std::mutex> lock(m_mutex);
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
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this]() { return m_closing || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (drawDefects(job.display, job.result).save(job.path, "PNG"))
            ++m_saved;
    }
}

QImage CSnapshotWriter::drawDefects(const QImage& display, const QVariantMap& result)
{
    // colour to draw in; also the one format that QPainter paints on whatever came in
    QImage image = display.convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return image;
    // wide enough to be seen on the whole image scaled down to a screen
    const int pen = std::max(2, image.width() / 640);
    const int margin = std::max(4, image.width() / 160);
    QPainter painter(&image);
    for (const QVariant& entry : result.value(QStringLiteral("defects")).toList()) {
        const QVariantMap defect = entry.toMap();
        const bool dark = defect.value(QStringLiteral("kind")).toString() == QLatin1String("dark");
        painter.setPen(QPen(dark ? QColor(255, 0, 0) : QColor(0, 96, 255), pen));
        painter.drawRect(QRect(defect.value(QStringLiteral("x")).toInt(), defect.value(QStringLiteral("y")).toInt(),
                               defect.value(QStringLiteral("width")).toInt(),
                               defect.value(QStringLiteral("height")).toInt())
                             .adjusted(-margin, -margin, margin, margin));
    }
    return image;
}
