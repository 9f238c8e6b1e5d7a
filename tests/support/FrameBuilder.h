#ifndef FRAMEBUILDER_H
#define FRAMEBUILDER_H

#include "ICameraPlugin.h"

#include <QtGlobal>

#include <memory>

// Builds the CameraFrame a camera would push, with its pixels, for tests of
// the image buffer and the frame intake.
//
// The builder owns one frame, its pixel buffer and a CameraRecord (key "cam",
// id 1, height 0) that the frame points to unless useRecord() named another,
// such as the camera configuration's own record. Each build() replaces the
// previous frame's pixels, so keep one builder per frame that must stay alive.
//
// The pixel buffer holds exactly lines × rowLength(width, bits) bytes, rows
// back to back, so that AddressSanitizer reports any read past the band. Byte
// b of frame row r is patternByte(firstRow + r, b, seed): give each band of an
// image its image row as firstRow, and checkRows() can then tell whether every
// image row holds the right frame row.
//
// For a malformed frame, build a sound one and then change the fields of
// frame() (width, lines, bitsPerPixel, data, record): the buffer keeps its
// size, so a reader that trusts the changed fields is caught.
class FrameBuilder
{
public:
    FrameBuilder();
    FrameBuilder(const FrameBuilder&) = delete;
    FrameBuilder& operator=(const FrameBuilder&) = delete;

    // A frame of that geometry, or null when width, lines or bits are below 0
    // or the band would exceed 1 GiB. Fields not named here are zero.
    CameraFrame* build(int width, int lines, int bitsPerPixel, int format, int seed = 0,
                       int firstRow = 0);

    CameraFrame* frame() { return &m_frame; }
    // The builder's own record; set its key and height before build().
    CameraRecord& record() { return m_record; }
    // Frames built from now on point to record (not owned; null for none).
    void useRecord(CameraRecord* record);

    // Bytes of one frame row: width × ((bits + 7) / 8).
    static int rowLength(int width, int bitsPerPixel);
    static uchar patternByte(int row, int byteInRow, int seed);
    // Checks rows rows of an image, stride bytes apart from pixels, against
    // pattern rows firstRow, firstRow + 1, ... over their first bytes bytes.
    // Returns the index (from 0) of the first row that differs, or -1.
    static int checkRows(const uchar* pixels, qsizetype stride, int rows, int bytes,
                         int firstRow, int seed);

private:
    CameraRecord m_record;
    CameraRecord* m_recordInUse;
    CameraFrame m_frame;
    std::unique_ptr<uint8_t[]> m_pixels;
};

#endif // FRAMEBUILDER_H
