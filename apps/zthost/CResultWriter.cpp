#include "CResultWriter.h"

#include <QDir>
#include <QFileInfo>

bool CResultWriter::open(const QString& path, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_file.setFileName(path);
    // unbuffered: a failed write is seen at once, and nothing waits in a buffer
    // to be written later behind the lines already counted
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, m_file.errorString());
    return false;
}

bool CResultWriter::write(const QByteArray& record)
{
    if (!m_file.isOpen())
        return false;
    if (!m_failure.isEmpty()) {
        ++m_unwritten;
        return false;
    }
    const QByteArray text = record + '\n';
    if (m_file.write(text) != text.size()) {
        m_failure = m_file.errorString();
        ++m_unwritten;
        return false;
    }
    ++m_lines;
    return true;
}
