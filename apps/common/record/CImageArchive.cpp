/*
 * Writes chosen camera images to a folder as PNG files on a thread of its own, so that the caller
 * never waits for the disk. tapped() picks images and queues them within a byte budget; run()
 * takes them one by one, save() writes them and keepBelowLimit() then removes the oldest files.
 * start() lists the files already there before the thread begins, and from then on only that
 * thread touches the list. The queue and the plain counters are guarded by m_mutex, while the
 * saved, failed and removed counts are atomic. finish() writes out what is queued before it joins.
 */
#include "CImageArchive.h"

#include "CCameraTally.h"
#include "CRecorder.h"
#include "DisplayColour.h"
#include "HostOptions.h"
#include "ztTsan.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

namespace {

// PNG's fastest compression that still deflates: an archive of NG images
// is written at the station's rate and read rarely.
constexpr int PngQuality = 90;

} // namespace

void CImageArchive::addOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("archive"),
         QStringLiteral("Keep the raw image of every NG result as a lossless PNG in out/images beside the history.")},
        {QStringLiteral("archive-dir"), QStringLiteral("Keep them in DIR instead (implies --archive)."), QStringLiteral("DIR")},
        {QStringLiteral("archive-ok-every"), QStringLiteral("Keep every Nth OK image of each camera too."), QStringLiteral("N")},
        {QStringLiteral("archive-max"),
         QStringLiteral("Keep the archive below SIZE (default 2GB), the oldest images removed first."), QStringLiteral("SIZE")},
    });
}

// An empty folder means no archive, and --archive-dir wins when both options are given. The other
// values are checked even then, so a bad one is reported in any case.
bool CImageArchive::fromParser(const QCommandLineParser& parser, const QString& workdir, Options& out, QString* error)
{
    if (parser.isSet(QStringLiteral("archive-dir")))
        out.folder = HostOptions::absolute(parser.value(QStringLiteral("archive-dir")));
    else if (parser.isSet(QStringLiteral("archive")))
        out.folder = QDir(workdir).filePath(QStringLiteral("out/images"));
    if (parser.isSet(QStringLiteral("archive-ok-every"))) {
        bool ok = false;
        out.okEvery = parser.value(QStringLiteral("archive-ok-every")).toInt(&ok);
        if (!ok || out.okEvery < 1) {
            *error = QStringLiteral("--archive-ok-every wants a whole number of 1 or more, not \"%1\"")
                         .arg(parser.value(QStringLiteral("archive-ok-every")));
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("archive-max"))) {
        const QString text = parser.value(QStringLiteral("archive-max"));
        if (!CRecorder::parseBytes(text, &out.maxBytes)) {
            *error = QStringLiteral("--archive-max wants a size such as 2GB or 500MiB, not \"%1\"").arg(text);
            return false;
        }
    }
    return true;
}

// A std::thread destroyed while joinable ends the program, so the join has to happen here if
// nobody called finish().
CImageArchive::~CImageArchive()
{
    finish();
}

// The UTC time stands first and with fixed width, so sorting by name is sorting by age, which
// start() relies on. A utcMs of 0 gives the prefix 19700101-000000-000.
QString CImageArchive::fileName(const QString& camera, int64_t number, int64_t utcMs)
{
    // the snapshot's rule for what of a key may stand in a file name
    const QString safe = CCameraTally::snapshotFileName(camera, 0).chopped(QStringLiteral("-000000.png").size());
    return QStringLiteral("%1-%2-%3.png")
        .arg(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")), safe)
        .arg(number);
}

bool CImageArchive::start(const Options& options, Attach attach, QString* error)
{
    m_options = options;
    m_attach = std::move(attach);
    QDir folder(options.folder);
    if (!folder.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("image archive %1 cannot be made").arg(options.folder);
        return false;
    }
    // what earlier runs left counts against the limit, oldest first
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        // QDir::Name sorts the oldest to the front, where keepBelowLimit() takes files away.
        m_files.emplace_back(file.fileName(), file.size());
        m_folderBytes += file.size();
    }
    // Started last, because the worker reads m_options, m_attach and m_files without the lock.
    m_thread = std::thread([this] { run(); });
    return true;
}

bool CImageArchive::wants(const QString&) const
{
    return isOpen();
}

void CImageArchive::tapped(const CImageTap::Image& image)
{
    if (image.verdict != QLatin1String("NG")) {
        // The count is per camera and compared before it grows: with okEvery 3 the 1st, 4th and
        // 7th OK images are kept. A verdict that is neither NG nor OK is dropped without being
        // counted.
        if (image.verdict != QLatin1String("OK") || m_options.okEvery <= 0 || m_okSeen[image.camera]++ % m_options.okEvery != 0)
            return;
    }
    const int64_t bytes = image.pixels.sizeInBytes();
    ztMutexLocker lock(m_mutex);
    // An image larger than the whole budget still gets in when nothing is pending, or it could
    // never be saved. With a budget of 100 and 80 pending, one of 30 is skipped.
    if (m_queuedBytes > 0 && m_queuedBytes + bytes > m_options.queueBytes) {
        ++m_skipped;
        return;
    }
    Job job;
    job.camera = image.camera;
    job.number = image.number;
    job.format = image.format;
    job.pixels = image.pixels;
    m_queuedBytes += bytes;
    m_queue.push_back(std::move(job));
    m_wake.notify_one();
}

void CImageArchive::missed(const QString&, int64_t, const QString&)
{
    // which of the missed results were NG is not told: counted all the same,
    // the summary says what the count means
    ztMutexLocker lock(m_mutex);
    ++m_missed;
}

void CImageArchive::run()
{
    ztMutexLocker lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this]() ZT_REQUIRES(m_mutex) { return !m_queue.empty() || m_closing; });
        // The wait ends with an empty queue only when closing, so all queued images are written
        // before the thread leaves.
        if (m_queue.empty())
            break;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        const int64_t bytes = job.pixels.sizeInBytes();
        // Released during the write, so tapped() is not held up by the disk; save() also takes the
        // lock itself and would deadlock otherwise.
        lock.unlock();
        save(job);
        lock.lock();
        // Subtracted only after saving, since the pixels stay in memory until then and have to
        // count against the budget.
        m_queuedBytes -= bytes;
    }
}

void CImageArchive::save(Job& job)
{
    const QImage lossless = DisplayColour::toLossless(job.pixels, job.format);
    if (lossless.isNull()) {
        ztMutexLocker lock(m_mutex);
        ++m_unsupported;
    } else {
        const QDir folder(m_options.folder);
        const QString name = fileName(job.camera, job.number, QDateTime::currentMSecsSinceEpoch());
        const QString path = folder.filePath(name);
        // Written under another name and then renamed, so that a .png in the folder is always
        // complete.
        const QString part = path + QStringLiteral(".part");
        // The format is named because the .part ending does not tell it.
        QImageWriter writer(part, "png");
        writer.setQuality(PngQuality);
        if (writer.write(lossless) && QFile::rename(part, path)) {
            const int64_t size = QFileInfo(path).size();
            m_files.emplace_back(name, size);
            m_folderBytes += size;
            m_saved.fetch_add(1, std::memory_order_relaxed);
            // Before m_attach, and the newest file is never removed, so the path handed on still
            // exists after the clearing.
            keepBelowLimit();
            if (m_attach)
                m_attach(job.camera, job.number, path);
        } else {
            // fetch_add() returns the former value, so only the first failure finds 0 and leaves
            // its text.
            if (m_failed.fetch_add(1, std::memory_order_relaxed) == 0)
                m_firstFailure = QStringLiteral("%1: %2").arg(path, writer.error() == QImageWriter::UnknownError
                                                                        ? QStringLiteral("cannot be renamed into place")
                                                                        : writer.errorString());
            QFile::remove(part);
        }
    }
    // the pool hands the pixels to a new image once the last copy is gone:
    // Qt's reference count orders that after these reads, unseen by ThreadSanitizer
    tsanRelease(const_cast<uchar*>(job.pixels.constBits()));
    job.pixels = QImage();
}

// With a limit of 100 and files of 40, 40 and 30, the first goes and 70 remain. An entry leaves
// the list even if its file cannot be deleted, so the loop always ends; only real removals are
// counted.
void CImageArchive::keepBelowLimit()
{
    // the newest file stays, however large
    while (m_folderBytes > m_options.maxBytes && m_files.size() > 1) {
        const auto oldest = m_files.front();
        m_files.pop_front();
        m_folderBytes -= oldest.second;
        if (QFile::remove(QDir(m_options.folder).filePath(oldest.first)))
            m_removed.fetch_add(1, std::memory_order_relaxed);
    }
}

// May be called again or without start(): the thread is then not joinable and nothing happens.
void CImageArchive::finish()
{
    if (!m_thread.joinable())
        return;
    {
        ztMutexLocker lock(m_mutex);
        // Set under the lock, so the worker cannot check the flag, miss the change and then sleep
        // through the wake-up.
        m_closing = true;
        m_wake.notify_one();
    }
    m_thread.join();
}

// The atomic counts are read before the lock is taken, so while the worker runs the numbers may be
// from slightly different moments.
CImageArchive::Counts CImageArchive::counts() const
{
    Counts c;
    c.saved = m_saved.load(std::memory_order_relaxed);
    c.failed = m_failed.load(std::memory_order_relaxed);
    c.removed = m_removed.load(std::memory_order_relaxed);
    ztMutexLocker lock(m_mutex);
    c.skipped = m_skipped;
    c.missed = m_missed;
    c.unsupported = m_unsupported;
    return c;
}

QString CImageArchive::summaryText() const
{
    if (m_options.folder.isEmpty())
        return QString();
    const Counts c = counts();
    QString text = QStringLiteral("image archive %1: %2 images saved, %3 oldest removed for its limit of %4 MB, "
                                  "%5 skipped (the archive behind), %6 results without their image")
                       .arg(m_options.folder)
                       .arg(c.saved)
                       .arg(c.removed)
                       .arg(double(m_options.maxBytes) / 1e6, 0, 'f', 0)
                       .arg(c.skipped)
                       .arg(c.missed);
    if (c.unsupported > 0)
        text += QStringLiteral(", %1 of a format no PNG keeps whole (RGB48)").arg(c.unsupported);
    if (c.failed > 0)
        text += QStringLiteral("; %1 could not be written, the first: %2").arg(c.failed).arg(m_firstFailure);
    return text;
}
