/*
 * Appends records to the results file and keeps a byte count of its whole lines, which write()
 * uses to cut off a line that failed part way. open() must succeed first; the first failed write
 * then blocks the later ones, and close() decides whether the lines counted so far still stand.
 */
#include "CResultWriter.h"

#include "HostPlatform.h"

#include <QDir>
#include <QFileInfo>

bool CResultWriter::open(const QString& path, QString* error)
{
    ignoreBrokenPipes();
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_path = path;
    // unbuffered: a failed write is seen at once, and nothing waits in a buffer
    // to be written later behind the lines already counted
    QString why;
    if (!openForWriting(m_file, path, &why)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, why);
        return false;
    }
    if (m_file.isSequential())
        return true;
    m_bytes = m_file.size();
    if (m_bytes > 0 && !endsOnALineEnd(path)) {
        // The added line end belongs to no record, so it raises m_bytes but not m_lines.
        qint64 written = 0;
        if (!writeAll(m_file, QByteArray("\n"), &written, &why)) {
            *error = QStringLiteral("cannot write %1: %2").arg(path, why);
            m_file.close();
            return false;
        }
        ++m_bytes;
    }
    return true;
}

bool CResultWriter::endsOnALineEnd(const QString& path)
{
    QFile file(path);
    // Starts as a line end, so that a failure at any step reads as nothing to mend.
    char last = '\n';
    return !file.open(QIODevice::ReadOnly) || file.size() == 0 || !file.seek(file.size() - 1)
           || !file.getChar(&last) || last == '\n';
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
    qint64 written = 0;
    QString why;
    // With m_bytes at 200 and 20 bytes of a 50-byte line written, the file is cut from 220 back to
    // 200.
    if (!writeAll(m_file, text, &written, &why)) {
        // the part of the line a full disk took; a device has nothing to cut
        if (written > 0 && m_file.size() > m_bytes)
            m_file.resize(m_bytes);
        m_failure = why;
        ++m_unwritten;
        return false;
    }
    m_bytes += text.size();
    ++m_lines;
    return true;
}

void CResultWriter::close()
{
    if (!m_file.isOpen())
        return;
    const bool inPlace = stillNamesOpenFile(m_file, m_path);
    QString why;
    const bool finished = finishWriting(m_file, &why);
    if (m_lines == 0 || (inPlace && finished))
        return;
    if (!inPlace)
        why = QStringLiteral("the file was removed or replaced during the run");
    if (m_failure.isEmpty())
        m_failure = why;
    else
        m_failure += QStringLiteral("; then ") + why;
    // 40 lines written and 2 unwritten become 0 and 42.
    m_unwritten += m_lines;
    m_lines = 0;
}

