#ifndef CRESULTWRITER_H
#define CRESULTWRITER_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

// Writes every result as one line of JSON (ResultRecord). Each line goes to the file as it is written, unbuffered, so a run that is
// killed leaves whole lines. The first write that fails (a full disk) ends
// the writing: the file then holds lines() lines (and perhaps part of the
// next), and the later results are counted as unwritten. The host's thread
// alone.
class CResultWriter
{
public:
    // Creates or truncates the file; false with the reason in *error.
    bool open(const QString& path, QString* error);
    // False when the line was not written: this write failed, or an earlier one.
    // record: ResultRecord::json of the result.
    bool write(const QByteArray& record);
    void close() { m_file.close(); }

    QString path() const { return m_file.fileName(); }
    // Lines written whole.
    int64_t lines() const { return m_lines; }
    // Results not written since the failure.
    int64_t unwritten() const { return m_unwritten; }
    // Why writing failed; empty while it has not.
    QString failure() const { return m_failure; }

private:
    QFile m_file;
    int64_t m_lines = 0;
    int64_t m_unwritten = 0;
    QString m_failure;
};

#endif // CRESULTWRITER_H
