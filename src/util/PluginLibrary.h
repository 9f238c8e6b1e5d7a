#ifndef PLUGINLIBRARY_H
#define PLUGINLIBRARY_H

#include "util/PluginFile.h"

// A loaded plug-in library of one kind: PluginFile with its two exports
// typed. The library's one way to load a plug-in, for cameras
// (CameraCreateFunc, CameraDeleteFunc) and for the algorithm. One thread at
// a time, as PluginFile.
template <typename CreateFunc, typename DeleteFunc>
class PluginLibrary : public PluginFile
{
public:
    // Null unless the last load() gave Loaded.
    CreateFunc createFunc() const { return reinterpret_cast<CreateFunc>(createSymbol()); }
    DeleteFunc deleteFunc() const { return reinterpret_cast<DeleteFunc>(deleteSymbol()); }
};

#endif // PLUGINLIBRARY_H
