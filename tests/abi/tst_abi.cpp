// The slot order of the boundary interfaces is the binary contract between
// hosts, plug-ins and the library, each built on its own. This program sees
// only the three boundary headers and the shipped shared library, as a host
// built elsewhere does.
//
// Slot numbers here are the ones the interfaces promise: the destructor is
// slot 0 and every later operation counts one. Under the Itanium C++ ABI (GCC
// and Clang on Linux) a virtual destructor fills two vtable entries where it is
// declared, the complete-object and the deleting destructor, so promised slot
// n >= 1 lives in vtable entry n + 1. A pointer to a virtual member function
// holds 1 + the byte offset of its vtable entry, and 0 as this-adjustment for a
// class without bases.

#include "IAlgorithmPlugin.h"
#include "ICameraPlugin.h"
#include "ICoreCtrl.h"

#include "TempWorkDir.h"
#include "TestCamControl.h"

#include <QtTest>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct RawMemberPointer
{
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
};

// The promised slot of a virtual operation; -1 for a non-virtual one.
template <typename Pmf>
int promisedSlot(Pmf pmf)
{
    static_assert(sizeof(Pmf) == sizeof(RawMemberPointer), "Itanium member function pointer");
    RawMemberPointer raw;
    std::memcpy(&raw, &pmf, sizeof raw);
    if (!(raw.ptr & 1) || raw.adj != 0)
        return -1;
    const int entry = int((raw.ptr - 1) / sizeof(void*));
    return entry - 1;
}

// A member function pointer that dispatches through the vtable entry of a
// promised slot, whatever the header says today: the call a host compiled
// against an older header makes.
template <typename Pmf>
Pmf slotPointer(int slot)
{
    static_assert(sizeof(Pmf) == sizeof(RawMemberPointer), "Itanium member function pointer");
    const RawMemberPointer raw{1 + std::uintptr_t(slot + 1) * sizeof(void*), 0};
    Pmf pmf;
    std::memcpy(&pmf, &raw, sizeof pmf);
    return pmf;
}

template <typename R, typename... Args>
R callSlot(ICoreCtrl* core, int slot, Args... args)
{
    return (core->*slotPointer<R (ICoreCtrl::*)(Args...)>(slot))(args...);
}

struct StateCall
{
    QString key;
    int state;
    bool ok;
};

QList<StateCall>& stateCalls()
{
    static QList<StateCall> calls;
    return calls;
}

} // namespace

#define ZT_SLOT(Interface, op, slot) \
    QTest::newRow(#Interface "::" #op) << (slot) << promisedSlot(&Interface::op)

class tst_Abi : public QObject
{
    Q_OBJECT

private slots:
    void slotNumbers_data();
    void slotNumbers();
    void controllerAnswersThroughItsSlots();
    void algorithmSettingsLayout();
};

void tst_Abi::slotNumbers_data()
{
    QTest::addColumn<int>("promised");
    QTest::addColumn<int>("actual");

    ZT_SLOT(ICoreCtrl, IGetCameraKeys, 1);
    ZT_SLOT(ICoreCtrl, IGetDeviceList, 2);
    ZT_SLOT(ICoreCtrl, IReserved3, 3);
    ZT_SLOT(ICoreCtrl, ISetPoolMode, 4);
    ZT_SLOT(ICoreCtrl, IReserved5, 5);
    ZT_SLOT(ICoreCtrl, IReserved6, 6);
    ZT_SLOT(ICoreCtrl, ITriggerCamerasAsync, 7);
    ZT_SLOT(ICoreCtrl, IGetCameraNames, 8);
    ZT_SLOT(ICoreCtrl, IGetCameraConfig, 9);
    ZT_SLOT(ICoreCtrl, IUpdateCameraConfig, 10);
    ZT_SLOT(ICoreCtrl, ISetCameraParam, 11);
    ZT_SLOT(ICoreCtrl, IPoolNoOp, 12);
    ZT_SLOT(ICoreCtrl, IAddCamera, 13);
    ZT_SLOT(ICoreCtrl, IOpenCameraAsync, 14);
    ZT_SLOT(ICoreCtrl, ICloseCameraAsync, 15);
    ZT_SLOT(ICoreCtrl, IStartCameraAsync, 16);
    ZT_SLOT(ICoreCtrl, IStopCameraAsync, 17);
    ZT_SLOT(ICoreCtrl, IRemoveCamera, 18);
    ZT_SLOT(ICoreCtrl, IInsertCamera, 19);
    ZT_SLOT(ICoreCtrl, ISetCameraFlag, 20);
    ZT_SLOT(ICoreCtrl, IGetCameraWidth, 21);
    ZT_SLOT(ICoreCtrl, ISetCameraWidth, 22);
    ZT_SLOT(ICoreCtrl, IGetCameraHeight, 23);
    ZT_SLOT(ICoreCtrl, ISetCameraHeight, 24);
    ZT_SLOT(ICoreCtrl, IGetCameraGain, 25);
    ZT_SLOT(ICoreCtrl, ISetCameraGain, 26);
    ZT_SLOT(ICoreCtrl, IGetCameraExposure, 27);
    ZT_SLOT(ICoreCtrl, ISetCameraExposure, 28);
    ZT_SLOT(ICoreCtrl, IReserved29, 29);
    ZT_SLOT(ICoreCtrl, IReserved30, 30);
    ZT_SLOT(ICoreCtrl, IReserved31, 31);
    ZT_SLOT(ICoreCtrl, IReserved32, 32);
    ZT_SLOT(ICoreCtrl, IReloadConfig, 33);
    ZT_SLOT(ICoreCtrl, ISaveConfig, 34);
    ZT_SLOT(ICoreCtrl, ISetImageVariantFunc, 35);
    ZT_SLOT(ICoreCtrl, ISetShowImageFunc, 36);
    ZT_SLOT(ICoreCtrl, ISetAlgorithmResultFunc, 37);
    ZT_SLOT(ICoreCtrl, ISetCameraStateFunc, 38);
    ZT_SLOT(ICoreCtrl, IStart, 39);
    ZT_SLOT(ICoreCtrl, IStop, 40);
    ZT_SLOT(ICoreCtrl, IStartImageThreads, 41);
    ZT_SLOT(ICoreCtrl, IStopImageThreads, 42);

    ZT_SLOT(ICamera, IListDevices, 1);
    ZT_SLOT(ICamera, IOpen, 2);
    ZT_SLOT(ICamera, IClose, 3);
    ZT_SLOT(ICamera, IStartCapture, 4);
    ZT_SLOT(ICamera, IStopCapture, 5);
    ZT_SLOT(ICamera, IPrepare, 6);
    ZT_SLOT(ICamera, IReserved7, 7);
    ZT_SLOT(ICamera, IReserved8, 8);
    ZT_SLOT(ICamera, ITrigger, 9);
    ZT_SLOT(ICamera, IReserved10, 10);
    ZT_SLOT(ICamera, ISetParam, 11);
    ZT_SLOT(ICamera, IGetParam, 12);

    ZT_SLOT(IPoolCallback, IPushCameraData, 1);
    ZT_SLOT(IPoolCallback, IDiscardCameraData, 2);

    ZT_SLOT(IImageObject, IGetFormat, 1);
    ZT_SLOT(IImageObject, IGetImageData, 2);
    ZT_SLOT(IImageObject, IGetImage, 3);
    ZT_SLOT(IImageObject, IPushResult, 4);
    ZT_SLOT(IImageObject, IGetCameraKey, 5);
    ZT_SLOT(IImageObject, IGetVariant, 6);
    ZT_SLOT(IImageObject, IGetTimestamp, 7);

    ZT_SLOT(IAlgorithm, IProcessImage, 1);
}

void tst_Abi::slotNumbers()
{
    QFETCH(int, promised);
    QFETCH(int, actual);
    QCOMPARE(actual, promised);
}

// The library's own vtable, reached by slot number as an older host would.
void tst_Abi::controllerAnswersThroughItsSlots()
{
    TempWorkDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeFile(QStringLiteral("config/corectrl.json"),
                          R"({"core_setting": {"image_threads": 2}})"));
    // the test camera, vxCam_250
    QVERIFY(dir.writeFile(QStringLiteral("config/camera.json"),
                          R"({"devices": {"camA": {"id": 41, "type": 250, "showname": "Left"}}})"));

    ICoreCtrl* core = Lib_CoreCtrl_Init();
    QVERIFY(core);

    for (int slot : {3, 5, 29, 30, 31, 32})
        QVERIFY2(!callSlot<bool>(core, slot), qPrintable(QString::number(slot)));
    QCOMPARE(callSlot<int>(core, 6), 1);

    QCOMPARE(callSlot<QStringList>(core, 1), QStringList{QStringLiteral("camA")});
    const QMap<QString, QString> names = callSlot<QMap<QString, QString>>(core, 8);
    QCOMPARE(names.value(QStringLiteral("camA")), QStringLiteral("Left"));
    CameraRecord record;
    QVERIFY((callSlot<bool, const QString&, CameraRecord&>(core, 9, QStringLiteral("camA"), record)));
    QCOMPARE(record.id, 41);

    const CameraStateFunc onState = [](const QString& key, int state, bool ok) {
        stateCalls().append(StateCall{key, state, ok});
    };
    QVERIFY((callSlot<bool, CameraStateFunc>(core, 38, onState)));
    const QString key = QStringLiteral("camA");
    QVERIFY((callSlot<bool, const QString&>(core, 14, key)));
    QVERIFY((callSlot<bool, const QString&>(core, 15, key)));
    QVERIFY((callSlot<bool, const QString&>(core, 16, key)));
    QVERIFY((callSlot<bool, const QString&>(core, 17, key)));
    QTRY_COMPARE_WITH_TIMEOUT(stateCalls().size(), 4, 10000);
    const QList<int> expectedStates{CameraState::Opened, CameraState::Closed, CameraState::Running,
                                    CameraState::Paused};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(stateCalls().at(i).key, key);
        QCOMPARE(stateCalls().at(i).state, expectedStates.at(i));
        QVERIFY(!stateCalls().at(i).ok);
    }

    // no camera exists before the start: the commands above all failed
    QCOMPARE(callSlot<int>(core, 39), 2);

    // the record pointer follows the vtable pointer in a camera built apart
    TestCamControl* cam = testCamControl();
    QVERIFY(cam);
    ICamera* camera = cam->camera(key);
    QVERIFY(camera);
    QCOMPARE(reinterpret_cast<const char*>(&camera->record) - reinterpret_cast<const char*>(camera),
             qptrdiff(sizeof(void*)));
    QCOMPARE(camera->record->key, key);
    QCOMPARE(camera->record->state, int(CameraState::Running));

    callSlot<void>(core, 40);
    QCOMPARE(cam->liveCameras(), 0);
    QVERIFY((callSlot<bool, const QString&>(core, 18, key)));
    QVERIFY(callSlot<QStringList>(core, 1).isEmpty());

    Lib_CoreCtrl_Free(core);
}

// What Algorithm_CreateWith is handed: an algorithm built apart reads these
// offsets, and later versions only append.
void tst_Abi::algorithmSettingsLayout()
{
    QCOMPARE(offsetof(AlgorithmSettings, size), size_t(0));
    QCOMPARE(offsetof(AlgorithmSettings, version), size_t(4));
    QCOMPARE(offsetof(AlgorithmSettings, settingsFile), size_t(8));
    QCOMPARE(offsetof(AlgorithmSettings, recipe), size_t(16));
    QCOMPARE(offsetof(AlgorithmSettings, recipeHash), size_t(24));
    QCOMPARE(sizeof(AlgorithmSettings), size_t(32));
}

QTEST_GUILESS_MAIN(tst_Abi)
#include "tst_abi.moc"
