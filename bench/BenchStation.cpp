/*
 * Runs the core controller on configuration files written to a working directory of its own and
 * counts the results per camera. start() writes the files, moves the process into the directory,
 * sets the callbacks and starts the controller; stop() undoes this in reverse. The result callback
 * fills one ledger per camera key, which results() and ledger() read.
 */
#include "BenchStation.h"

#include "ICoreCtrl.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

BenchStation::~BenchStation()
{
    stop();
}

bool BenchStation::write(const QString& name, const QByteArray& content)
{
    QFile file(m_dir.filePath(name));
    // A short write, as on a full disk, counts as a failure too.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
        return true;
    std::fprintf(stderr, "bench: cannot write %s\n", qPrintable(file.fileName()));
    return false;
}

bool BenchStation::start(const std::vector<Camera>& cameras, const QByteArray& coreSetting,
                         const QByteArray& algorithmSettings, size_t samples)
{
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("config"))) {
        std::fprintf(stderr, "bench: cannot make the working directory\n");
        return false;
    }
    QByteArray devices;
    int id = 0;
    for (const Camera& camera : cameras) {
        // The closing brace is left off so that a camera file can still be appended; it follows
        // when the record joins the list. Ids count from 1 in the order of the cameras.
        QByteArray record = QStringLiteral(R"("%1": {"id": %2, "type": %3, "width": %4, "height": %5, "format": "%6")")
                                .arg(camera.key)
                                .arg(++id)
                                .arg(camera.type)
                                .arg(camera.width)
                                .arg(camera.height)
                                .arg(camera.format)
                                .toUtf8();
        if (!camera.cameraFile.isEmpty()) {
            const QString file = QStringLiteral("config/camera-%1.json").arg(camera.key);
            if (!write(file, camera.cameraFile))
                return false;
            record += R"(, "camera_file": ")" + file.toUtf8() + '"';
        }
        devices += (devices.isEmpty() ? "" : ", ") + record + '}';
        auto ledger = std::make_shared<BenchFrameLedger>();
        // The ledger keeps samples only up to this capacity, so nothing is reallocated during the
        // run; frames beyond it are still counted.
        ledger->samples.reserve(samples);
        m_ledgers.insert(camera.key, ledger);
    }
    // coreSetting is the inside of a JSON object, without its braces, while algorithmSettings is a
    // whole file; when that is empty no file is written.
    if (!write(QStringLiteral("config/camera.json"), "{\"devices\": {" + devices + "}}")
        || !write(QStringLiteral("config/corectrl.json"), "{\"core_setting\": {" + coreSetting + "}}")
        || (!algorithmSettings.isEmpty() && !write(QStringLiteral("config/algorithm.json"), algorithmSettings)))
        return false;

    // The current directory belongs to the whole process, so relative paths of the benchmark
    // resolve here until stop() restores the old one.
    m_previous = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    m_core = Lib_CoreCtrl_Init();
    m_core->ISetShowImageFunc([this](const QString&, QImage) { ++m_shown; });
    // The callback holds its own copy, which shares the ledgers, so its lookups do not touch the
    // member.
    const auto ledgers = m_ledgers;
    m_core->ISetAlgorithmResultFunc([ledgers](const QString& key, const QVariantMap& result) {
        // The clocks are read before the map is unpacked, so that work does not add to the
        // measured times.
        BenchFrameSample s;
        s.seenUtcNs = benchUtcNs();
        s.seenMonotonicNs = benchMonotonicNs();
        const auto ledger = ledgers.value(key);
        const QVariantMap frame = result.value(QStringLiteral("frame")).toMap();
        const QVariantMap device = frame.value(QStringLiteral("device")).toMap();
        // A result of an unknown camera or without device data is not counted, so results() can be
        // lower than the number of callbacks.
        if (!ledger || device.isEmpty())
            return;
        s.frameId = device.value(QStringLiteral("frame_id")).toULongLong();
        s.deviceNs = device.value(QStringLiteral("timestamp_ns")).toLongLong();
        s.arrivalUs = frame.value(QStringLiteral("arrival_monotonic_us")).toLongLong();
        s.completeUs = frame.value(QStringLiteral("complete_monotonic_us")).toLongLong();
        s.takenUs = frame.value(QStringLiteral("taken_monotonic_us")).toLongLong();
        s.publishedUs = frame.value(QStringLiteral("published_monotonic_us")).toLongLong();
        ledger->seen(s);
    });
    m_workers = m_core->IStart();
    // The controller stays set on this failure, so that stop(), at the latest from the destructor,
    // frees it and restores the directory.
    if (m_workers <= 0) {
        std::fprintf(stderr, "bench: the controller did not start\n");
        return false;
    }
    return true;
}

void BenchStation::stop()
{
    if (!m_core)
        return;
    // Stopped before it is freed, and while this object still exists, because the image callback
    // counts in a member.
    m_core->IStop();
    Lib_CoreCtrl_Free(m_core);
    m_core = nullptr;
    QDir::setCurrent(m_previous);
}

void BenchStation::runFor(int ms)
{
    // A nested event loop rather than a sleep, so that timers and queued calls of this thread go
    // on meanwhile.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

long long BenchStation::results() const
{
    long long n = 0;
    // The counters are atomic and may be read during a run; the sum is then not a snapshot of one
    // moment.
    for (const auto& ledger : m_ledgers)
        n += ledger->frames.load();
    return n;
}

const BenchFrameLedger* BenchStation::ledger(const QString& key) const
{
    // Null for an unknown key. The station keeps ownership, so the pointer must not outlive it.
    return m_ledgers.value(key).get();
}
