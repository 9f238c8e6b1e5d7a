#ifndef PYTHONRUNTIME_H
#define PYTHONRUNTIME_H

#include "PythonCallGate.h"
#include "PythonSettings.h"

#include <pybind11/pybind11.h>

#include <QString>

#include <memory>

// The one CPython interpreter of the process, shared by every image worker,
// and the module they all run.
//
// The interpreter is started once per process, by the first algorithm object
// made, or taken over as it is when the host runs one already. It is never
// finalised: numpy and OpenCV's modules cannot be imported again into a new
// interpreter, and a worker may still hold Python objects when the host
// lets go of the plug-in, which is therefore marked never to be unloaded
// (linked with -z nodelete), so that a dlclose leaves interpreter and
// objects in place instead of pulling the code from under them.
//
// The workers share one interpreter and its global interpreter lock (GIL):
// Python code of two workers never runs at the same time, while numpy's and
// OpenCV's heavy calls release the lock and so run side by side. Each worker
// thread takes the lock per image (Gil).
//
// Thread-safe: any thread, with the lock not held, except where said.
class PythonRuntime
{
public:
    // Holds the GIL in the calling thread for its scope, in a Python
    // thread state made for the scope (PyGILState_Ensure). Keeping one per
    // worker thread instead would save a microsecond per image, but a thread
    // cannot free it as it ends: Python's own thread key is cleared first.
    // Only after start() returned true.
    class Gil
    {
    public:
        Gil();
        ~Gil();
        Gil(const Gil&) = delete;
        Gil& operator=(const Gil&) = delete;

    private:
        int m_state;
    };

    // What the workers run: the settings and the module's inspect function.
    // A value; its Python objects are handled with the GIL held.
    struct Module
    {
        PythonSettings settings;
        pybind11::object inspect;
        pybind11::object extraSettings; // settings["settings"] as a dict
        pybind11::object jsonLoads;     // json.loads, for the frame entry
        std::shared_ptr<PythonCallGate> gate; // of every object of the settings file
    };

    // Starts the interpreter once per process; false, with the reason, when
    // it cannot be started or cannot import numpy.
    static bool start(QString& reason);

    // The module named by the settings file at settingsPath, read and
    // imported once per process: its settings are warned about once, and an
    // import that fails is warned about with its traceback and not tried
    // again (a worker's object for a module that did not import would fail
    // the same way; restart to try again). False when there is no module to
    // run. The caller holds no GIL; module's objects are copied under it.
    static bool module(const QString& settingsPath, Module& module);

    // The exception being handled, for the log and the result: its type and
    // message, and the last lines of its traceback. key tells distinct
    // errors apart: the type and where it was raised. The GIL held.
    static QString describe(pybind11::error_already_set& error, QString* key = nullptr);

    // Warns text, unless an error of key was warned about before: an error
    // of every image is logged once, not at the image rate. At most
    // MaxDistinctErrors keys are kept; beyond them one line says that
    // further errors go unlogged.
    static void warnOnce(const QString& key, const QString& text);
    static constexpr int MaxDistinctErrors = 256;
};

#endif // PYTHONRUNTIME_H
