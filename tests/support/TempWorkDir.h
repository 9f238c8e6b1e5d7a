#ifndef TEMPWORKDIR_H
#define TEMPWORKDIR_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A fresh working directory with an empty ./config/ for the life of the
// object: the library reads and writes its files relative to the current
// directory. The previous directory is restored on destruction.
class TempWorkDir
{
public:
    explicit TempWorkDir(bool withConfigFolder = true);
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    bool isValid() const;
    QString path() const;
    // Writes a file below the working directory, creating its folders.
    bool writeFile(const QString& relativePath, const QByteArray& content) const;
    // The file's content, or a null QByteArray when it cannot be read.
    QByteArray readFile(const QString& relativePath) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

#endif // TEMPWORKDIR_H
