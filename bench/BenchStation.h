// A controller over a working directory of its own, as a host runs one: the
// benchmark names the cameras (their records and camera files) and the core
// settings; the host's thread counts the images shown and, for each camera,
// its results in a ledger with the frame's device id and stamp and the
// stages of the "frame" map. What the benchmarks on real camera plug-ins
// (GigE, virtual) share.
#ifndef BENCHSTATION_H
#define BENCHSTATION_H

#include "BenchFrameLedger.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class ICoreCtrl;

class BenchStation
{
public:
    // One camera's record; cameraFile is the camera_file's JSON, none when empty.
    struct Camera
    {
        QString key;
        int type = 0;
        int width = 0;
        int height = 0;
        QString format = QStringLiteral("GRAY8");
        QByteArray cameraFile;
    };

    BenchStation() = default;
    // Stops first.
    ~BenchStation();
    BenchStation(const BenchStation&) = delete;
    BenchStation& operator=(const BenchStation&) = delete;

    // Writes the working directory (coreSetting, a JSON object's members or
    // empty, as "core_setting"; algorithmSettings, the sample algorithm's
    // config/algorithm.json, none when empty), makes the controller in it,
    // registers a ShowImageFunc and an AlgorithmResultFunc, and starts it.
    // Each camera's ledger keeps up to samples results. False, said on
    // stderr, when it cannot; the workers started otherwise (workers()).
    bool start(const std::vector<Camera>& cameras, const QByteArray& coreSetting, const QByteArray& algorithmSettings,
               size_t samples);
    // Stops and frees the controller; the ledgers stay. Nothing when not started.
    void stop();

    // Runs the host's event loop, where the deliveries come, for ms milliseconds.
    static void runFor(int ms);

    int workers() const { return m_workers; }
    long long shown() const { return m_shown; }
    long long results() const;
    // The ledger of a camera's results; null for a key not started.
    const BenchFrameLedger* ledger(const QString& key) const;

private:
    bool write(const QString& name, const QByteArray& content);

    QTemporaryDir m_dir;
    QString m_previous;
    ICoreCtrl* m_core = nullptr;
    int m_workers = 0;
    long long m_shown = 0;
    QMap<QString, std::shared_ptr<BenchFrameLedger>> m_ledgers;
};

#endif // BENCHSTATION_H
