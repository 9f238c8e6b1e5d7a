#ifndef DISPLAYCOLOUR_H
#define DISPLAYCOLOUR_H

#include <QImage>

// A display image as the screen shows it. The library puts the camera's bytes
// unchanged into a container that fits their size (BGR24 and RGB24 both in
// Format_RGB888, BGR32 and RGB32 both in Format_RGB32, GRAY16 in
// Format_RGB555), so the colours come from the camera's PixelFormat code, not
// from the container.
//
// Any thread; it keeps nothing.
namespace DisplayColour {

// An image in Format_RGB32; a null image for a container that does not
// match pixelFormat. The pixels are shared when no conversion is needed.
QImage toRgb32(const QImage& display, int pixelFormat);
// The same pixels in a format whose PNG keeps every bit the camera sent, in
// true colour: Format_Grayscale8 and Format_Grayscale16 for grey,
// Format_RGB888 for 24-bit colour, Format_RGB32 for 32-bit colour (its
// unused byte left out). A null image for a container that does not match
// pixelFormat, and for RGB48, whose container holds only part of its pixels.
// The pixels are shared when the container's bytes need no change.
QImage toLossless(const QImage& display, int pixelFormat);
// The value of the pixel at x, y as the camera sent it: "128" for grey,
// "R 10 G 20 B 30" for colour; empty outside the image.
QString pixelText(const QImage& display, int pixelFormat, int x, int y);

} // namespace DisplayColour

#endif // DISPLAYCOLOUR_H
