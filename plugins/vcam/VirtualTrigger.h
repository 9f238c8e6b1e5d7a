#ifndef VIRTUALTRIGGER_H
#define VIRTUALTRIGGER_H

#include "VirtualSettings.h"

#include <QString>

#include <chrono>
#include <cstdint>

// The schedule of a simulated hardware trigger, a photo-eye or an encoder,
// and what the simulated device makes of each of its triggers.
//
// Trigger n fires at n × period (+ the photo-eye's jitter) on the monotonic
// clock, counted from its zero (CLOCK_MONOTONIC 0, std::chrono::steady_clock's
// epoch): every virtual camera of a process with the same rate and seed sees
// the same trigger numbers at the same instants, as cameras wired to one
// photo-eye do. The jitter of trigger n depends on the seed and n alone; a
// trigger's fate (taken, missed, dropped) on the seed, n and the camera's key,
// so that each camera misses and drops on its own.
//
// A value: one thread at a time.
class VirtualTrigger
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Fate {
        Taken,   // the device takes the image and sends it
        Missed,  // the device never takes an image; its trigger counter counts it
        Dropped, // the device takes it (a frame id is used up) and never sends it
    };

    VirtualTrigger() = default;
    // For a camera set to Trigger::PhotoEye or Trigger::Encoder; lines is
    // what each encoder trigger takes (the band's lines).
    VirtualTrigger(const VirtualSettings::HardwareTrigger& settings, bool encoder, int lines, const QString& key);

    // The first trigger that fires at or after when.
    uint64_t firstAt(Clock::time_point when) const;
    Clock::time_point timeOf(uint64_t n) const;
    Fate fate(uint64_t n) const;
    // The encoder's counter when trigger n fires: pulses since its zero.
    int64_t encoderValue(uint64_t n) const { return int64_t(double(n) * m_pulsesPerTrigger); }

    // Triggers a second: the photo-eye's rate, or the encoder's pulse rate
    // over the pulses of one trigger (divider × lines).
    static double rateOf(const VirtualSettings::HardwareTrigger& settings, bool encoder, int lines);
    // A number in [0, 1) that depends on its three arguments only.
    static double unit(uint64_t a, uint64_t b, uint64_t c);

private:
    double m_periodNs = 1e8;
    double m_jitterNs = 0;
    double m_pulsesPerTrigger = 0;
    uint32_t m_seed = 1;
    uint64_t m_keyHash = 0;
    double m_miss = 0;
    double m_drop = 0;
};

#endif // VIRTUALTRIGGER_H
