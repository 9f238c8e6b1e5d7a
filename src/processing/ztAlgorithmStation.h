#ifndef ZTALGORITHMSTATION_H
#define ZTALGORITHMSTATION_H

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// The algorithm one camera runs, as a settings file names it. A value: one
// thread at a time.
struct ztAlgorithmEntry
{
    QString plugin;       // a valid algorithm name (ztPluginNames::isAlgorithmName)
    QString settingsFile; // relative to the working folder; empty: the plug-in's own
    // Why the entry cannot be run, for the camera's warning; empty when it can.
    // A camera whose entry names something that cannot be run is left
    // uninspected, never given another algorithm in its place.
    QString problem;

    // Reads the "plugin" and "settings" members of a camera's object, where
    // naming it in problems; a settings file is taken relative to folder.
    // Members other than those and extra are added to unknown, each as
    // "<where>"<name>": unknown" and the near name it may be a slip of
    // (ztJsonReader::didYouMean). Logs nothing.
    static ztAlgorithmEntry read(const QJsonObject& object, const QString& where, const QString& folder,
                                 const QStringList& extra, QStringList* unknown);
};

// The station's choice of algorithm per camera, from ./config/algorithms.json:
//
//   {"cameras": {"cam2": {"plugin": "vxAlgorithm_acme", "settings": "config/acme-cam2.json"}},
//    "recipe": "product-a"}
//
// A camera without an entry runs vxAlgorithm with its own settings, as does
// every camera when the file is missing. A value: one thread at a time.
struct ztAlgorithmStation
{
    static const QString Path;

    bool present = false; // the file exists
    QMap<QString, ztAlgorithmEntry> cameras;
    QString recipe; // the recipe to start with ("recipe"), empty for none

    // Reads the file, warning (zt.config) about what does not read.
    static ztAlgorithmStation load();
};

#endif // ZTALGORITHMSTATION_H
