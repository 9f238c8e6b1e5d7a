/*
 * Routes each result and lost-trigger map to the assembler that claims its camera, and drives the
 * expiry of all assemblers from one timer. Definitions must be set before start(), which does
 * nothing on an empty set. After that, offers and timer ticks reach the assemblers until finish()
 * stops the timer and closes what is open.
 */
#include "CPartSet.h"

CPartSet::CPartSet(Sink sink)
    : m_sink(std::move(sink))
{
    m_timer.setInterval(ExpiryTickMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this]() { expire(); });
}

CPartSet::~CPartSet() = default;

void CPartSet::setDefinitions(const QList<PartDefinition>& definitions)
{
    // The lookup is cleared first because it holds bare pointers to what m_assemblers owns.
    // Pointers handed out by byName() die here too.
    m_byCamera.clear();
    m_assemblers.clear();
    for (const PartDefinition& definition : definitions) {
        m_assemblers.push_back(std::make_unique<CPartAssembler>(definition, m_sink));
        for (const QString& camera : definition.cameras)
            m_byCamera.insert(camera, m_assemblers.back().get());
    }
}

QList<PartDefinition> CPartSet::definitions() const
{
    QList<PartDefinition> definitions;
    for (const auto& assembler : m_assemblers)
        definitions << assembler->definition();
    return definitions;
}

CPartAssembler* CPartSet::byName(const QString& name) const
{
    for (const auto& assembler : m_assemblers) {
        if (assembler->definition().name == name)
            return assembler.get();
    }
    return nullptr;
}

void CPartSet::start()
{
    if (!m_assemblers.empty())
        m_timer.start();
}

void CPartSet::offer(const QString& cameraKey, const QVariantMap& map, int64_t imageNumber)
{
    // value() gives null for a camera that is in no definition, so its results are dropped here.
    CPartAssembler* assembler = m_byCamera.value(cameraKey);
    if (assembler)
        assembler->offer(cameraKey, map, imageNumber, CPartAssembler::monotonicNowUs());
}

void CPartSet::offerLost(const QString& cameraKey, const QVariantMap& lost)
{
    CPartAssembler* assembler = m_byCamera.value(cameraKey);
    if (assembler)
        assembler->offerLost(cameraKey, lost, CPartAssembler::monotonicNowUs());
}

void CPartSet::expire()
{
    // One clock reading, so every assembler judges this tick by the same time.
    const int64_t now = CPartAssembler::monotonicNowUs();
    for (const auto& assembler : m_assemblers)
        assembler->expire(now);
}

void CPartSet::finish()
{
    m_timer.stop();
    for (const auto& assembler : m_assemblers)
        assembler->finish();
}
