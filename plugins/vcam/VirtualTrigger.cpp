#include "VirtualTrigger.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace {

// splitmix64's finaliser: well mixed for consecutive inputs.
uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// FNV-1a of the key's bytes.
uint64_t hashOf(const QString& key)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : key.toUtf8()) {
        h ^= uint8_t(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// The streams a trigger's numbers are drawn from.
enum Stream : uint64_t { JitterStream = 1, MissStream = 2, DropStream = 3 };

} // namespace

VirtualTrigger::VirtualTrigger(const VirtualSettings::HardwareTrigger& settings, bool encoder, int lines,
                               const QString& key)
    : m_periodNs(1e9 / rateOf(settings, encoder, lines))
    , m_jitterNs(encoder ? 0 : settings.jitterMs * 1e6)
    , m_pulsesPerTrigger(encoder ? double(settings.divider) * lines : 0)
    , m_seed(settings.seed)
    , m_keyHash(hashOf(key))
    , m_miss(settings.miss)
    , m_drop(settings.drop)
{
}

double VirtualTrigger::rateOf(const VirtualSettings::HardwareTrigger& settings, bool encoder, int lines)
{
    if (!encoder)
        return settings.rate;
    return settings.speedMmS * settings.pulsesPerMm / (double(settings.divider) * std::max(1, lines));
}

double VirtualTrigger::unit(uint64_t a, uint64_t b, uint64_t c)
{
    // 53 random bits, so that every value is a double exactly
    return double(mix(mix(mix(a) ^ b) ^ c) >> 11) * 0x1.0p-53;
}

VirtualTrigger::Clock::time_point VirtualTrigger::timeOf(uint64_t n) const
{
    // at most half a period early or late, so the triggers keep their order
    const double jitter = m_jitterNs > 0 ? (2 * unit(m_seed, n, JitterStream) - 1) * m_jitterNs : 0;
    const double ns = double(n) * m_periodNs + jitter;
    return Clock::time_point(std::chrono::nanoseconds(int64_t(std::max(0.0, ns))));
}

uint64_t VirtualTrigger::firstAt(Clock::time_point when) const
{
    const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
    // the earliest a trigger may come is half a period before its slot
    uint64_t n = uint64_t(std::max(0.0, std::floor((ns - m_jitterNs) / m_periodNs)));
    while (timeOf(n) < when)
        ++n;
    return n;
}

VirtualTrigger::Fate VirtualTrigger::fate(uint64_t n) const
{
    if (m_miss > 0 && unit(m_seed ^ m_keyHash, n, MissStream) < m_miss)
        return Fate::Missed;
    if (m_drop > 0 && unit(m_seed ^ m_keyHash, n, DropStream) < m_drop)
        return Fate::Dropped;
    return Fate::Taken;
}
