#ifndef FRONTOFLIBRARYPATH_H
#define FRONTOFLIBRARYPATH_H

#include <QByteArray>
#include <QFile>
#include <QString>

// A folder put in front of LD_LIBRARY_PATH for the object's life. The
// library's plug-in loaders read the variable at each load (the system's
// loader only at the process's start), so a test can add a folder of its own.
class FrontOfLibraryPath
{
public:
    explicit FrontOfLibraryPath(const QString& folder)
        : m_previous(qgetenv("LD_LIBRARY_PATH"))
    {
        qputenv("LD_LIBRARY_PATH", QFile::encodeName(folder) + ':' + m_previous);
    }
    ~FrontOfLibraryPath() { qputenv("LD_LIBRARY_PATH", m_previous); }
    FrontOfLibraryPath(const FrontOfLibraryPath&) = delete;
    FrontOfLibraryPath& operator=(const FrontOfLibraryPath&) = delete;

private:
    QByteArray m_previous;
};

#endif // FRONTOFLIBRARYPATH_H
