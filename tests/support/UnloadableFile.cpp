/*
 * Puts a file of the chosen kind at the path for the object's life. The constructor clears the
 * path, makes the file and records in m_valid whether that worked; the destructor removes it.
 */
#include "UnloadableFile.h"

#include <QFile>
#include <QtTest>

void UnloadableFile::addRows()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("FIFO") << int(Fifo);
    QTest::newRow("link to a device") << int(DeviceLink);
    QTest::newRow("truncated") << int(Truncated);
}

UnloadableFile::UnloadableFile(const QString& path, Kind kind, const QString& realPlugin)
    : m_path(path)
{
    QFile::remove(path); // left by a run that was killed
    if (kind == Truncated) {
        QFile real(realPlugin);
        QFile copy(path);
        // The size is tested first: a plug-in of 4096 bytes or fewer would be copied whole and not
        // be truncated.
        m_valid = real.size() > 4096 && real.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly)
                  && copy.write(real.read(4096)) == 4096;
    } else {
        m_special = std::make_unique<NotRegularFile>(path, kind == Fifo ? NotRegularFile::Fifo : NotRegularFile::DeviceLink);
        m_valid = m_special->isValid();
    }
}

UnloadableFile::~UnloadableFile()
{
    // Null for a Truncated file, which the line below removes.
    m_special.reset();
    QFile::remove(m_path);
}

QString UnloadableFile::refusal(Kind kind)
{
    switch (kind) {
    case Fifo: return QStringLiteral("not a regular file: a FIFO");
    case DeviceLink: return QStringLiteral("not a regular file: a character device");
    // The 4096 must match the number of bytes the constructor copies.
    case Truncated: return QStringLiteral("truncated: 4096 bytes, but its ELF headers describe \\d+");
    }
    return QString();
}
