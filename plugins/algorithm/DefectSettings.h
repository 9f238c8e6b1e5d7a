#ifndef DEFECTSETTINGS_H
#define DEFECTSETTINGS_H

#include <QString>

// The inspector's limits. Each key of the settings file, a JSON object, sets
// the member beside it; a missing file or key keeps the default. A value: one
// thread at a time.
struct DefectSettings
{
    int darkThreshold = 40;     // "dark_threshold": grey levels below the local background that make a dark defect pixel
    int brightThreshold = 40;   // "bright_threshold": grey levels above it that make a bright one
    int minArea = 4;            // "min_area": pixels; smaller spots are noise, not defects
    int backgroundKernel = 51;  // "background_kernel": side in pixels of the box that estimates the background
    int maxDefects = 0;         // "max_defects": more defects than this make the verdict "NG"

    // Reads the file at path. A missing file gives the defaults silently; an
    // unreadable or malformed one, one that is no regular file or is larger
    // than 16 MiB, gives a warning and the defaults; a bad or unknown key
    // gives a warning and leaves that member at its default. Every worker's
    // algorithm object reads the file, but a file the same as at the last
    // reading is not warned about again. Any thread.
    static DefectSettings load(const QString& path);
};

#endif // DEFECTSETTINGS_H
