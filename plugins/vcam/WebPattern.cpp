#include "WebPattern.h"

#include "VirtualDefects.h"
#include "VirtualSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

float smoothStep(float t)
{
    return t * t * (3 - 2 * t);
}

// One octave of value noise: random values on a lattice of cell pixels,
// blended smoothly in between; it wraps after rows rows, so the web runs on
// without a seam when the tile repeats.
void addOctave(std::vector<float>& tile, int width, int rows, int cell, float amplitude, uint64_t salt)
{
    const int columns = width / cell + 2;
    const int latticeRows = rows / cell;
    std::vector<float> lattice(size_t(columns) * latticeRows);
    for (size_t i = 0; i < lattice.size(); ++i)
        lattice[i] = float(virtualMix(salt + i) >> 40) / float(1 << 23) - 1;
    for (int y = 0; y < rows; ++y) {
        const float* top = &lattice[size_t(y / cell) * columns];
        const float* bottom = &lattice[size_t((y / cell + 1) % latticeRows) * columns];
        const float ty = smoothStep(float(y % cell) / cell);
        float* out = &tile[size_t(y) * width];
        for (int x = 0; x < width; ++x) {
            const int i = x / cell;
            const float tx = smoothStep(float(x % cell) / cell);
            const float upper = top[i] + (top[i + 1] - top[i]) * tx;
            const float lower = bottom[i] + (bottom[i + 1] - bottom[i]) * tx;
            out[x] += amplitude * (upper + (lower - upper) * ty);
        }
    }
}

// Paints levels through store(pixel address, level): the texture rows of the
// image, then the defects over them.
template <typename Store>
void paint(const uint8_t* tile, int tileRows, int width, int height, int bytesPerPixel, int64_t imageNo,
           uint32_t seed, double defectRate, uint8_t* pixels, Store store)
{
    const size_t rowBytes = size_t(width) * bytesPerPixel;
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = tile + size_t((imageNo * height + y) % tileRows) * width;
        uint8_t* row = pixels + y * rowBytes;
        for (int x = 0; x < width; ++x)
            store(row + x * bytesPerPixel, source[x]);
    }
    // The list is small (a few defects) and is the one the tests compute.
    for (const VirtualDefect& d : virtualDefects(seed, imageNo, width, height, defectRate)) {
        const uint8_t level = d.dark ? VirtualLevels::Dark : VirtualLevels::Bright;
        for (int dy = -d.radius; dy <= d.radius; ++dy) {
            uint8_t* row = pixels + size_t(d.y + dy) * rowBytes;
            for (int dx = -d.radius; dx <= d.radius; ++dx) {
                if (dx * dx + dy * dy <= d.radius * d.radius)
                    store(row + size_t(d.x + dx) * bytesPerPixel, level);
            }
        }
    }
}

} // namespace

void WebPattern::reset(int width, uint32_t seed)
{
    m_width = width;
    m_seed = seed;
    std::vector<float> tile(size_t(TileRows) * width, float(VirtualLevels::WebLevel));
    const uint64_t salt = virtualMix(seed);
    // Amplitudes add up to WebContrast: the web never gets near a defect's level.
    addOctave(tile, width, TileRows, 32, 16, salt);
    addOctave(tile, width, TileRows, 8, 8, virtualMix(salt));
    m_tile.resize(tile.size());
    std::transform(tile.begin(), tile.end(), m_tile.begin(),
                   [](float level) { return uint8_t(std::lround(level)); });
}

void WebPattern::render(int64_t imageNo, int height, int format, double brightness, double defectRate,
                        uint8_t* pixels) const
{
    uint8_t level8[256];
    uint16_t level16[256];
    for (int i = 0; i < 256; ++i) {
        level8[i] = VirtualSettings::scaled8(i, brightness);
        level16[i] = VirtualSettings::scaled16(i * 257, brightness);
    }
    const int bytes = VirtualSettings::bitsPerPixel(format) / 8;
    auto draw = [&](auto store) {
        paint(m_tile.data(), TileRows, m_width, height, bytes, imageNo, m_seed, defectRate, pixels, store);
    };
    switch (format) {
    case PixelFormat::GRAY8:
        draw([&level8](uint8_t* p, uint8_t level) { *p = level8[level]; });
        break;
    case PixelFormat::GRAY16:
        draw([&level16](uint8_t* p, uint8_t level) { std::memcpy(p, &level16[level], 2); });
        break;
    case PixelFormat::RGB24:
    case PixelFormat::BGR24:
        draw([&level8](uint8_t* p, uint8_t level) { p[0] = p[1] = p[2] = level8[level]; });
        break;
    default: // RGB32, BGR32
        draw([&level8](uint8_t* p, uint8_t level) {
            p[0] = p[1] = p[2] = level8[level];
            p[3] = 0xff;
        });
        break;
    }
}
