#ifndef CRESULTWRITER_H
#define CRESULTWRITER_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

// Writes every record of the results file as one line of JSON
// (StationRecord), after what earlier runs wrote: the file is appended to,
// never truncated, and each run begins with its "station" record. Each line goes to
// the file as it is written, unbuffered, so a run that is killed leaves whole
// lines. The first write that fails (a full disk) ends the writing: what it
// wrote of its line is cut off again, so that the file ends on a whole line
// and holds lines() lines, and the later results are counted as unwritten.
// close() then checks that the lines are where the path says: a file removed
// or replaced during the run, or one whose last writes the disk did not take,
// holds none of them as far as anyone can tell, and all count as unwritten.
// Host's thread only.
class CResultWriter
{
public:
    // Opens the file to append to, creating it, a regular one or a character
    // device (/dev/null); false with the reason in *error, also for anything
    // that could hold zthost up, such as a FIFO. An earlier run's last line
    // cut short (a power loss) is ended first, so that this run's lines stand
    // whole on their own.
    bool open(const QString& path, QString* error);
    // False when the line was not written: this write failed, or an earlier one.
    // record: a StationRecord's JSON.
    bool write(const QByteArray& record);
    void close();

    QString path() const { return m_path; }
    // Lines written whole by this run.
    int64_t lines() const { return m_lines; }
    // Results not written since the failure.
    int64_t unwritten() const { return m_unwritten; }
    // Why writing failed; empty while it has not.
    QString failure() const { return m_failure; }

private:
    // Whether the file at path ends with a line end, or is empty; true too
    // when it cannot be read, where nothing can be mended.
    static bool endsOnALineEnd(const QString& path);

    QString m_path;
    QFile m_file;
    int64_t m_bytes = 0; // the file's length up to its last whole line
    int64_t m_lines = 0;
    int64_t m_unwritten = 0;
    QString m_failure;
};

#endif // CRESULTWRITER_H
