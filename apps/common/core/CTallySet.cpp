/*
 * Builds one tally per camera and indexes it by key and by id. populate() passes every configured
 * camera through add() and gathers the warnings, and tag() later finds the tally from the id
 * alone.
 */
#include "CTallySet.h"

#include "CCameraTally.h"

#include "ICoreCtrl.h"

CTallySet::CTallySet() = default;
CTallySet::~CTallySet() = default;

QStringList CTallySet::populate(ICoreCtrl* core)
{
    QStringList warnings;
    for (const QString& key : core->IGetCameraKeys()) {
        CameraRecord record;
        core->IGetCameraConfig(key, record);
        const QString warning = add(key, record.id);
        if (!warning.isEmpty())
            warnings.append(warning);
    }
    return warnings;
}

QString CTallySet::add(const QString& key, int id)
{
    QString warning;
    if (CCameraTally* twin = m_byId.value(id))
        warning = QStringLiteral("cameras %1 and %2 share the id %3, so ImageVariantFunc "
                                 "cannot tell their images apart; both count as %1's")
                      .arg(twin->key(), key)
                      .arg(id);
    m_tallies.push_back(std::make_unique<CCameraTally>(key));
    // The tally lives on the heap, so this pointer stays valid when the vector grows.
    CCameraTally* tally = m_tallies.back().get();
    m_cameras.append(tally);
    m_byKey.insert(key, tally);
    // The first camera keeps a shared id: with A and then B on id 3, tag(3) draws from A, while
    // byKey() still finds B's own tally.
    if (!m_byId.contains(id))
        m_byId.insert(id, tally);
    return warning;
}

QVariant CTallySet::tag(int cameraId) const
{
    CCameraTally* camera = m_byId.value(cameraId);
    return camera ? camera->tag() : QVariant();
}
