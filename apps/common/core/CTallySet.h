#ifndef CTALLYSET_H
#define CTALLYSET_H

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

class CCameraTally;
class ICoreCtrl;

// One CCameraTally per configured camera, found by key (the host's callbacks)
// and by CameraRecord::id (ImageVariantFunc). The set owns the tallies.
//
// Host's thread only, but for tag(): the set is filled before IStart and
// only read afterwards, so the camera threads call tag() without a lock.
class CTallySet
{
public:
    CTallySet();
    ~CTallySet();
    CTallySet(const CTallySet&) = delete;
    CTallySet& operator=(const CTallySet&) = delete;

    // A tally for every camera the controller configures, in key order;
    // core stays the caller's. What the host should tell its user: cameras
    // that share an id, whose images cannot be told apart.
    QStringList populate(ICoreCtrl* core);
    // One camera more, of that key and CameraRecord::id; what to tell the
    // user about it, or empty.
    QString add(const QString& key, int id);

    bool isEmpty() const { return m_cameras.isEmpty(); }
    const QList<CCameraTally*>& cameras() const { return m_cameras; }
    CCameraTally* byKey(const QString& key) const { return m_byKey.value(key); }

    // The host's ImageVariantFunc: the camera's next tag, or nothing for an
    // unknown id. The camera's pushing thread.
    QVariant tag(int cameraId) const;

private:
    std::vector<std::unique_ptr<CCameraTally>> m_tallies;
    QList<CCameraTally*> m_cameras; // the same, in key order
    QHash<int, CCameraTally*> m_byId;
    QHash<QString, CCameraTally*> m_byKey;
};

#endif // CTALLYSET_H
