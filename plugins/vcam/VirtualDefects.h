// Where the virtual camera puts the defects of its synthetic web, and the grey
// levels it paints. Header-only and pure: the camera and the tests that check
// what an inspection found compute the same list from the camera's seed and
// defect_rate, the image's size and its image number.
//
// Image numbers count a camera's images from 0 since the camera was created
// and go on across stop and start. The camera sends a refused frame again, so
// no image is lost: the library's n-th completed image of the camera is the
// camera's image n.
#ifndef VIRTUALDEFECTS_H
#define VIRTUALDEFECTS_H

#include <cstdint>
#include <vector>

// Grey levels of the synthetic image before exposure and gain scale them: the
// web lies within WebLevel ± WebContrast, a defect is flat at its level.
namespace VirtualLevels {
constexpr int WebLevel = 128;
constexpr int WebContrast = 24;
constexpr int Dark = 24;
constexpr int Bright = 232;
} // namespace VirtualLevels

// A round blob: every pixel within radius of the centre (dx² + dy² <= r²). A
// value: one thread at a time.
struct VirtualDefect
{
    int x = 0;       // centre column
    int y = 0;       // centre row of the whole image, not of a band
    int radius = 0;  // 2 to 10, so 5 to 21 pixels across
    bool dark = false;
};

// splitmix64: cheap, and the same on every platform.
inline uint64_t virtualMix(uint64_t v)
{
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

// The defects of image imageNo, rate of them on average: floor(rate), and one
// more with the probability of rate's fraction. A blob lies
// wholly inside the image; an image too small for one has none.
inline std::vector<VirtualDefect> virtualDefects(uint32_t seed, int64_t imageNo, int width, int height,
                                                 double rate)
{
    std::vector<VirtualDefect> defects;
    if (!(rate > 0) || width <= 0 || height <= 0)
        return defects;
    uint64_t state = virtualMix((uint64_t(seed) << 32) ^ virtualMix(uint64_t(imageNo)));
    auto next = [&state]() { return state = virtualMix(state); };
    int count = int(rate);
    if (double(next() >> 11) / 9007199254740992.0 < rate - count)
        ++count;
    for (int i = 0; i < count; ++i) {
        VirtualDefect d;
        d.radius = 2 + int(next() % 9);
        const uint64_t x = next();
        const uint64_t y = next();
        d.dark = (next() & 1) != 0;
        const int room = 2 * d.radius + 1;
        if (width < room || height < room)
            continue;
        d.x = d.radius + int(x % uint64_t(width - room + 1));
        d.y = d.radius + int(y % uint64_t(height - room + 1));
        defects.push_back(d);
    }
    return defects;
}

#endif // VIRTUALDEFECTS_H
