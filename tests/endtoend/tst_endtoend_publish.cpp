// A host's whole session with the well-behaved algorithm: configuration
// files, start, frames from two cameras through display and algorithm,
// queued camera commands, stop and release.
#include "EndToEndHost.h"

#include <QElapsedTimer>
#include <QSet>
#include <QtTest>

namespace {
const QString kWhole = QStringLiteral("camW");
const QString kBands = QStringLiteral("camB");
// The upper limit for algorithm objects too: a worker makes at most one.
const int kWorkers = 3;
}

// The tests share one running session and depend on their order, which Qt Test takes from the
// declarations. The first leaves 15 results in the recorder, the second adds 24 and counts on all
// 39, the third clears the recorder and the camera's event list before it queues commands, and the
// last stops and releases the controller. Moving or skipping one changes the counts the next
// expects.
class tst_EndToEndPublish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void framesReachTheHost();
    void oneAlgorithmObjectPerWorkerThread();
    void commandsInQueueOrderOnePerTick();
    void stopAndFree();

private:
    // Lives as long as the test object, so its destructor still frees the controller if
    // stopAndFree is not reached.
    HostSession m_session;
};

void tst_EndToEndPublish::initTestCase()
{
    QVERIFY(m_session.create(kWorkers));
    QCOMPARE(m_session.core->IStart(), kWorkers);
    // camB comes first although the settings file lists camW first.
    QCOMPARE(m_session.core->IGetCameraKeys(), (QStringList{kBands, kWhole}));
    QCOMPARE(m_session.cam->liveCameras(), 2);
    QCOMPARE(m_session.cam->counts(kWhole).startCapture, 1);
    QCOMPARE(m_session.cam->counts(kBands).startCapture, 1);
}

void tst_EndToEndPublish::framesReachTheHost()
{
    // camW: 10 whole images of 64 × 48; camB: 5 images of 80 × 64 in bands of
    // 16 lines. A stream cuts one endless pattern, so image k holds pattern
    // rows k × height onwards.
    TestCamStream whole;
    // With height 0 each pushed frame is an image, so 10 frames give 10. For camB, 20 bands of 16
    // lines are 320 lines, which fill 5 images of 64. The different seeds make an image credited
    // to the wrong camera show up in its checksum.
    whole.frame = patternFrame(64, 48, 5);
    whole.count = 10;
    whole.intervalMs = 1;
    TestCamStream bands;
    bands.frame = patternFrame(80, 16, 9);
    bands.count = 20;
    bands.intervalMs = 1;
    m_session.cam->setStream(kWhole, whole);
    m_session.cam->setStream(kBands, bands);

    // 10 whole images and 5 assembled ones. The wait also runs this thread's event loop, without
    // which no callback would reach the recorder.
    QTRY_COMPARE_WITH_TIMEOUT(m_session.host.results.size(), 15, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_session.cam->isStreaming(kWhole) && !m_session.cam->isStreaming(kBands), 20000);
    QCOMPARE(m_session.cam->counts(kWhole).framesPushed, 10);
    QCOMPARE(m_session.cam->counts(kBands).framesPushed, 20);

    struct Expect
    {
        QString key;
        int width;
        int height;
        int seed;
        int images;
        QString user;
    };
    const QList<Expect> expectations{{kWhole, 64, 48, 5, 10, QStringLiteral("user-7")},
                                     {kBands, 80, 64, 9, 5, QStringLiteral("user-8")}};
    for (const Expect& e : expectations) {
        QList<quint32> expected;
        // Image 2 of camB, for example, starts at pattern row 2 × 64 = 128.
        for (int k = 0; k < e.images; ++k)
            expected.append(patternChecksum(e.width, e.height, k * e.height, e.seed));

        // Shown in completion order, in the host's thread, and the newest
        // always; a host that falls behind the camera misses older ones.
        const auto lastShown = [&] {
            // Fetched anew at each call, because the wait below evaluates the lambda repeatedly
            // while displays are still arriving.
            const QList<HostRecorder::Shown> shown = m_session.host.shownOf(e.key);
            return shown.isEmpty() ? 0u : imageChecksum(shown.last().image);
        };
        // Having all the results does not mean that the last display has arrived, so it is awaited
        // before the list is copied.
        QTRY_COMPARE_WITH_TIMEOUT(lastShown(), expected.last(), 20000);
        const QList<HostRecorder::Shown> shown = m_session.host.shownOf(e.key);
        QVERIFY(shown.size() <= e.images);
        int next = 0;
        for (const HostRecorder::Shown& s : shown) {
            QCOMPARE(s.thread, QThread::currentThread());
            QCOMPARE(s.image.size(), QSize(e.width, e.height));
            // Searches forward only, from behind the last match. If images 0, 2 and 3 were shown,
            // next skips image 1 and ends at 4. For 0, 3, 2 it stands at 4 after image 3, finds no
            // match for image 2 and runs to the end, which fails the check below.
            while (next < e.images && expected.at(next) != imageChecksum(s.image))
                ++next;
            QVERIFY2(next < e.images, "a display shown out of order, or not of an image taken");
            ++next;
        }

        // several workers finish in any order
        const QList<HostRecorder::Result> results = m_session.host.resultsOf(e.key);
        QCOMPARE(results.size(), e.images);
        QList<quint32> seen;
        for (const HostRecorder::Result& r : results) {
            QCOMPARE(r.thread, QThread::currentThread());
            QCOMPARE(r.map.value(QStringLiteral("cameraKey")).toString(), e.key);
            QCOMPARE(r.map.value(QStringLiteral("format")).toInt(), int(PixelFormat::GRAY8));
            QCOMPARE(r.map.value(QStringLiteral("imageWidth")).toInt(), e.width);
            QCOMPARE(r.map.value(QStringLiteral("imageHeight")).toInt(), e.height);
            QCOMPARE(r.map.value(QStringLiteral("user")).toString(), e.user);
            QCOMPARE(r.map.value(QStringLiteral("dataChecksum")), r.map.value(QStringLiteral("checksum")));
            seen.append(r.map.value(QStringLiteral("checksum")).toUInt());
        }
        std::sort(seen.begin(), seen.end());
        // Sorted in place, so this has to stay behind the display check, which needs the order of
        // taking. Comparing the sorted lists finds a lost image as well as one processed twice.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(seen, expected);
    }

    // asked once per completed image, in the camera's own thread
    QCOMPARE(m_session.host.variantCalls.load(), 15);
    QCOMPARE(m_session.host.variantCallsInHostThread.load(), 0);
}

void tst_EndToEndPublish::oneAlgorithmObjectPerWorkerThread()
{
    // a burst keeps several workers busy at once
    for (int i = 0; i < 24; ++i)
        QCOMPARE(m_session.cam->pushFrame(kWhole, patternFrame(64, 48, 100 + i)), 0);
    // The recorder still holds the first test's 15 results. They are needed: a worker that served
    // only that stream has an object as well, and would be missing from the threads counted below.
    QTRY_COMPARE_WITH_TIMEOUT(m_session.host.results.size(), 15 + 24, 20000);

    QSet<qulonglong> threads;
    QSet<qulonglong> objects;
    for (const HostRecorder::Result& r : m_session.host.results) {
        threads.insert(r.map.value(QStringLiteral("thread")).toULongLong());
        objects.insert(r.map.value(QStringLiteral("object")).toULongLong());
    }
    const QVariantMap algorithm = algorithmControl();
    QVERIFY(threads.size() >= 1 && threads.size() <= kWorkers);
    // A worker makes its object only when it gets an image, so the number of calls follows the
    // threads seen in the results and not kWorkers. Two busy workers out of three pass with two
    // objects.
    QCOMPARE(algorithm.value(QStringLiteral("createCalls")).toInt(), threads.size());
    QCOMPARE(objects.size(), threads.size());
    QCOMPARE(algorithm.value(QStringLiteral("deleted")).toList().size(), 0);
}

void tst_EndToEndPublish::commandsInQueueOrderOnePerTick()
{
    m_session.host.clear();
    m_session.cam->reset();
    const QString ghost = QStringLiteral("ghost");
    QElapsedTimer timer;
    timer.start();
    // True means only that the command was queued. The unknown camera is accepted as well, and its
    // failure arrives later through the state callback.
    QVERIFY(m_session.core->IStopCameraAsync(kWhole));
    QVERIFY(m_session.core->ICloseCameraAsync(kWhole));
    QVERIFY(m_session.core->IOpenCameraAsync(kWhole));
    m_session.core->ITriggerCamerasAsync(QStringList{kWhole, kBands});
    QVERIFY(m_session.core->IStartCameraAsync(kWhole));
    QVERIFY(m_session.core->IOpenCameraAsync(ghost));
    // Six commands but five states, since the trigger reports none. The ghost's state is the last,
    // so by then the whole queue has been worked off.
    QTRY_COMPARE_WITH_TIMEOUT(m_session.host.states.size(), 5, 20000);
    // six commands, a tick of 50 ms each, the first at once
    QVERIFY2(timer.elapsed() >= 240, qPrintable(QString::number(timer.elapsed())));

    // The thread entries are only fillers; the loop compares with the current thread instead.
    const QList<HostRecorder::State> expected{{kWhole, CameraState::Paused, true, nullptr},
                                              {kWhole, CameraState::Closed, true, nullptr},
                                              {kWhole, CameraState::Opened, true, nullptr},
                                              {kWhole, CameraState::Running, true, nullptr},
                                              {ghost, CameraState::Opened, false, nullptr}};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(m_session.host.states.at(i).key, expected.at(i).key);
        QCOMPARE(m_session.host.states.at(i).state, expected.at(i).state);
        QCOMPARE(m_session.host.states.at(i).ok, expected.at(i).ok);
        QCOMPARE(m_session.host.states.at(i).thread, QThread::currentThread());
    }
    // The trigger named both cameras, but only camW's appears here. The ghost leaves no event at
    // all.
    QCOMPARE(m_session.cam->events(), (QStringList{QStringLiteral("stop camW"), QStringLiteral("close camW"),
                                           QStringLiteral("close camW"), QStringLiteral("open camW"),
                                           QStringLiteral("trigger camW"), QStringLiteral("start camW")}));
    CameraRecord record;
    // The controller's own record must agree with the last state it reported for camW.
    QVERIFY(m_session.core->IGetCameraConfig(kWhole, record));
    QCOMPARE(record.state, int(CameraState::Running));
}

void tst_EndToEndPublish::stopAndFree()
{
    // Taken before the stop, to show that neither stopping nor releasing makes another algorithm
    // object.
    const QVariantMap before = algorithmControl();
    m_session.core->IStop();
    QCOMPARE(m_session.cam->liveCameras(), 0);
    // Stopping removes the camera objects but keeps their configuration.
    QVERIFY(m_session.core->IGetCameraKeys().contains(kWhole));
    // the algorithm objects live until the controller goes
    QCOMPARE(algorithmControl().value(QStringLiteral("deleted")).toList().size(), 0);

    m_session.free();
    const QVariantMap after = algorithmControl();
    QCOMPARE(after.value(QStringLiteral("createCalls")), before.value(QStringLiteral("createCalls")));
    // Without this, two empty lists would pass the comparison below.
    QVERIFY(!after.value(QStringLiteral("created")).toList().isEmpty());
    // Objects may be deleted in any order, so the addresses are sorted; each one made must be
    // deleted exactly once.
    QCOMPARE(sortedAddresses(after.value(QStringLiteral("deleted")).toList()),
             sortedAddresses(after.value(QStringLiteral("created")).toList()));
}

QTEST_GUILESS_MAIN(tst_EndToEndPublish)
#include "tst_endtoend_publish.moc"
