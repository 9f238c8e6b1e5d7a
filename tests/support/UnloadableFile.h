#ifndef UNLOADABLEFILE_H
#define UNLOADABLEFILE_H

#include "NotRegularFile.h"

#include <QString>

#include <memory>

// What must never reach the system's loader, made where a plug-in is looked
// for, for the object's life: a FIFO (the loader's open would wait for a
// writer; a FifoRescue ends the wait), a link to a device, or the first
// 4 KiB of a real plug-in (mapped beyond its end: SIGBUS).
class UnloadableFile
{
public:
    enum Kind { Fifo, DeviceLink, Truncated };

    // Adds the column "kind" and one row for each kind to the current test's data.
    static void addRows();

    // realPlugin: the file a Truncated one is cut from.
    UnloadableFile(const QString& path, Kind kind, const QString& realPlugin);
    ~UnloadableFile();
    UnloadableFile(const UnloadableFile&) = delete;
    UnloadableFile& operator=(const UnloadableFile&) = delete;
    bool isValid() const { return m_valid; }

    // The loaders' reason for refusing it, as a regular expression.
    static QString refusal(Kind kind);

private:
    QString m_path;
    bool m_valid = false;
    std::unique_ptr<NotRegularFile> m_special;
};

#endif // UNLOADABLEFILE_H
