/*
 * Tests three helpers for camera plug-ins: ztCameraGuarded runs a call and turns what it throws
 * into false and a warning, ztCreateCamera makes a camera or gives null, and ztQueryCamera reads
 * counters from a camera of a given class. The same throwAs() fails both the guarded calls and the
 * constructor of FakeCamera, which takes its order from a static member because its arguments are
 * just a record and a pool. Warnings are gathered in a list, so that their texts and their number
 * are compared at once.
 */
#include "ztCameraPlugin.h"

#include <QtTest>

#include <new>
#include <stdexcept>

namespace {

// The kinds differ in what a handler can learn: StdException brings a text of its own, Other is an
// int, which a catch of std::exception does not take, and BadAlloc is a std::exception with the
// library's text.
enum class Throw { Nothing, StdException, Other, BadAlloc };

void throwAs(Throw what)
{
    switch (what) {
    case Throw::Nothing: return;
    case Throw::StdException: throw std::runtime_error("device gone");
    case Throw::Other: throw 7;
    case Throw::BadAlloc: throw std::bad_alloc();
    }
}

// What a query fills. The default 0 differs from the 3 that FakeCamera::counters() gives, so a
// struct left alone is told from a filled one.
struct Counters
{
    int opened = 0;
};

// A camera that does nothing.
class IdleCamera : public ICamera
{
public:
    QStringList IListDevices() override { return {}; }
    int IOpen() override { return 1; }
    void IClose() override {}
    int IStartCapture() override { return 1; }
    void IStopCapture() override {}
    void IPrepare() override {}
    void ITrigger() override {}
    bool ISetParam(CameraParam*) override { return true; }
    bool IGetParam(CameraParam*) override { return true; }
};

// A camera whose making throws on request.
class FakeCamera : public IdleCamera
{
public:
    // Static, so that a test can set it before the camera exists. It must be back at Nothing
    // before query() makes its cameras.
    static Throw s_throwInConstructor;

    FakeCamera(CameraRecord* rec, IPoolCallback*)
    {
        // Comes before record is set: a making that fails leaves no object, and the new expression
        // gives its memory back.
        throwAs(s_throwInConstructor);
        record = rec;
    }
    Counters counters() const { return Counters{3}; }
};
Throw FakeCamera::s_throwInConstructor = Throw::Nothing;

// One of the plug-in's cameras of a derived class.
class OtherCamera : public FakeCamera
{
    using FakeCamera::FakeCamera;
};

class NullPool : public IPoolCallback
{
public:
    int IPushCameraData(CameraFrame*) override { return 0; }
    int IDiscardCameraData(CameraFrame*) override { return 0; }
};

} // namespace

// Lets a QVariant hold a Throw, as addColumn and QFETCH need. It stands outside the unnamed
// namespace because the macro specializes a template of the global one.
Q_DECLARE_METATYPE(Throw)

class tst_ztCameraPlugin : public QObject
{
    Q_OBJECT

private slots:
    void guarded_data();
    void guarded();
    void guardedWarningThatThrows();
    void create_data();
    void create();
    void query();
};

void tst_ztCameraPlugin::guarded_data()
{
    QTest::addColumn<Throw>("thrown");
    QTest::addColumn<bool>("returned");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("returns") << Throw::Nothing << true << QStringList();
    QTest::newRow("std::exception") << Throw::StdException << false << QStringList{"IOpen failed: device gone"};
    QTest::newRow("no std::exception") << Throw::Other << false << QStringList{"IOpen failed: unknown exception"};
    QTest::newRow("no memory") << Throw::BadAlloc << false << QStringList{"IOpen failed: std::bad_alloc"};
}

void tst_ztCameraPlugin::guarded()
{
    QFETCH(Throw, thrown);
    QFETCH(bool, returned);
    QFETCH(QStringList, warnings);

    QStringList told;
    int ran = 0;
    const bool result = ztCameraGuarded(
        "IOpen", [&told](const QString& text) { told.append(text); },
        [&] {
            ++ran;
            throwAs(thrown);
        });
    QCOMPARE(result, returned);
    // Once in each row: a call that threw is not tried again.
    QCOMPARE(ran, 1);
    QCOMPARE(told, warnings);
}

void tst_ztCameraPlugin::guardedWarningThatThrows()
{
    // a warning that cannot be told is given up: nothing leaves the call
    int tries = 0;
    const bool result = ztCameraGuarded(
        "IClose",
        [&tries](const QString&) {
            ++tries;
            throw std::bad_alloc();
        },
        [] { throw std::runtime_error("stuck"); });
    // Getting here is half of the test, as an exception that left the guard would have ended the
    // function before.
    QVERIFY(!result);
    QCOMPARE(tries, 1);
}

void tst_ztCameraPlugin::create_data()
{
    QTest::addColumn<bool>("withRecord");
    QTest::addColumn<bool>("withPool");
    QTest::addColumn<Throw>("thrown");
    QTest::addColumn<bool>("made");
    QTest::addColumn<QStringList>("warnings");

    // One text for three kinds of throw: whatever the constructor threw, the warning speaks of
    // memory.
    const QStringList noMemory{"cam7: no memory for the camera"};
    QTest::newRow("made") << true << true << Throw::Nothing << true << QStringList();
    // Without a record or a pool the result is null and nothing is warned of; a warning belongs to
    // a making that was tried.
    QTest::newRow("no record") << false << true << Throw::Nothing << false << QStringList();
    QTest::newRow("no pool") << true << false << Throw::Nothing << false << QStringList();
    QTest::newRow("no memory") << true << true << Throw::BadAlloc << false << noMemory;
    QTest::newRow("constructor throws") << true << true << Throw::StdException << false << noMemory;
    QTest::newRow("constructor throws no std::exception") << true << true << Throw::Other << false << noMemory;
}

void tst_ztCameraPlugin::create()
{
    QFETCH(bool, withRecord);
    QFETCH(bool, withPool);
    QFETCH(Throw, thrown);
    QFETCH(bool, made);
    QFETCH(QStringList, warnings);

    // Record and pool are declared before the camera is made and outlive it, since the camera
    // keeps the record's address.
    CameraRecord record;
    record.key = QStringLiteral("cam7");
    NullPool pool;
    QStringList told;
    FakeCamera::s_throwInConstructor = thrown;
    ICamera* camera = ztCreateCamera<FakeCamera>(
        withRecord ? &record : nullptr, withPool ? &pool : nullptr,
        [&told](const QString& key, const QString& text) { told.append(key + QStringLiteral(": ") + text); });
    // Reset ahead of the checks: a failing QCOMPARE returns at once and would leave the throw set
    // for the next test.
    FakeCamera::s_throwInConstructor = Throw::Nothing;
    QCOMPARE(camera != nullptr, made);
    if (camera)
        QCOMPARE(camera->record, &record);
    QCOMPARE(told, warnings);
    delete camera;
}

void tst_ztCameraPlugin::query()
{
    CameraRecord record;
    NullPool pool;
    FakeCamera ours(&record, &pool);
    OtherCamera derived(&record, &pool);
    IdleCamera unrelated;
    Counters out;

    QVERIFY(ztQueryCamera<FakeCamera>(&ours, &out));
    QCOMPARE(out.opened, 3);
    QVERIFY(ztQueryCamera<FakeCamera>(&derived, &out));
    // Cleared of the 3 from the queries above, so that the 0 checked at the end shows that no
    // refused query wrote to it.
    out = Counters();
    QVERIFY(!ztQueryCamera<FakeCamera>(&unrelated, &out));
    QVERIFY(!ztQueryCamera<FakeCamera>(nullptr, &out));
    QVERIFY(!ztQueryCamera<FakeCamera>(&ours, static_cast<Counters*>(nullptr)));
    QCOMPARE(out.opened, 0);
}

QTEST_GUILESS_MAIN(tst_ztCameraPlugin)
#include "tst_ztcameraplugin.moc"
