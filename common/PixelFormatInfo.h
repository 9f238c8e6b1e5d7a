#ifndef PIXELFORMATINFO_H
#define PIXELFORMATINFO_H

#include "ICameraPlugin.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVector>

// What the library, the shipped plug-ins and the hosts know of each
// PixelFormat code: the name camera.json spells it with, the bits a pixel of
// a frame takes, and the QImage format the library assembles the frames into.
// The container holds the camera's bytes unchanged, so it does not tell the
// colours: BGR24 and RGB24 share Format_RGB888, BGR32 and RGB32 share
// Format_RGB32, and GRAY16 lies in Format_RGB555. A layer's own facts of a
// format (a GenICam name, an OpenCV type, how to show it) stay in that layer,
// keyed by the code.
//
// Thread-safe: a constant table, no lock.
struct PixelFormatInfo
{
    int code;                 // PixelFormat code
    const char* name;         // as camera.json spells it
    int bitsPerPixel;         // of a pixel in a frame; 0 for None
    QImage::Format container; // of the assembled image; Format_Invalid for None

    // The entry of a code, null for a code without one (6 to 10, 13, ...).
    static const PixelFormatInfo* find(int code);
    // The entry of a name, compared exactly and case-sensitively; null for
    // any text that names no format. "None" names the entry of None.
    static const PixelFormatInfo* find(const QString& name);

    // The bits a pixel of a code takes; 0 for None and a code without an entry.
    static int bitsPerPixelOf(int code);
    // The container of a code; Format_Invalid for None and a code without an entry.
    static QImage::Format containerOf(int code);

    // Every entry, None first, in the order of the codes.
    static const PixelFormatInfo* begin();
    static const PixelFormatInfo* end();

    // The names of the formats an image can have: every entry but None, in
    // the order of the codes.
    static QStringList imageFormatNames();

    // The colour table of every GRAY8 image (Format_Indexed8): one, shared,
    // instead of 256 entries built per image.
    static const QVector<QRgb>& greyColorTable();
};

#endif // PIXELFORMATINFO_H
