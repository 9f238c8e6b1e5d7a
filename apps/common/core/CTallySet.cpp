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
        if (CCameraTally* twin = m_byId.value(record.id))
            warnings.append(QStringLiteral("cameras %1 and %2 share the id %3, so ImageVariantFunc "
                                           "cannot tell their images apart; both count as %1's")
                                .arg(twin->key(), key)
                                .arg(record.id));
        m_tallies.push_back(std::make_unique<CCameraTally>(key));
        CCameraTally* tally = m_tallies.back().get();
        m_cameras.append(tally);
        m_byKey.insert(key, tally);
        if (!m_byId.contains(record.id))
            m_byId.insert(record.id, tally);
    }
    return warnings;
}

QVariant CTallySet::tag(int cameraId) const
{
    CCameraTally* camera = m_byId.value(cameraId);
    return camera ? camera->tag() : QVariant();
}
