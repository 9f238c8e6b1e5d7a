#ifndef ZTCAMERACONFIG_H
#define ZTCAMERACONFIG_H

#include "ICameraPlugin.h"
#include "core/zt_singleton_base.h"
#include "ztMutex.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

struct JsonFileContent;
class ztJsonReader;

// The list of cameras, one CameraRecord per camera key, read from and written
// to ./config/camera.json. Process-wide and thread-safe: the host's thread
// and the controller's command thread both reach it.
//
// The configuration owns its records. A record keeps its address from its
// creation to its deletion, because cameras hold pointers to it: the caller
// of removeCamera() destroys the key's camera first.
class ztCameraConfig : public zt_singleton_base<ztCameraConfig>
{
public:
    // Reads ./config/camera.json.
    ztCameraConfig();
    ~ztCameraConfig() override;
    ztCameraConfig(const ztCameraConfig&) = delete;
    ztCameraConfig& operator=(const ztCameraConfig&) = delete;

    // Adds a record for every key of the file that has none yet; a stored
    // record is never changed by a load. Warns about everything in the file
    // that does not read as expected, naming the camera and the member.
    void load();
    // Writes every record to the file.
    void save();
    // Writes root to path, so that a reader finds the old file or the new one,
    // never a part of one, and removes the temporary files that saves killed
    // half-way left beside it. True if the new file is in place; a warning
    // names the file and the reason otherwise. Refuses to write over anything
    // but a regular file.
    bool saveJsonToFile(const QJsonObject& root, const QString& path);

    QStringList keys() const;
    // Copies the stored record into out; false, out untouched, for an unknown key.
    bool getCamera(const QString& key, CameraRecord& out) const;
    // Copies every field of rec into the stored record; false for an unknown key.
    bool updateCamera(const QString& key, const CameraRecord& rec);
    // Updates the stored record but its state, or stores a new copy of rec.
    void setCamera(const QString& key, const CameraRecord& rec);
    void removeCamera(const QString& key);
    // The stored record, owned by the configuration, or null.
    CameraRecord* cameraRecord(const QString& key) const;
    QMap<QString, QString> cameraNames() const;

private:
    // Adds the records of a file's content and warns about what in it does
    // not read as expected.
    void readCameras(const JsonFileContent& content, ztJsonReader& reader) ZT_REQUIRES(m_mutex);
    // saveJsonToFile's work; the lock also keeps a save's writes apart from
    // another's.
    bool saveJsonToFileLocked(const QJsonObject& root, const QString& path) ZT_REQUIRES(m_mutex);

    // the mutex protects the two members below
    mutable ztMutex m_mutex;
    QMap<QString, CameraRecord*> m_records ZT_GUARDED_BY(m_mutex);
    // set when the last load met anything in camera.json that the records
    // cannot hold (no parse, wrong structure, wrong types, unknown members),
    // so that the next save keeps that file as camera.json.bak
    bool m_keepUnreadable ZT_GUARDED_BY(m_mutex) = false;
};

#endif // ZTCAMERACONFIG_H
