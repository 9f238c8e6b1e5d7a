#ifndef CIMGPROC_H
#define CIMGPROC_H

#include "IAlgorithmPlugin.h"
#include "processing/IImgProc.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <mutex>

class QLibrary;

// One loaded algorithm plug-in library.
struct AlgorithmLib
{
    AlgorithmCreateFunc createFunc = nullptr;
    AlgorithmDeleteFunc deleteFunc = nullptr;
    QLibrary* library = nullptr; // owned

    // Loads the library from the first place loadPluginFile finds it and
    // resolves both exports; false, logged, when either fails.
    bool loadLibrary(const QString& fileName);
    // Forgets the exports and deletes the QLibrary object. The file itself
    // stays loaded until the process ends.
    void releaseLibrary();
};

// One algorithm object and the library whose Algorithm_Delete destroys it.
struct AlgorithmInstance
{
    IAlgorithm* algorithm = nullptr;
    AlgorithmLib* lib = nullptr; // not owned
};

// The algorithm host: one algorithm object per image worker thread, made in
// that thread at its first image and destroyed at unload.
class CImgProc : public IImgProc
{
public:
    CImgProc();
    ~CImgProc() override;
    CImgProc(const CImgProc&) = delete;
    CImgProc& operator=(const CImgProc&) = delete;

    // Before any worker exists; a failed load is logged and leaves the host
    // running without an algorithm.
    void loadAlgorithm();
    // After every worker has stopped: destroys the algorithm objects in this
    // thread and releases the library. A second call does nothing.
    void unloadAlgorithm();

    int IProcessImage(IImageObject* image) override;

private:
    typedef QMap<QString, AlgorithmInstance*> NamedInstances;

    // The calling thread's entry, inserted when missing. The reference stays
    // valid while other threads insert theirs: map nodes do not move.
    NamedInstances& threadInstances(Qt::HANDLE thread);

    // Processing is allowed; read by every worker.
    std::atomic<bool> m_loaded{false};
    AlgorithmLib* m_library = nullptr; // owned; changes only while no worker runs
    // Outer key: the creating thread's id; inner key: algorithm name. Owned.
    QMap<Qt::HANDLE, NamedInstances> m_instances;
    // the mutex protects the outer level of the map above; each inner map
    // belongs to its thread, which uses it without the lock
    std::recursive_mutex m_instancesMutex;
};

#endif // CIMGPROC_H
