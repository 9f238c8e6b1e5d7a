#ifndef PLUGINFILE_H
#define PLUGINFILE_H

#include <QString>
#include <QStringList>

#include <memory>

class QLibrary;

// One plug-in file loaded and its two exports resolved: the part of
// PluginLibrary that does not depend on the exports' types.
//
// A plug-in of name "vxCam_100" (no "lib", no suffix) is the file
// libvxCam_100.so, looked for in order: where the system's loader would
// search for it (loaderSearchFiles: LD_LIBRARY_PATH, its cache, its default
// folders), then the folder the shipped plug-ins are installed into, then the
// folder the library itself was loaded from. Each file once. A name with a
// folder of its own ("/opt/cams/vxCam_100") is looked for in that folder
// only. Every file is checked before it is loaded (loaderRefusal): a FIFO or
// a truncated file is refused and the next place tried.
//
// One thread at a time; the caller serialises the loads of one file.
class PluginFile
{
public:
    enum Outcome {
        Loaded,       // a file loaded with both exports
        NotLoaded,    // no place gave a file that loads
        ExportMissing // a file loaded, without one of the exports or both
    };

    PluginFile();
    // Forgets the exports; never unloads the file (see release()).
    ~PluginFile();
    PluginFile(const PluginFile&) = delete;
    PluginFile& operator=(const PluginFile&) = delete;

    // Loads name from the first of its places that loads and resolves the
    // exports createName and deleteName there. A file that loads is the
    // last place tried, whatever its exports.
    Outcome load(const QString& name, const char* createName, const char* deleteName);
    // The file loaded, empty before a load that got one.
    QString fileName() const;
    // Every place tried before the file loaded, or all of them when none
    // did, each with its reason, in order, separated by "; "; then, for
    // ExportMissing, "<file> does not export <names>". Empty after a load
    // that the first place gave.
    QString failure() const { return m_failure; }
    // Of those places, the files that were there and were refused or did not
    // load, each with its reason: what a load that got a file later passed
    // over. Empty when there were none.
    QString passedOver() const { return m_passedOver.join(QStringLiteral("; ")); }

    // Forgets the exports and deletes the QLibrary object. The file stays
    // loaded until the process ends: objects the plug-in made (and values in
    // result maps still queued for the host) may live on its code.
    void release();

    // An optional export of the file loaded, null when it has none or no
    // file is loaded.
    QFunctionPointer optionalSymbol(const char* name) const;

protected:
    QFunctionPointer createSymbol() const { return m_create; }
    QFunctionPointer deleteSymbol() const { return m_delete; }

private:
    // Loads file if it may be loaded and loads; else adds the reason to
    // reasons and, when the file is there, to m_passedOver.
    bool loadFile(const QString& file, QStringList* reasons);

    std::unique_ptr<QLibrary> m_library;
    QFunctionPointer m_create = nullptr;
    QFunctionPointer m_delete = nullptr;
    QString m_failure;
    QStringList m_passedOver;
};

#endif // PLUGINFILE_H
