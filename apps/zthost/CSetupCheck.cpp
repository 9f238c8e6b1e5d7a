/*
 * Runs the two inspections, each of which loads the library, creates a controller, asks it for
 * what it knows and frees it again. CPluginFinder, built from the file name the library was loaded
 * under, tells which plug-in files would be used. Findings are counted in two places: problem()
 * and listPlugins() raise m_problems, while warnings logged through Qt reach message() and raise
 * m_warnings. check() adds both into its exit status; listPlugins() looks at m_problems alone.
 */
#include "CSetupCheck.h"

#include "PartsFile.h"

#include "CCoreLibrary.h"
#include "CHostSession.h"
#include "CPluginFinder.h"
#include "HostPlatform.h"

#include "IAlgorithmPlugin.h"
#include "ICoreCtrl.h"
#include "ztPluginNames.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <new>

namespace {

// Both ends belong to the family.
const int GigeFirstType = 120;
const int GigeLastType = 129;

// A family reaches away from zero: base 120 gives "types 120 to 129", base -120 gives "types -129
// to -120".
QString typesServed(int base)
{
    return base >= 0 ? QStringLiteral("types %1 to %2").arg(base).arg(base + 9)
                     : QStringLiteral("types %1 to %2").arg(base - 9).arg(base);
}

// Why the plug-in could not read its camera_file, as far as can be told
// without opening it (a FIFO would wait for a writer); empty when it can,
// or when there is none. Its content is the plug-in's to judge.
QString cameraFileProblem(const QString& cameraFile)
{
    // the shipped plug-ins take either separator
    const QString path = QString(cameraFile.trimmed()).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A relative path is looked up from the current directory, so check() must have changed to the
    // working directory before this is called.
    if (path.isEmpty())
        return QString();
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("does not exist (from %1)").arg(QDir::currentPath());
    if (!file.isFile())
        return QStringLiteral("is no regular file");
    if (!file.isReadable())
        return QStringLiteral("cannot be read (no permission)");
    return QString();
}

} // namespace

CSetupCheck::CSetupCheck(bool verbose)
{
    // From here on Qt's log messages may call message(), also from other threads.
    MessageRouter::install(this, verbose);
}

CSetupCheck::~CSetupCheck()
{
    // Done in the destructor's body, while m_printer still exists, since members are destroyed
    // only after it.
    MessageRouter::uninstall();
}

void CSetupCheck::message(QtMsgType type, const char* category, const QString& text)
{
    // Debug and info messages are passed on without being counted. The counter is atomic because
    // the logging thread may not be the host's.
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        ++m_warnings;
    m_printer.message(type, category, text);
}

void CSetupCheck::problem(const QString& text)
{
    ++m_problems;
    // Goes straight to the printer, not through message(), so that a problem is not counted a
    // second time as a warning.
    m_printer.message(QStringLiteral("zthost: ") + text);
}

// The library object belongs to the caller and has to outlive the controller, which goes back
// through its free() function. On null there is nothing to free.
ICoreCtrl* CSetupCheck::createController(CCoreLibrary& library, const QString& file)
{
    if (!library.load(file)) {
        m_printer.message(QStringLiteral("zthost: ") + library.failure());
        return nullptr;
    }
    m_printer.event(QStringLiteral("library: %1").arg(library.fileName()));
    try {
        // init() hands back the library's creating function; the second pair of parentheses calls
        // it.
        return library.init()();
    } catch (const std::bad_alloc&) {
        m_printer.message(QStringLiteral("zthost: Lib_CoreCtrl_Init ran out of memory"));
        return nullptr;
    }
}

// Stops at the first thing that fails: no file, a file that does not load or lacks an export,
// then, with tryObject, an object that cannot be made or destroyed.
bool CSetupCheck::reportAlgorithm(const CPluginFinder& finder, bool tryObject)
{
    const CPluginFinder::Found found = finder.find(ztPluginNames::algorithm());
    if (found.path.isEmpty()) {
        problem(QStringLiteral("no algorithm: libvxAlgorithm.so is in none of %1").arg(finder.places()));
        return false;
    }
    const QString unusable = CPluginFinder::unusable(found.path, "Algorithm_Create", "Algorithm_Delete");
    if (!unusable.isEmpty()) {
        problem(QStringLiteral("algorithm %1 %2").arg(found.path, unusable));
        return false;
    }
    m_printer.event(QStringLiteral("algorithm: vxAlgorithm, %1, both exports").arg(found.path));
    for (const QString& other : found.shadowed)
        m_printer.event(QStringLiteral("  not used: %1").arg(other));
    if (!tryObject)
        return true;
    // unusable() has already loaded this file and found both exports, and it stays loaded, so the
    // two pointers are used without another test.
    QLibrary library(found.path);
    const auto create = reinterpret_cast<AlgorithmCreateFunc>(library.resolve("Algorithm_Create"));
    const auto destroy = reinterpret_cast<AlgorithmDeleteFunc>(library.resolve("Algorithm_Delete"));
    // The calls run plug-in code, so whatever it throws is caught here and told as a problem
    // instead of ending the program.
    try {
        IAlgorithm* algorithm = create();
        if (!algorithm) {
            problem(QStringLiteral("the algorithm's Algorithm_Create made no object"));
            return false;
        }
        destroy(algorithm);
    } catch (...) {
        problem(QStringLiteral("the algorithm's Algorithm_Create or Algorithm_Delete threw"));
        return false;
    }
    return true;
}

int CSetupCheck::listPlugins(const QString& libraryFile, bool allowDiscovery)
{
    CCoreLibrary library;
    ICoreCtrl* core = createController(library, libraryFile);
    if (!core)
        return CHostSession::ExitNoLibrary;
    const CPluginFinder finder(library.fileName());
    // Settled once, before the loop, for all GigE plug-ins.
    const bool discoveryAllowed = allowDiscovery || onlyLoopbackNetwork();

    const QList<CPluginFinder::Found> cameras = finder.cameraPlugins();
    if (cameras.isEmpty())
        m_printer.event(QStringLiteral("camera plug-ins: none"));
    for (const CPluginFinder::Found& camera : cameras) {
        const int base = camera.firstType;
        const QString unusable = CPluginFinder::unusable(camera.path, "Camera_Create", "Camera_Delete");
        m_printer.event(QStringLiteral("%1: %2, %3, %4")
                            .arg(camera.name, typesServed(base), camera.path,
                                 unusable.isEmpty() ? QStringLiteral("both exports") : unusable));
        for (const QString& other : camera.shadowed)
            m_printer.event(QStringLiteral("  not used: %1").arg(other));
        if (!unusable.isEmpty()) {
            ++m_problems;
            // No devices are asked for when the plug-in is unusable; the other plug-ins are still
            // listed.
            continue;
        }
        // Asking for the list is itself what sends the broadcast, so this test has to stand before
        // IGetDeviceList().
        if (base >= GigeFirstType && base <= GigeLastType && !discoveryAllowed) {
            m_printer.event(QStringLiteral("  devices: not listed, since GigE discovery broadcasts on every network "
                                           "interface; list them inside a private network namespace (unshare -n) "
                                           "or with --allow-discovery"));
            continue;
        }
        const QStringList devices = core->IGetDeviceList(base);
        m_printer.event(QStringLiteral("  devices: %1")
                            .arg(devices.isEmpty() ? QStringLiteral("none") : devices.join(QStringLiteral(", "))));
    }
    // Passes false: listing makes no algorithm object, only the file and its exports are looked
    // at.
    if (!reportAlgorithm(finder, false))
        ++m_problems;
    m_printer.event(QStringLiteral("looked in: %1").arg(finder.places()));
    // The controller is freed while the library object is still in scope.
    library.free()(core);
    return m_problems > 0 ? CHostSession::ExitProblems : CHostSession::ExitOk;
}

int CSetupCheck::check(const QString& workdir, const QString& libraryFile)
{
    // The change of directory comes first, because "config" here, the parts file and relative
    // camera_file paths are all looked up from it.
    if (!QDir::setCurrent(workdir) || !QFileInfo(QStringLiteral("config")).isDir()) {
        m_printer.message(QStringLiteral("zthost: %1 has no config/ folder, where the library reads "
                                         "corectrl.json and camera.json")
                              .arg(workdir));
        return CHostSession::ExitSetup;
    }
    m_printer.event(QStringLiteral("working directory: %1").arg(workdir));
    CCoreLibrary library;
    ICoreCtrl* core = createController(library, libraryFile);
    if (!core)
        return CHostSession::ExitNoLibrary;
    const CPluginFinder finder(library.fileName());

    const QStringList keys = core->IGetCameraKeys();
    // An empty list does not end the check; the parts file and the algorithm are still looked at.
    if (keys.isEmpty())
        problem(QStringLiteral("%1 configures no camera").arg(QDir::current().filePath(QStringLiteral("config/camera.json"))));
    for (const QString& key : keys) {
        CameraRecord record;
        core->IGetCameraConfig(key, record);
        // The plug-in follows from the camera's type alone, so cameras whose types give the same
        // name are each checked against the same file.
        const QString name = ztPluginNames::camera(record.type);
        const CPluginFinder::Found found = finder.find(name);
        if (found.path.isEmpty()) {
            problem(QStringLiteral("camera %1 (type %2) would not load: lib%3.so is in none of %4")
                        .arg(key).arg(record.type).arg(name, finder.places()));
            // One problem for each camera is enough here: its camera_file is looked at only once
            // its plug-in proves usable.
            continue;
        }
        const QString unusable = CPluginFinder::unusable(found.path, "Camera_Create", "Camera_Delete");
        if (!unusable.isEmpty()) {
            problem(QStringLiteral("camera %1 (type %2) would not load: %3 %4").arg(key).arg(record.type).arg(found.path, unusable));
            continue;
        }
        m_printer.event(QStringLiteral("camera %1 (type %2) would load %3").arg(key).arg(record.type).arg(found.path));
        const QString unreadable = cameraFileProblem(record.camera_file);
        if (!unreadable.isEmpty())
            problem(QStringLiteral("camera %1: camera_file \"%2\" %3").arg(key, record.camera_file, unreadable));
    }
    // its problems are warnings, counted with the others
    if (QFileInfo::exists(QLatin1String(PartsFile::DefaultPath))) {
        QList<PartDefinition> definitions;
        // checkCameras() runs only on definitions that were read, and the line with the count is
        // printed only when both succeed.
        if (PartsFile::read(QLatin1String(PartsFile::DefaultPath), &definitions)
            && PartsFile::checkCameras(QLatin1String(PartsFile::DefaultPath), definitions, keys))
            m_printer.event(QStringLiteral("parts: %1 kinds of part in %2")
                                .arg(definitions.size())
                                .arg(QDir::current().filePath(QLatin1String(PartsFile::DefaultPath))));
    }
    // The returned value is not needed, since each failure has already been counted by problem().
    reportAlgorithm(finder, true);
    library.free()(core);
    // what only opening would tell, and a check must not take a device from
    // the station that may be running on it
    m_printer.event(QStringLiteral("cameras not opened: whether each device opens (is there, is not held by another "
                                   "application) shows only in a run"));

    // Added up only after the algorithm was tried and the controller freed, so that warnings
    // logged during those steps count too. With 2 problems and 3 warnings the last line reads "5
    // problems (3 warnings above)".
    const int problems = m_problems + m_warnings;
    if (problems == 0) {
        m_printer.event(QStringLiteral("check: no problems"));
        return CHostSession::ExitOk;
    }
    m_printer.event(QStringLiteral("check: %1 problems (%2 warnings above)").arg(problems).arg(m_warnings));
    return CHostSession::ExitProblems;
}
