// What the host programs share. They are built as a host is: against the
// three boundary headers and the shipped shared library, nothing else of the
// library. The test camera and the test algorithm are steered through their
// own controls, resolved from the plug-ins the library loaded.
#ifndef ENDTOENDHOST_H
#define ENDTOENDHOST_H

#include "ICoreCtrl.h"

#include "FrameBuilder.h"
#include "TempWorkDir.h"
#include "TestAlgorithmControl.h"
#include "TestCamControl.h"

#include <QImage>
#include <QLibrary>
#include <QList>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <atomic>

// Everything the library told the host, in arrival order. Every callback but
// ImageVariantFunc runs in the host's thread, which is the only one to touch
// the lists; each entry keeps the thread it ran in.
class HostRecorder
{
public:
    struct Shown
    {
        QString key;
        QImage image;
        QThread* thread;
    };
    struct Result
    {
        QString key;
        QVariantMap map;
        QThread* thread;
    };
    struct State
    {
        QString key;
        int state;
        bool ok;
        QThread* thread;
    };

    QList<Shown> shown;
    QList<Result> results;
    QList<State> states;
    std::atomic<int> variantCalls{0};
    std::atomic<int> variantCallsInHostThread{0};

    // Registers all four callbacks; the calling thread is the host's.
    bool registerWith(ICoreCtrl* core)
    {
        QThread* host = QThread::currentThread();
        return core->ISetImageVariantFunc([this, host](int cameraId) {
            ++variantCalls;
            if (QThread::currentThread() == host)
                ++variantCallsInHostThread;
            return QVariant(QStringLiteral("user-%1").arg(cameraId));
        }) && core->ISetShowImageFunc([this](const QString& key, QImage image) {
            shown.append(Shown{key, image, QThread::currentThread()});
        }) && core->ISetAlgorithmResultFunc([this](const QString& key, const QVariantMap& map) {
            results.append(Result{key, map, QThread::currentThread()});
        }) && core->ISetCameraStateFunc([this](const QString& key, int state, bool ok) {
            states.append(State{key, state, ok, QThread::currentThread()});
        });
    }

    void clear()
    {
        shown.clear();
        results.clear();
        states.clear();
    }

    QList<Shown> shownOf(const QString& key) const
    {
        QList<Shown> of;
        std::copy_if(shown.cbegin(), shown.cend(), std::back_inserter(of),
                     [&key](const Shown& s) { return s.key == key; });
        return of;
    }

    QList<Result> resultsOf(const QString& key) const
    {
        QList<Result> of;
        std::copy_if(results.cbegin(), results.cend(), std::back_inserter(of),
                     [&key](const Result& r) { return r.key == key; });
        return of;
    }
};

inline QByteArray coreSettings(int imageThreads);
inline QByteArray twoCameras();

// A host's session: a fresh working directory with its two settings files,
// a controller made through the export, the host's four callbacks.
class HostSession
{
public:
    TempWorkDir dir;
    HostRecorder host;
    TestCamControl* cam = nullptr;
    ICoreCtrl* core = nullptr;

    HostSession() = default;
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;
    ~HostSession() { free(); }

    // False, with the reason in the log, at the first step that fails.
    bool create(int imageThreads)
    {
        if (!dir.isValid() || !dir.writeFile(QStringLiteral("config/corectrl.json"), coreSettings(imageThreads))
            || !dir.writeFile(QStringLiteral("config/camera.json"), twoCameras())) {
            qWarning("cannot write the settings files");
            return false;
        }
        cam = testCamControl();
        if (!cam) {
            qWarning("vxCam_250 is not on the library path");
            return false;
        }
        core = Lib_CoreCtrl_Init();
        return core && host.registerWith(core);
    }

    void free()
    {
        Lib_CoreCtrl_Free(core);
        core = nullptr;
    }
};

inline QByteArray coreSettings(int imageThreads)
{
    return QByteArray(R"({"core_setting": {"image_threads": )") + QByteArray::number(imageThreads) + "}}";
}

// Two test cameras: "camW" takes whole images (height 0), "camB" assembles
// images of 64 lines from whatever bands it is pushed.
inline QByteArray twoCameras()
{
    return R"({"devices": {
        "camW": {"id": 7, "type": 250, "showname": "Whole", "height": 0, "format": "GRAY8"},
        "camB": {"id": 8, "type": 252, "showname": "Bands", "height": 64, "format": "GRAY8"}
    }})";
}

// The test camera's 8-bit pattern image of rows firstRow .. firstRow + rows - 1,
// checksummed as the test algorithm does.
inline quint32 patternChecksum(int width, int rows, int firstRow, int seed)
{
    QByteArray pixels(width * rows, Qt::Uninitialized);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x)
            pixels[y * width + x] = char(FrameBuilder::patternByte(firstRow + y, x, seed));
    }
    return testPixelChecksum(reinterpret_cast<const uchar*>(pixels.constData()), rows, width, width);
}

inline quint32 imageChecksum(const QImage& image)
{
    return testPixelChecksum(image.constBits(), image.height(), (image.depth() + 7) / 8 * image.width(),
                             image.bytesPerLine());
}

inline TestCamFrame patternFrame(int width, int lines, int seed, int firstRow = 0)
{
    TestCamFrame frame;
    frame.width = width;
    frame.lines = lines;
    frame.seed = seed;
    frame.firstRow = firstRow;
    return frame;
}

#endif // ENDTOENDHOST_H
