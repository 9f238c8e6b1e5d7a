#ifndef PYTHONSETTINGS_H
#define PYTHONSETTINGS_H

#include <QJsonObject>
#include <QString>

// What the Python algorithm runs, from its settings file, a JSON object:
//
//   "module"          the module whose inspect(image, meta) runs; required
//   "path"            folder put first on the module search path (sys.path),
//                     relative to the working folder; default "." 
//   "writable_image"  true: inspect gets its own writable copy of the pixels
//                     instead of a read-only view of the library's; default false
//   "settings"        any JSON object, handed to inspect as meta["settings"]
//   "parallel_calls"  how many workers may be inside inspect at once
//                     (PythonCallGate.h); default 4
//
// A value: one thread at a time.
struct PythonSettings
{
    QString module;
    QString path = QStringLiteral(".");
    bool writableImage = false;
    QJsonObject settings;
    int parallelCalls = 4;
    // Why the file cannot be used, empty when it can: the module is missing
    // or the file unreadable. Warned about by load().
    QString problem;

    // Reads the file at path; bad keys are warned about and keep their
    // defaults. Any thread.
    static PythonSettings load(const QString& path);
};

#endif // PYTHONSETTINGS_H
