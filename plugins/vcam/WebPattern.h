#ifndef WEBPATTERN_H
#define WEBPATTERN_H

#include <cstdint>
#include <vector>

// The virtual camera's synthetic picture: a web of mid grey with a smooth,
// low-contrast texture that runs on down the image by one image height per
// image, as a moving web under a camera would, and the dark and bright blobs
// of VirtualDefects.h on it. Levels as VirtualLevels gives them, scaled by the
// camera's brightness. One thread at a time: the camera's run state.
class WebPattern
{
public:
    // Builds the texture for images of that width: one pass over a tile, so
    // call it when the width or the seed changes, not per image.
    void reset(int width, uint32_t seed);
    int width() const { return m_width; }
    uint32_t seed() const { return m_seed; }

    // Paints image imageNo, height rows of width() pixels in a format the
    // camera makes, into pixels (rows packed back to back).
    void render(int64_t imageNo, int height, int format, double brightness, double defectRate,
                uint8_t* pixels) const;

private:
    // Rows of the texture before it repeats: a multiple of both noise cells,
    // and of no common image height, so that images differ.
    static constexpr int TileRows = 544;

    int m_width = 0;
    uint32_t m_seed = 0;
    std::vector<uint8_t> m_tile; // TileRows rows of m_width grey levels
};

#endif // WEBPATTERN_H
