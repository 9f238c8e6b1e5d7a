#ifndef ZTRECIPE_H
#define ZTRECIPE_H

#include "processing/ztAlgorithmStation.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// One product's settings for the station: per camera, the algorithm's
// settings file (and, optionally, the algorithm and the camera's exposure
// and gain), kept together in ./config/recipes/<name>/ with the recipe file
// recipe.json:
//
//   {"cameras": {"top": {"settings": "top.json", "exposure": 4000, "gain": 2},
//                "side": {"plugin": "vxAlgorithm_acme", "settings": "side.json"}}}
//
// Settings files are plain file names in the recipe's folder, so the folder
// holds the whole recipe and its content hash covers it. A recipe is read
// whole or refused: one problem and none of it is taken. A value: one thread
// at a time.
struct ztRecipe
{
    // The settings of one camera in the recipe.
    struct Camera
    {
        // "plugin" and "settings" as the station file reads them; the
        // plug-in is the station's for the camera unless pluginGiven
        ztAlgorithmEntry algorithm;
        bool pluginGiven = false;
        bool setsExposure = false;
        bool setsGain = false;
        int exposure = 0;
        int gain = 0;
    };

    QString name;
    QString folder; // ./config/recipes/<name>
    // SHA-256, in hex, of recipe.json's bytes followed by those of each
    // camera's settings file, cameras in key order: what
    //   cat recipe.json <the files in that order> | sha256sum
    // prints.
    QByteArray hash;
    QMap<QString, Camera> cameras;
    // The content hash of each settings file, by its path.
    QMap<QString, QByteArray> settingsHashes;

    // A recipe name: letters, digits, '_', '-' and '.', at most 64, not
    // beginning with '.'. Nothing else reaches the file system.
    static bool isName(const QString& name);
    // Reads the recipe of name; false, with *reason naming the file and the
    // problem, when any part of it cannot be read. Logs nothing; any thread.
    static bool load(const QString& name, ztRecipe& out, QString* reason);
};

#endif // ZTRECIPE_H
