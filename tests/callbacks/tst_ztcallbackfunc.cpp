#include "core/ztCallBackFunc.h"

#include <QElapsedTimer>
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
}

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

QTEST_GUILESS_MAIN(tst_ztCallBackFunc)
#include "tst_ztcallbackfunc.moc"
