#ifndef CPARTSET_H
#define CPARTSET_H

#include "CPartAssembler.h"
#include "PartRecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

// The parts a station declares (PartsFile), one CPartAssembler each, fed
// with the session's results and lost-trigger maps by camera, and a timer
// that hands on the parts whose time is up. The session owns it; every part
// record goes to the sink it is given.
//
// Host's thread only: the timer runs in its event loop.
class CPartSet
{
public:
    using Sink = CPartAssembler::Sink;

    // How often open parts are looked at for their time: a part is handed
    // on at most this late after its window and result wait.
    static constexpr int ExpiryTickMs = 20;

    explicit CPartSet(Sink sink);
    ~CPartSet();
    CPartSet(const CPartSet&) = delete;
    CPartSet& operator=(const CPartSet&) = delete;

    // Takes the definitions, replacing any before.
    void setDefinitions(const QList<PartDefinition>& definitions);
    bool isEmpty() const { return m_assemblers.empty(); }
    QList<PartDefinition> definitions() const;
    const std::vector<std::unique_ptr<CPartAssembler>>& assemblers() const { return m_assemblers; }
    // The assembler of the definition called name; null for none.
    CPartAssembler* byName(const QString& name) const;

    // Starts the expiry timer, if there are parts.
    void start();
    // A result map of the camera; imageNumber is the host's number of its image.
    void offer(const QString& cameraKey, const QVariantMap& map, int64_t imageNumber);
    // A lost record of the camera: what its map's "lost" holds.
    void offerLost(const QString& cameraKey, const QVariantMap& lost);
    // Stops the timer and hands on every open part, incomplete.
    void finish();

private:
    void expire();

    Sink m_sink;
    std::vector<std::unique_ptr<CPartAssembler>> m_assemblers;
    QHash<QString, CPartAssembler*> m_byCamera; // a camera is in one definition at most
    QTimer m_timer;
};

#endif // CPARTSET_H
