// A host built against the installed library: creates a controller, asks it
// a few things, frees it and prints the library's version and OK. Run in a
// folder without ./config/, after installing tinycamera. The library finds
// the plug-ins in its own folder; no LD_LIBRARY_PATH is needed.
#include <ztCoreCtrl/ICoreCtrl.h>

#include <QCoreApplication>

#include <cstdio>
#include <mutex>

namespace {

QStringList messages;
// the mutex protects messages
std::mutex messagesMutex;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(messagesMutex);
    messages.append(text);
}

int failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(recordMessage);
    std::printf("ztCoreCtrl %s\n", Lib_CoreCtrl_Version());

    ICoreCtrl* core = Lib_CoreCtrl_Init();
    check(core->IReserved6() == 1, "IReserved6() == 1");
    check(core->IGetCameraKeys().isEmpty(), "no camera keys without ./config/camera.json");
    check(core->IGetCameraNames().isEmpty(), "no camera names without ./config/camera.json");
    // tinycamera, installed beside the shipped plug-ins
    check(core->IGetDeviceList(1000) == QStringList{QStringLiteral("tiny-0")}, "vxCam_1000 lists tiny-0");
    // the shipped virtual camera
    check(core->IGetDeviceList(100).value(0) == QStringLiteral("virtual-0"), "vxCam_100 lists virtual-0");
    Lib_CoreCtrl_Free(core);

    qInstallMessageHandler(nullptr);
    // The loaders log a plug-in they cannot load, vxAlgorithm included.
    for (const QString& text : qAsConst(messages)) {
        std::fprintf(stderr, "log: %s\n", qPrintable(text));
        check(!text.startsWith(QStringLiteral("Failed to")), "no plug-in failed to load");
    }
    if (failures == 0)
        std::printf("OK\n");
    return failures == 0 ? 0 : 1;
}
