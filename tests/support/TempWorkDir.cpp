/*
 * Moves the process into a temporary folder and back, and reads and writes files there by relative
 * path. The current directory belongs to the whole process, so two such objects must be destroyed
 * in reverse order of their making.
 */
#include "TempWorkDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempWorkDir::TempWorkDir(bool withConfigFolder)
    : m_previous(QDir::currentPath())
{
    if (!m_dir.isValid())
        return;
    QDir::setCurrent(m_dir.path());
    if (withConfigFolder)
        QDir(m_dir.path()).mkpath(QStringLiteral("config"));
}

TempWorkDir::~TempWorkDir()
{
    // This runs before m_dir is destroyed, so the process has left the folder by the time it is
    // removed.
    QDir::setCurrent(m_previous);
}

bool TempWorkDir::isValid() const
{
    // currentPath() has symbolic links resolved, so the temporary path must be resolved too before
    // the two can be equal.
    return m_dir.isValid() && QDir::currentPath() == QDir(m_dir.path()).canonicalPath();
}

QString TempWorkDir::path() const
{
    return m_dir.path();
}

bool TempWorkDir::writeFile(const QString& relativePath, const QByteArray& content) const
{
    const QString full = m_dir.filePath(relativePath);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

QByteArray TempWorkDir::readFile(const QString& relativePath) const
{
    QFile file(m_dir.filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
