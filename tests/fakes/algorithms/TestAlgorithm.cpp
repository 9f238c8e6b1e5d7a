/*
 * Runs algorithm objects that report what they were given, and lets a test steer them from
 * outside. One state behind a single mutex serves the whole process: it holds the switches a test
 * sets and the counts that worker threads add to through small locking helpers.
 * TestAlgorithm_Control changes the switches and returns a snapshot of the counts. What an object
 * saw of an image goes back separately, as a map handed to the image's IPushResult.
 */
#include "TestAlgorithm.h"
#include "TestAlgorithmControl.h"

#include <QFile>
#include <QThread>
#include <QVariantList>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace TestAlgorithm {

qulonglong address(const void* p)
{
    return qulonglong(reinterpret_cast<quintptr>(p));
}

namespace {

struct State
{
    // the mutex protects the fields below; workers create objects concurrently
    std::mutex mutex;
    // Counts attempts, not objects: after three creations that throw and one that succeeds this is
    // 4, while created holds one address.
    int createCalls = 0;
    QVariantList created;
    QVariantList deleted;
    // Appended under the same lock as deleted, so entry i of both lists describes the same
    // deletion.
    QVariantList deletedIn; // the thread of each deletion
    QString throwMode = QStringLiteral("never");
    // A creator that consults this fails until a request sends createThrows as false.
    bool createThrows = true;
    bool createNull = true;
    int hangMs = 0;
    int processCalls = 0;
    int inProgress = 0;
    quint64 releases = 0; // bumped by every "release"; hangs that began before it end
    std::condition_variable released;
};

State& state()
{
    static State s;
    return s;
}

// An image without a colour table yields an empty one and so gives false. Entry i must be opaque
// grey i, so entry 5 has red, green and blue 5 and alpha 255.
bool isGreyTable(const QVector<QRgb>& table)
{
    if (table.size() != 256)
        return false;
    for (int i = 0; i < 256; ++i) {
        if (table[i] != qRgba(i, i, i, 255))
            return false;
    }
    return true;
}

} // namespace

void countCreateCall()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    ++state().createCalls;
}

// The heap may reuse freed memory, so the same address can appear in the list more than once.
IAlgorithm* created(IAlgorithm* algorithm)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().created.append(address(algorithm));
    return algorithm;
}

void deleteCounted(IAlgorithm* algorithm)
{
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().deleted.append(address(algorithm));
        state().deletedIn.append(address(QThread::currentThreadId()));
    }
    // Runs after the lock is gone, so the destructor never holds up other threads or meets a mutex
    // its own thread already holds.
    delete algorithm;
}

QString throwMode()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().throwMode;
}

bool createThrows()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().createThrows;
}

bool createNull()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().createNull;
}

// Waiting gives up the mutex, so other workers and TestAlgorithm_Control carry on meanwhile. With
// hangMs at 0 it returns without a pause.
void hang()
{
    std::unique_lock<std::mutex> lock(state().mutex);
    ++state().processCalls;
    ++state().inProgress;
    // Read under the lock that the wait then gives up, so no release can slip in between
    // unnoticed. If it is 2 here, the hang ends once the counter reads 3, or at the timeout.
    const quint64 releases = state().releases;
    state().released.wait_for(lock, std::chrono::milliseconds(state().hangMs),
                              [releases] { return state().releases != releases; });
    --state().inProgress;
}

int HangingAlgorithm::IProcessImage(IImageObject* image)
{
    hang();
    return PublishingAlgorithm::IProcessImage(image);
}

int PublishingAlgorithm::IProcessImage(IImageObject* image)
{
    QVariantMap seen;
    seen.insert(QStringLiteral("cameraKey"), image->IGetCameraKey());
    seen.insert(QStringLiteral("format"), image->IGetFormat());

    int rowBytes = 0;
    {
        // Released before IGetImageData: a live copy would make it copy the pixels.
        const QImage shown = image->IGetImage();
        // Bytes of real pixels in a row, without the padding that bytesPerLine may include: 8 bits
        // and width 32 give 32. Both checksums use it, so differing padding cannot make equal
        // pixels look different.
        rowBytes = (shown.depth() + 7) / 8 * shown.width();
        seen.insert(QStringLiteral("imageWidth"), shown.width());
        seen.insert(QStringLiteral("imageHeight"), shown.height());
        seen.insert(QStringLiteral("imageFormat"), int(shown.format()));
        seen.insert(QStringLiteral("greyTable"), isGreyTable(shown.colorTable()));
        seen.insert(QStringLiteral("checksum"),
                    testPixelChecksum(shown.constBits(), shown.height(), rowBytes, shown.bytesPerLine()));
    }

    int width = -1;
    int height = -1;
    int bitsPerPixel = -1;
    int bytesPerLine = -1;
    const uchar* data = image->IGetImageData(width, height, bitsPerPixel, bytesPerLine);
    seen.insert(QStringLiteral("hasData"), data != nullptr);
    seen.insert(QStringLiteral("width"), width);
    seen.insert(QStringLiteral("height"), height);
    seen.insert(QStringLiteral("bitsPerPixel"), bitsPerPixel);
    seen.insert(QStringLiteral("bytesPerLine"), bytesPerLine);
    seen.insert(QStringLiteral("dataChecksum"), testPixelChecksum(data, height, rowBytes, bytesPerLine));

    seen.insert(QStringLiteral("user"), *image->IGetVariant());
    seen.insert(QStringLiteral("timestamp"), image->IGetTimestamp());
    seen.insert(QStringLiteral("thread"), address(QThread::currentThreadId()));
    seen.insert(QStringLiteral("object"), address(this));
    seen.insert(QStringLiteral("frame"), m_frames++);
    image->IPushResult(seen);
    return TestAlgorithmProcessed;
}

EchoAlgorithm::EchoAlgorithm(const QString& settingsFile, const QString& recipe, const QString& recipeHash)
    : m_settingsFile(settingsFile)
    , m_settings([&settingsFile] {
        // Read once, at construction, so later edits to the file don't show in the results. An
        // empty path or a file that can't be opened gives an empty string.
        QFile file(settingsFile);
        return !settingsFile.isEmpty() && file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                                         : QString();
    }())
    , m_recipe(recipe)
    , m_recipeHash(recipeHash)
{
}

int EchoAlgorithm::IProcessImage(IImageObject* image)
{
    image->IPushResult(QVariantMap{
        {QStringLiteral("cameraKey"), image->IGetCameraKey()},
        {QStringLiteral("object"), address(this)},
        {QStringLiteral("thread"), address(QThread::currentThreadId())},
        {QStringLiteral("settingsFile"), m_settingsFile},
        {QStringLiteral("settings"), m_settings},
        {QStringLiteral("madeRecipe"), m_recipe},
        {QStringLiteral("madeRecipeHash"), m_recipeHash},
    });
    return TestAlgorithmProcessed;
}

} // namespace TestAlgorithm

// Keys absent from the request leave their switches alone, so an empty request only queries. The
// mutex is not recursive: the fields are used directly here, as calling a locking helper would
// deadlock.
ZT_PLUGIN_EXPORT QVariantMap TestAlgorithm_Control(const QVariantMap& request)
{
    using TestAlgorithm::state;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (request.contains(QStringLiteral("throwMode")))
        state().throwMode = request.value(QStringLiteral("throwMode")).toString();
    if (request.contains(QStringLiteral("createThrows")))
        state().createThrows = request.value(QStringLiteral("createThrows")).toBool();
    if (request.contains(QStringLiteral("createNull")))
        state().createNull = request.value(QStringLiteral("createNull")).toBool();
    if (request.contains(QStringLiteral("hangMs")))
        state().hangMs = request.value(QStringLiteral("hangMs")).toInt();
    if (request.value(QStringLiteral("release")).toBool()) {
        ++state().releases;
        // Woken threads still need the mutex held here, so the returned inProgress counts them
        // yet: releasing two hangs reports 2, and a later query shows 0.
        state().released.notify_all();
    }
    return QVariantMap{
        {QStringLiteral("createCalls"), state().createCalls},
        {QStringLiteral("created"), state().created},
        {QStringLiteral("deleted"), state().deleted},
        {QStringLiteral("deletedIn"), state().deletedIn},
        {QStringLiteral("processCalls"), state().processCalls},
        {QStringLiteral("inProgress"), state().inProgress},
    };
}
