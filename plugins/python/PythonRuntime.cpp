#include "PythonRuntime.h"

#include "JsonFile.h"
#include "ztLogCategories.h"
#include "ztLogOrigin.h"
#include "ztMutex.h"

#include <pybind11/numpy.h>

#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>

#include <dlfcn.h>

namespace py = pybind11;

namespace {

Q_LOGGING_CATEGORY(lcPython, ztLogCategories::PythonAlgorithm)

// Lines of a traceback in a log line or a result: the innermost frames and
// the exception, where the fault nearly always shows.
const int TracebackLines = 8;

struct StartState
{
    std::once_flag once;
    bool started = false;
    QString failure;
};
StartState startState;

// One settings file's module, as the file's text was when it was first
// asked for. Its Python objects go with the GIL held.
struct ModuleState
{
    std::once_flag once;
    bool ready = false; // written under once, read after it
    PythonRuntime::Module module;

    ~ModuleState()
    {
        if (!Py_IsInitialized())
            return;
        PythonRuntime::Gil gil;
        module.inspect = py::object();
        module.extraSettings = py::object();
        module.jsonLoads = py::object();
    }
};

// Far more settings files than a station names, recipes included: beyond
// it the states are let go of (objects keep what they copied) rather than
// kept for every text a file ever had.
const size_t MaxModuleStates = 64;

struct ModuleStates
{
    // the mutex protects the map below; never taken with the GIL held
    ztMutex mutex;
    // by the settings file's path and text
    std::map<QString, std::shared_ptr<ModuleState>> byFile ZT_GUARDED_BY(mutex);
};
ModuleStates moduleStates;

struct DistinctErrors
{
    // the mutex protects the fields below
    ztMutex mutex;
    QSet<QString> keys ZT_GUARDED_BY(mutex);
    bool full ZT_GUARDED_BY(mutex) = false;
};
DistinctErrors distinctErrors;

// Starts the interpreter; the reason when it cannot.
QString initialize()
{
    // This plug-in was opened with its symbols, and so libpython's, local
    // to it; the extension modules (numpy's, OpenCV's) expect to find
    // libpython's symbols in the process.
    Dl_info library;
    if (!dladdr(reinterpret_cast<void*>(&Py_InitializeFromConfig), &library) || !library.dli_fname
        || !dlopen(library.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD))
        return QStringLiteral("libpython cannot be made global: %1").arg(QString::fromLocal8Bit(dlerror()));
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // The host's own handling of SIGINT stays as it was, and its arguments
    // are not Python's.
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    // The interpreter Debian's python3-numpy and python3-opencv belong to,
    // whichever python3 comes first on PATH: its paths are found from it.
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, ZT_PYTHON_EXECUTABLE);
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        return QStringLiteral("Python cannot be started: %1")
            .arg(QString::fromUtf8(status.err_msg ? status.err_msg : "unknown error"));
    return QString();
}

void startOnce()
{
    const bool hostsOwn = Py_IsInitialized();
    PyGILState_STATE hostsState = PyGILState_UNLOCKED;
    try {
        if (!hostsOwn) {
            const QString problem = initialize();
            if (!problem.isEmpty()) {
                startState.failure = problem;
                return;
            }
        } else {
            hostsState = PyGILState_Ensure();
        }
        // While this thread holds the lock and no worker can have it:
        // pybind11 finds numpy's API in a function-local static, whose
        // first use by two workers at once, one importing numpy with the
        // lock let go and the other waiting on the static with the lock
        // taken, would block both for good.
        py::module_::import("numpy");
        py::array_t<uint8_t> touch(0);
        py::module_::import("traceback");
        startState.started = true;
    } catch (py::error_already_set& e) {
        startState.failure = QStringLiteral("Python cannot import numpy: %1").arg(PythonRuntime::describe(e));
    } catch (const std::exception& e) {
        startState.failure = QStringLiteral("Python cannot be started: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    // the workers take the lock from here on
    if (hostsOwn)
        PyGILState_Release(hostsState);
    else if (Py_IsInitialized())
        PyEval_SaveThread();
}

void loadModule(const QString& settingsPath, ModuleState& state)
{
    PythonRuntime::Gil gil;
    PythonRuntime::Module& module = state.module;
    module.settings = PythonSettings::load(settingsPath);
    if (!module.settings.problem.isEmpty())
        return;
    const QString name = module.settings.module;
    const QString folder = QDir(module.settings.path).absolutePath();
    try {
        py::list path = py::module_::import("sys").attr("path");
        const py::str entry(folder.toStdString());
        if (!path.contains(entry))
            path.insert(0, entry);
        const py::object imported = py::module_::import(name.toUtf8().constData());
        if (!py::hasattr(imported, "inspect") || !PyCallable_Check(imported.attr("inspect").ptr())) {
            qCWarning(lcPython).noquote().nospace()
                << ztLogOrigin("vxAlgorithm_python")
                       .after(QStringLiteral("Python module %1 (from %2) has no function inspect(image, meta); "
                                             "its images are not inspected")
                                  .arg(name, folder));
            return;
        }
        module.inspect = imported.attr("inspect");
        module.gate = std::make_shared<PythonCallGate>(module.settings.parallelCalls);
        // through json, as the frame entry: whole numbers stay ints
        module.jsonLoads = py::module_::import("json").attr("loads");
        module.extraSettings = module.jsonLoads(
            QJsonDocument(module.settings.settings).toJson(QJsonDocument::Compact).toStdString());
        state.ready = true;
    } catch (py::error_already_set& e) {
        qCWarning(lcPython).noquote().nospace()
            << ztLogOrigin("vxAlgorithm_python")
                   .after(QStringLiteral("Python module %1 (from %2, named by %3) failed to import; its images "
                                         "are not inspected:\n%4")
                              .arg(name, folder, settingsPath, PythonRuntime::describe(e)));
    }
}

} // namespace

PythonRuntime::Gil::Gil()
    : m_state(int(PyGILState_Ensure()))
{
}

PythonRuntime::Gil::~Gil()
{
    PyGILState_Release(PyGILState_STATE(m_state));
}

bool PythonRuntime::start(QString& reason)
{
    std::call_once(startState.once, startOnce);
    reason = startState.failure;
    return startState.started;
}

bool PythonRuntime::module(const QString& settingsPath, Module& module)
{
    const QString key = settingsPath + QLatin1Char('\n') + QString::fromUtf8(readSettingsFileText(settingsPath).text);
    std::shared_ptr<ModuleState> state;
    std::map<QString, std::shared_ptr<ModuleState>> letGo; // freed after the lock, taking the GIL
    {
        ztMutexLocker lock(moduleStates.mutex);
        std::shared_ptr<ModuleState>& entry = moduleStates.byFile[key];
        if (!entry) {
            if (moduleStates.byFile.size() > MaxModuleStates) {
                std::shared_ptr<ModuleState> kept = entry = std::make_shared<ModuleState>();
                letGo.swap(moduleStates.byFile);
                moduleStates.byFile[key] = kept;
            } else {
                entry = std::make_shared<ModuleState>();
            }
        }
        state = moduleStates.byFile[key];
    }
    // Waited for without the GIL: the import lets go of it now and then,
    // and a worker holding it here would keep the import from going on.
    std::call_once(state->once, loadModule, settingsPath, std::ref(*state));
    if (!state->ready)
        return false;
    Gil gil;
    module = state->module;
    return true;
}

QString PythonRuntime::describe(py::error_already_set& error, QString* key)
{
    QStringList lines;
    try {
        const py::list formatted =
            py::module_::import("traceback").attr("format_exception")(error.type(), error.value(), error.trace());
        for (const py::handle part : formatted)
            lines += QString::fromStdString(part.cast<std::string>()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    } catch (...) {
        lines = QStringList{QString::fromUtf8(error.what())};
    }
    if (key) {
        // the type and the innermost frame: the same fault with another
        // value in its message is the same error
        QString where;
        for (const QString& line : lines) {
            if (line.trimmed().startsWith(QLatin1String("File \"")))
                where = line.trimmed();
        }
        const py::object type = error.type();
        *key = QString::fromStdString(py::str(type.attr("__name__")).cast<std::string>()) + QLatin1Char(' ')
               + where;
    }
    if (lines.size() > TracebackLines)
        lines = lines.mid(lines.size() - TracebackLines);
    return lines.join(QLatin1Char('\n'));
}

void PythonRuntime::warnOnce(const QString& key, const QString& text)
{
    {
        ztMutexLocker lock(distinctErrors.mutex);
        if (distinctErrors.keys.contains(key))
            return;
        if (distinctErrors.keys.size() >= MaxDistinctErrors) {
            if (distinctErrors.full)
                return;
            distinctErrors.full = true;
            lock.unlock();
            qCWarning(lcPython).noquote().nospace()
                << ztLogOrigin("vxAlgorithm_python")
                       .after(QStringLiteral("%1 distinct Python errors logged; further ones are not")
                                  .arg(MaxDistinctErrors));
            return;
        }
        distinctErrors.keys.insert(key);
    }
    qCWarning(lcPython).noquote().nospace() << ztLogOrigin("vxAlgorithm_python").after(text);
}
