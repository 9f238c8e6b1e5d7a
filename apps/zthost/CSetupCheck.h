#ifndef CSETUPCHECK_H
#define CSETUPCHECK_H

#include "CStatusPrinter.h"
#include "MessageRouter.h"

#include <QString>

#include <atomic>

class CCoreLibrary;
class CPluginFinder;
class ICoreCtrl;

// zthost's tools that look at the machine and a working directory without
// running a camera: --list-plugins and --check. Both print what they find,
// and the library's and the plug-ins' warnings, and return an exit status.
// Host's thread only, but for message(): the log may arrive from any thread.
class CSetupCheck : public MessageRouter::Sink
{
public:
    explicit CSetupCheck(bool verbose);
    ~CSetupCheck() override;
    CSetupCheck(const CSetupCheck&) = delete;
    CSetupCheck& operator=(const CSetupCheck&) = delete;

    // Each camera plug-in and the algorithm the library would load: file,
    // the types served, whether both exports are there, and the devices a
    // camera plug-in lists. GigE discovery broadcasts on every network
    // interface, so the GigE family (types 120 to 129) lists its devices only
    // inside a network namespace with nothing but loopback interfaces, or
    // when allowDiscovery says so.
    int listPlugins(const QString& libraryFile, bool allowDiscovery);
    // Reads workdir's configuration through the library, as a run would,
    // says which camera's plug-in would load and whether the algorithm
    // would, and opens no camera (so says not whether a device opens) and
    // writes nothing. Any warning of the
    // library or the plug-ins, a camera without a usable plug-in, a
    // camera_file that is not there to read, no camera at all, no usable
    // algorithm or a parts file (config/parts.json) that does not read is a
    // problem.
    int check(const QString& workdir, const QString& libraryFile);

    void message(QtMsgType type, const char* category, const QString& text) override;

private:
    // Loads the library (file, or the usual places when empty) and creates a
    // controller; null, said why, on failure.
    ICoreCtrl* createController(CCoreLibrary& library, const QString& file);
    // The algorithm plug-in's line; false when it is not usable. With
    // tryObject, one algorithm object is made and destroyed, so that the
    // plug-in reads its settings as each worker will.
    bool reportAlgorithm(const CPluginFinder& finder, bool tryObject);
    void problem(const QString& text);

    CStatusPrinter m_printer;
    int m_problems = 0;
    std::atomic<int> m_warnings{0};
};

#endif // CSETUPCHECK_H
