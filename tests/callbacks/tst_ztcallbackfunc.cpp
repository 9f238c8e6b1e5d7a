#include "core/ztCallBackFunc.h"

#include "core/QFunctionTransfer.h"

#include "MessageCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {
// The tag of the callback that ran last; every test callback sets its own.
int g_calledTag = 0;

// One kind of callback: how to register and read it, how to make a tagged
// one and how to call it.
struct ImageVariantKind
{
    using Func = ImageVariantFunc;
    static bool set(Func f) { return ztCallBackFunc::instance()->setImageVariantFunc(std::move(f)); }
    static Func get() { return ztCallBackFunc::instance()->imageVariantFunc(); }
    static Func make(int tag)
    {
        return [tag](int) {
            g_calledTag = tag;
            return QVariant(tag);
        };
    }
    static void call(const Func& f) { f(0); }
};

struct AlgorithmResultKind
{
    using Func = AlgorithmResultFunc;
    static bool set(Func f) { return ztCallBackFunc::instance()->setAlgorithmResultFunc(std::move(f)); }
    static Func get() { return ztCallBackFunc::instance()->algorithmResultFunc(); }
    static Func make(int tag)
    {
        return [tag](const QString&, const QVariantMap&) { g_calledTag = tag; };
    }
    static void call(const Func& f) { f(QString(), QVariantMap()); }
};

struct ShowImageKind
{
    using Func = ShowImageFunc;
    static bool set(Func f) { return ztCallBackFunc::instance()->setShowImageFunc(std::move(f)); }
    static Func get() { return ztCallBackFunc::instance()->showImageFunc(); }
    static Func make(int tag)
    {
        return [tag](const QString&, QImage) { g_calledTag = tag; };
    }
    static void call(const Func& f) { f(QString(), QImage()); }
};

struct CameraStateKind
{
    using Func = CameraStateFunc;
    static bool set(Func f) { return ztCallBackFunc::instance()->setCameraStateFunc(std::move(f)); }
    static Func get() { return ztCallBackFunc::instance()->cameraStateFunc(); }
    static Func make(int tag)
    {
        return [tag](const QString&, int, bool) { g_calledTag = tag; };
    }
    static void call(const Func& f) { f(QString(), 0, false); }
};

// The tag of the registered callback of that kind; 0 when none is.
template <typename Kind>
int registeredTag()
{
    const typename Kind::Func f = Kind::get();
    if (!f)
        return 0;
    g_calledTag = -1;
    Kind::call(f);
    return g_calledTag;
}

template <typename Kind>
struct EmptyRefused
{
    static void run()
    {
        QVERIFY(Kind::set(Kind::make(1)));
        QCOMPARE(registeredTag<Kind>(), 1);
        QVERIFY(!Kind::set(typename Kind::Func()));
        QCOMPARE(registeredTag<Kind>(), 1);
    }
};

template <typename Kind>
struct Replacement
{
    static void run()
    {
        QVERIFY(Kind::set(Kind::make(2)));
        const typename Kind::Func copy = Kind::get();
        QVERIFY(Kind::set(Kind::make(3)));
        QCOMPARE(registeredTag<Kind>(), 3);
        // what a caller got before the replacement stays the callback it was
        g_calledTag = -1;
        Kind::call(copy);
        QCOMPARE(g_calledTag, 2);
    }
};

enum KindId { ImageVariant, AlgorithmResult, ShowImage, CameraState };

void addKindRows()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("ImageVariantFunc") << int(ImageVariant);
    QTest::newRow("AlgorithmResultFunc") << int(AlgorithmResult);
    QTest::newRow("ShowImageFunc") << int(ShowImage);
    QTest::newRow("CameraStateFunc") << int(CameraState);
}

template <template <typename> class Check>
void forKind(int kind)
{
    switch (kind) {
    case ImageVariant:
        Check<ImageVariantKind>::run();
        break;
    case AlgorithmResult:
        Check<AlgorithmResultKind>::run();
        break;
    case ShowImage:
        Check<ShowImageKind>::run();
        break;
    case CameraState:
        Check<CameraStateKind>::run();
        break;
    }
}

// Reads the registry from another thread while it is being destroyed: a
// replaced callback whose captures do this must not find the registry locked.
struct ReadsRegistryWhenDestroyed
{
    ReadsRegistryWhenDestroyed(std::thread* reader, std::atomic<bool>* readDone, std::atomic<bool>* readWhileDestroying)
        : reader(reader)
        , readDone(readDone)
        , readWhileDestroying(readWhileDestroying)
    {
    }
    ReadsRegistryWhenDestroyed(const ReadsRegistryWhenDestroyed&) = delete;
    ReadsRegistryWhenDestroyed& operator=(const ReadsRegistryWhenDestroyed&) = delete;

    std::thread* reader;
    std::atomic<bool>* readDone;
    std::atomic<bool>* readWhileDestroying;

    ~ReadsRegistryWhenDestroyed()
    {
        *reader = std::thread([this] {
            ztCallBackFunc::instance()->cameraStateFunc();
            *readDone = true;
        });
        QElapsedTimer timer;
        timer.start();
        while (!*readDone && timer.elapsed() < 2000)
            QThread::msleep(1);
        *readWhileDestroying = readDone->load();
    }
};

// A display image that carries its number in its one pixel.
QImage numberedImage(int n)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, uint(n));
    return image;
}

int imageNumber(const QImage& image)
{
    return int(image.pixel(0, 0) & 0xffffff);
}

// What the host's thread received. The callbacks stay registered after a
// test, so they write here rather than into a test's locals.
struct HostSide
{
    QMap<QString, QList<int>> shown;
    QList<int> results;
    QList<int> states;
    int slowShowMs = 0;
    // set by the show callback: the most display images ever waiting at once,
    // as seen from the counts below
    std::atomic<int> posted{0};
    uint64_t notShownBefore = 0;
    int mostWaiting = 0;
};
HostSide g_host;

void registerHostSide(int slowShowMs)
{
    g_host.shown.clear();
    g_host.results.clear();
    g_host.states.clear();
    g_host.slowShowMs = slowShowMs;
    g_host.posted = 0;
    g_host.notShownBefore = ztCallBackFunc::instance()->displaysNotShown();
    g_host.mostWaiting = 0;
    ztCallBackFunc::instance()->setShowImageFunc([](const QString& key, QImage image) {
        // read in this order: a post counted in posted has counted its
        // replacement already, so this never overstates what waits
        const int posted = g_host.posted;
        const int notShown =
            int(ztCallBackFunc::instance()->displaysNotShown() - g_host.notShownBefore);
        int shownSoFar = 0;
        for (const QList<int>& list : qAsConst(g_host.shown))
            shownSoFar += list.size();
        g_host.mostWaiting = qMax(g_host.mostWaiting, posted - notShown - shownSoFar - 1);
        g_host.shown[key].append(imageNumber(image));
        if (g_host.slowShowMs > 0)
            QThread::msleep(ulong(g_host.slowShowMs));
    });
    ztCallBackFunc::instance()->setAlgorithmResultFunc(
        [](const QString&, const QVariantMap& result) { g_host.results.append(result.value("n").toInt()); });
    ztCallBackFunc::instance()->setCameraStateFunc(
        [](const QString&, int state, bool) { g_host.states.append(state); });
}

QList<int> numbers(int first, int count)
{
    QList<int> list;
    for (int i = 0; i < count; ++i)
        list.append(first + i);
    return list;
}

// The sum of the counts of the "Display behind" lines for key.
uint64_t reportedNotShown(const MessageCapture& capture, const QString& key, int* lines)
{
    const QRegularExpression line(QStringLiteral("^Display behind, camera %1: (\\d+) images not shown$")
                                      .arg(QRegularExpression::escape(key)));
    uint64_t sum = 0;
    *lines = 0;
    for (const MessageCapture::Message& message : capture.messages()) {
        const QRegularExpressionMatch match = line.match(message.text);
        if (message.type == QtWarningMsg && match.hasMatch()) {
            ++*lines;
            sum += match.captured(1).toULongLong();
        }
    }
    return sum;
}
}

// Counts the calls posted to the delivery object: queued function objects
// (meta-calls) and plain functions (an event type of its own).
class QueuedCallCounter : public QObject
{
public:
    int calls = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MetaCall || e->type() >= QEvent::User)
            ++calls;
        return false;
    }
};


class tst_ztCallBackFunc : public QObject
{
    Q_OBJECT
private slots:
    // first: it sees the registry as created
    void emptyOnCreation();
    void emptyFunctionRefused_data();
    void emptyFunctionRefused();
    void replacement_data();
    void replacement();
    void replacedCallbackDestroyedOutsideLock();
    void readWhileRegistering();
    void displaysWaitingPerCamera();
    void slowHostSeesNewestDisplays();
    void deliveriesShareOneEvent();
    void lastDisplayBurstReported();
    void hostBehindSaid();
};

void tst_ztCallBackFunc::emptyOnCreation()
{
    QCOMPARE(registeredTag<ImageVariantKind>(), 0);
    QCOMPARE(registeredTag<AlgorithmResultKind>(), 0);
    QCOMPARE(registeredTag<ShowImageKind>(), 0);
    QCOMPARE(registeredTag<CameraStateKind>(), 0);
    QCOMPARE(ztCallBackFunc::instance(), ztCallBackFunc::instance());
}

void tst_ztCallBackFunc::emptyFunctionRefused_data()
{
    addKindRows();
}

void tst_ztCallBackFunc::emptyFunctionRefused()
{
    QFETCH(int, kind);
    forKind<EmptyRefused>(kind);
}

void tst_ztCallBackFunc::replacement_data()
{
    addKindRows();
}

void tst_ztCallBackFunc::replacement()
{
    QFETCH(int, kind);
    forKind<Replacement>(kind);
}

void tst_ztCallBackFunc::replacedCallbackDestroyedOutsideLock()
{
    std::thread reader;
    std::atomic<bool> readDone{false};
    std::atomic<bool> readWhileDestroying{false};
    auto guard = std::make_shared<ReadsRegistryWhenDestroyed>(&reader, &readDone, &readWhileDestroying);
    QVERIFY(ztCallBackFunc::instance()->setCameraStateFunc([guard](const QString&, int, bool) {}));
    guard.reset();

    QVERIFY(ztCallBackFunc::instance()->setCameraStateFunc(CameraStateKind::make(4)));
    reader.join();
    QVERIFY(readWhileDestroying);
    QCOMPARE(registeredTag<CameraStateKind>(), 4);
}

void tst_ztCallBackFunc::readWhileRegistering()
{
    const int registrations = 2000;
    QVERIFY(ztCallBackFunc::instance()->setImageVariantFunc([](int) { return QVariant(0); }));

    // a camera thread asks for the callback and calls it, over and over
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<bool> ordered{true};
    std::thread camera([&] {
        int last = 0;
        while (!done) {
            const ImageVariantFunc f = ztCallBackFunc::instance()->imageVariantFunc();
            const int value = f(7).toInt();
            // registrations come one after another, so never an older one again
            if (value < last)
                ordered = false;
            last = value;
            ++reads;
        }
    });
    bool readsBegan = QTest::qWaitFor([&] { return reads > 0; }, 5000);
    int accepted = 0;
    for (int i = 1; i <= registrations; ++i)
        accepted += ztCallBackFunc::instance()->setImageVariantFunc([i](int) { return QVariant(i); });
    const int readsBeforeLast = reads.load();
    const bool readsAfterLast = QTest::qWaitFor([&] { return reads > readsBeforeLast; }, 5000);
    done = true;
    camera.join();

    QVERIFY(readsBegan);
    QVERIFY(readsAfterLast);
    QCOMPARE(accepted, registrations);
    QVERIFY(ordered);
    QCOMPARE(ztCallBackFunc::instance()->imageVariantFunc()(7).toInt(), registrations);
}

// A host's thread that does not get to its event loop while images complete:
// per camera only the newest displays wait, every result and state arrives.
void tst_ztCallBackFunc::displaysWaitingPerCamera()
{
    registerHostSide(0);
    MessageCapture capture;
    ztCallBackFunc* registry = ztCallBackFunc::instance();
    for (int i = 0; i < 50; ++i) {
        registry->postShowImage(QByteArrayLiteral("a"), numberedImage(i));
        QVariantMap result;
        result.insert(QStringLiteral("n"), i);
        registry->postResult(QStringLiteral("a"), result);
        registry->postCameraState(QStringLiteral("a"), i, true);
    }
    for (int i = 0; i < 3; ++i)
        registry->postShowImage(QByteArrayLiteral("b"), numberedImage(100 + i));

    QTRY_COMPARE(g_host.results.size(), 50);
    QTRY_COMPARE(g_host.states.size(), 50);
    QTRY_COMPARE(g_host.shown.value(QStringLiteral("b")).size(), 2);
    QCOMPARE(g_host.results, numbers(0, 50));
    QCOMPARE(g_host.states, numbers(0, 50));
    QCOMPARE(g_host.shown.value(QStringLiteral("a")), numbers(48, 2));
    QCOMPARE(g_host.shown.value(QStringLiteral("b")), numbers(101, 2));
    QCOMPARE(registry->displaysNotShown() - g_host.notShownBefore, uint64_t(48 + 1));

    // the first replacement of each camera is reported at once, the rest
    // wait for the next second
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Display behind, camera a: 1 images not shown")), 1);
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Display behind, camera b: 1 images not shown")), 1);
    QCOMPARE(capture.messages().size(), 2);

    // caught up: the next display is shown, nothing replaced
    registry->postShowImage(QByteArrayLiteral("a"), numberedImage(50));
    QTRY_COMPARE(g_host.shown.value(QStringLiteral("a")), numbers(48, 3));
    QCOMPARE(registry->displaysNotShown() - g_host.notShownBefore, uint64_t(48 + 1));
}

// A camera thread completes images every millisecond or so; the host's
// display handler takes 10 ms.
void tst_ztCallBackFunc::slowHostSeesNewestDisplays()
{
    registerHostSide(10);
    MessageCapture capture;
    const int images = 1000;
    QElapsedTimer timer;
    timer.start();
    std::thread camera([images] {
        for (int i = 0; i < images; ++i) {
            ztCallBackFunc::instance()->postShowImage(QByteArrayLiteral("line"), numberedImage(i));
            ++g_host.posted;
            QVariantMap result;
            result.insert(QStringLiteral("n"), i);
            ztCallBackFunc::instance()->postResult(QStringLiteral("line"), result);
            QThread::usleep(1000);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(g_host.results.size(), images, 30000);
    camera.join();
    QTRY_COMPARE_WITH_TIMEOUT(g_host.shown.value(QStringLiteral("line")).last(), images - 1, 10000);
    const qint64 elapsedMs = timer.elapsed();

    QCOMPARE(g_host.results, numbers(0, images));
    const QList<int> shown = g_host.shown.value(QStringLiteral("line"));
    for (int i = 1; i < shown.size(); ++i)
        QVERIFY2(shown.at(i) > shown.at(i - 1), "displays shown out of order");
    const uint64_t notShown = ztCallBackFunc::instance()->displaysNotShown() - g_host.notShownBefore;
    QCOMPARE(uint64_t(shown.size()) + notShown, uint64_t(images));
    // the host cannot have kept up at 10 ms a display
    QVERIFY2(shown.size() < images, qPrintable(QString::number(shown.size())));
    QVERIFY2(g_host.mostWaiting <= ztCallBackFunc::DisplayBacklog,
             qPrintable(QString::number(g_host.mostWaiting)));

    int lines = 0;
    const uint64_t reported = reportedNotShown(capture, QStringLiteral("line"), &lines);
    QVERIFY(lines >= 1);
    QVERIFY2(lines <= elapsedMs / 1000 + 1, qPrintable(QString::number(lines)));
    QVERIFY(reported <= notShown);
}

// Results and states posted while the host's thread is busy wait in one
// queue behind one posted event, and all arrive, in posting order.
void tst_ztCallBackFunc::deliveriesShareOneEvent()
{
    QStringList seen;
    QVERIFY(ztCallBackFunc::instance()->setAlgorithmResultFunc(
        [&seen](const QString& key, const QVariantMap& result) {
            seen << key + " result " + result.value(QStringLiteral("n")).toString();
        }));
    QVERIFY(ztCallBackFunc::instance()->setCameraStateFunc([&seen](const QString& key, int state, bool ok) {
        seen << key + " state " + QString::number(state) + (ok ? " ok" : " failed");
    }));
    QCoreApplication::sendPostedEvents();
    QueuedCallCounter counter;
    QFunctionTransfer::instance()->installEventFilter(&counter);

    QStringList expected;
    for (int i = 0; i < 200; ++i) {
        expected << QStringLiteral("cam result %1").arg(i);
        if (i % 20 == 0)
            expected << QStringLiteral("cam state %1 ok").arg(i % 7);
    }
    std::thread worker([] {
        for (int i = 0; i < 200; ++i) {
            ztCallBackFunc::instance()->postResult(QStringLiteral("cam"), {{QStringLiteral("n"), i}});
            if (i % 20 == 0)
                ztCallBackFunc::instance()->postCameraState(QStringLiteral("cam"), i % 7, true);
        }
    });
    worker.join();
    QCoreApplication::sendPostedEvents();
    QFunctionTransfer::instance()->removeEventFilter(&counter);
    QCOMPARE(seen, expected);
    QCOMPARE(counter.calls, 1);

    // the queue is empty again: the next delivery posts an event of its own
    QueuedCallCounter next;
    QFunctionTransfer::instance()->installEventFilter(&next);
    ztCallBackFunc::instance()->postCameraState(QStringLiteral("cam"), 3, false);
    QCoreApplication::sendPostedEvents();
    QFunctionTransfer::instance()->removeEventFilter(&next);
    QCOMPARE(seen.last(), QStringLiteral("cam state 3 failed"));
    QCOMPARE(next.calls, 1);
    QVERIFY(ztCallBackFunc::instance()->setAlgorithmResultFunc([](const QString&, const QVariantMap&) {}));
    QVERIFY(ztCallBackFunc::instance()->setCameraStateFunc([](const QString&, int, bool) {}));
}

// A camera that stops within the second of its last "Display behind" line
// sends no later display that would report the rest: the periodic report
// does, once the second has passed.
void tst_ztCallBackFunc::lastDisplayBurstReported()
{
    registerHostSide(0);
    MessageCapture capture;
    ztCallBackFunc* registry = ztCallBackFunc::instance();
    const QString key = QStringLiteral("stops");
    for (int i = 0; i < 4; ++i)
        registry->postShowImage(key.toUtf8(), numberedImage(i));
    QTRY_COMPARE(g_host.shown.value(key), numbers(2, 2));
    int lines = 0;
    QCOMPARE(reportedNotShown(capture, key, &lines), uint64_t(1));
    QCOMPARE(lines, 1);

    // within the second, nothing yet
    const ztCallBackFunc::Clock::time_point now = ztCallBackFunc::Clock::now();
    registry->reportBacklog(now);
    QCOMPARE(reportedNotShown(capture, key, &lines), uint64_t(1));
    registry->reportBacklog(now + std::chrono::milliseconds(1100));
    QCOMPARE(reportedNotShown(capture, key, &lines), uint64_t(2));
    QCOMPARE(lines, 2);
    QCOMPARE(capture.count(QtWarningMsg, QStringLiteral("Display behind, camera stops: 1 images not shown")), 2);
    // told once
    registry->reportBacklog(now + std::chrono::seconds(3));
    QCOMPARE(reportedNotShown(capture, key, &lines), uint64_t(2));
    QCOMPARE(lines, 2);
}

// A host's thread that does not run while results keep coming: every result
// waits and arrives, and the log says the host is behind, once a second.
void tst_ztCallBackFunc::hostBehindSaid()
{
    QList<int> seen;
    QVERIFY(ztCallBackFunc::instance()->setAlgorithmResultFunc(
        [&seen](const QString&, const QVariantMap& result) { seen << result.value(QStringLiteral("n")).toInt(); }));
    QCoreApplication::sendPostedEvents();
    MessageCapture capture;
    const QRegularExpression behind(
        QStringLiteral("^Host behind: (\\d+) deliveries waiting, the oldest for (\\d+\\.\\d) s$"));
    const auto behindLines = [&] {
        QList<QRegularExpressionMatch> found;
        for (const MessageCapture::Message& message : capture.messages()) {
            const QRegularExpressionMatch match = behind.match(message.text);
            if (message.type == QtWarningMsg && match.hasMatch())
                found << match;
        }
        return found;
    };

    const int limit = int(ztCallBackFunc::HostBehindLimit);
    for (int i = 0; i < limit; ++i)
        ztCallBackFunc::instance()->postResult(QStringLiteral("cam"), {{QStringLiteral("n"), i}});
    QCOMPARE(behindLines().size(), 0);
    ztCallBackFunc::instance()->postResult(QStringLiteral("cam"), {{QStringLiteral("n"), limit}});
    QCOMPARE(behindLines().size(), 1);
    QCOMPARE(behindLines().at(0).captured(1).toInt(), limit + 1);

    // the periodic report, once a second while the host does not run
    const ztCallBackFunc::Clock::time_point now = ztCallBackFunc::Clock::now();
    ztCallBackFunc::instance()->reportBacklog(now + std::chrono::milliseconds(500));
    QCOMPARE(behindLines().size(), 1);
    ztCallBackFunc::instance()->reportBacklog(now + std::chrono::milliseconds(1500));
    QCOMPARE(behindLines().size(), 2);
    QCOMPARE(behindLines().at(1).captured(1).toInt(), limit + 1);
    QVERIFY2(behindLines().at(1).captured(2).toDouble() >= 1.5, qPrintable(behindLines().at(1).captured(0)));

    // the host runs: nothing was skipped, and nothing more is said
    QCoreApplication::sendPostedEvents();
    QCOMPARE(seen, numbers(0, limit + 1));
    ztCallBackFunc::instance()->reportBacklog(now + std::chrono::seconds(5));
    QCOMPARE(behindLines().size(), 2);
    QCOMPARE(capture.messages().size(), 2);
    QVERIFY(ztCallBackFunc::instance()->setAlgorithmResultFunc([](const QString&, const QVariantMap&) {}));
}

QTEST_GUILESS_MAIN(tst_ztCallBackFunc)
#include "tst_ztcallbackfunc.moc"
