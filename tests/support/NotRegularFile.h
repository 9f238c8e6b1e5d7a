#ifndef NOTREGULARFILE_H
#define NOTREGULARFILE_H

#include "FifoRescue.h"

#include <QString>

#include <memory>

// Something that is not a regular file where a settings file is read: a
// FIFO (with a FifoRescue, so a reader that opens it anyway ends) or a link
// to /dev/zero. For tests whose readers must refuse both.
class NotRegularFile
{
public:
    enum Kind { Fifo, DeviceLink };

    // Adds the column "kind" and one row for each kind to the current test's data.
    static void addRows();

    NotRegularFile(const QString& path, Kind kind);
    bool isValid() const { return m_valid; }

private:
    bool m_valid = false;
    std::unique_ptr<FifoRescue> m_rescue;
};

#endif // NOTREGULARFILE_H
