/*
 * Puts a FIFO or a symbolic link to /dev/zero at the given path and keeps whether that worked,
 * which a test must check before it relies on the path.
 */
#include "NotRegularFile.h"

#include <QFile>
#include <QtTest>

#include <sys/stat.h>

void NotRegularFile::addRows()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("fifo") << int(Fifo);
    QTest::newRow("link to /dev/zero") << int(DeviceLink);
}

NotRegularFile::NotRegularFile(const QString& path, Kind kind)
{
    if (kind == Fifo) {
        m_valid = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        m_rescue = std::make_unique<FifoRescue>(path);
    } else {
        m_valid = QFile::link(QStringLiteral("/dev/zero"), path);
    }
}
