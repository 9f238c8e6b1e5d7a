#ifndef JSONFILE_H
#define JSONFILE_H

#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// Far above any real settings file, and small enough that a runaway file or a
// link to a device cannot take the process's memory.
constexpr qint64 MaxJsonFileBytes = 16 * 1024 * 1024;

// The text of a settings file, read only from a regular file of at most
// MaxJsonFileBytes. A value: one thread at a time.
struct SettingsFileText
{
    QByteArray text;
    bool exists = false; // something stands at the path (a link: at its target)
    // Why a file that exists gave no text, for a warning after its path:
    // "is not a regular file", "is larger than 16 MiB", "cannot be read (...)".
    QString problem;

    bool isRead() const { return exists && problem.isEmpty(); }
};

// Reads the file at path (relative to the current directory) as a settings
// file: a FIFO or a device at the path never blocks or floods the caller.
// Line ends CR LF read as LF. Writes no message; any thread.
SettingsFileText readSettingsFileText(const QString& path);

// A member named more than once in one object of a file. The parser keeps
// the last of them; the others are lost unless someone says so. A value: one
// thread at a time.
struct JsonRepeatedMember
{
    // the members the object is in, outermost first ("[2]" for an element
    // of an array); empty for the top-level object
    QStringList path;
    QString name;
    QList<int> lines; // of each time it is named, from 1; the last is the one read
};

// What readJsonFile() found at a path. A value: one thread at a time.
struct JsonFileContent
{
    QJsonObject object;  // the file's top-level object; empty unless isRead()
    bool exists = false; // something stands at the path (a link: at its target)
    int parseError = QJsonParseError::NoError; // of the text, when it was read
    // Why a file that exists gave no object, for a warning after its path:
    // "is not a regular file", "is not valid JSON: ... at line 3, column 7".
    QString problem;
    // in order of their first line; only of a file that was read
    QList<JsonRepeatedMember> repeated;

    bool isRead() const { return exists && problem.isEmpty(); }
};

// Reads the top-level JSON object of the file at path, its text read by
// readSettingsFileText(). Writes no message; any thread.
JsonFileContent readJsonFile(const QString& path);

// Why a settings file that must be there gives no object, for a warning:
// "<path> does not exist", "<path> is not valid JSON: ..."; empty when it
// was read.
QString requiredFileProblem(const QString& path, const JsonFileContent& content);

// A JSON value as a warning names what it found: the text "100", the number
// 2.5, true, null, an array, an object.
QString describeJsonValue(const QJsonValue& value);

#endif // JSONFILE_H
