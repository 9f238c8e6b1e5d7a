#ifndef ZTDYNAMICLOADER_H
#define ZTDYNAMICLOADER_H

#include <QString>
#include <QStringList>

// What the system's dynamic loader would do with a plug-in file, asked before
// the file is handed to it. The loader trusts what it opens: a FIFO makes its
// open wait for a writer for good, and a file shorter than its ELF headers
// say is mapped beyond its end, which kills the process with SIGBUS at the
// first touch. So the library never hands it a bare name to search for
// itself, only a file these functions found and checked; zthost checks
// the same way before it tries a file. Platform code: the only place that
// knows the loader's search, its cache and the ELF layout. Any thread.

// The files the loader would try for a bare file name (such as
// "libvxCam_100.so"), in its order, whether they exist or not: each folder
// of LD_LIBRARY_PATH as the environment holds it now (':' or ';' between
// folders, an empty one meaning the working folder), then every entry of
// that name in the loader's cache (/etc/ld.so.cache, as ldconfig wrote it),
// then the loader's default folders (as it reports them through dlinfo).
QStringList loaderSearchFiles(const QString& fileName);

// The parts of that search, for a person to read or a folder listing:
// LD_LIBRARY_PATH's folders as the environment holds them now, the file
// names the loader's cache holds, and the loader's default folders.
QStringList libraryPathFolders();
QStringList loaderCacheFileNames();
QStringList loaderDefaultFolders();

// Why path must not be handed to the loader, empty when it may: the
// system's reason when it cannot be looked at, "not a regular file: a FIFO"
// (or a folder, a device, a socket), or "truncated: ..." when an ELF file of
// this machine's kind is shorter than its program headers say. Anything
// else, such as a file that is no ELF at all, is left for the loader to
// refuse: it reads the headers before it maps anything.
QString loaderRefusal(const QString& path);

#endif // ZTDYNAMICLOADER_H
