#include "HostPlatform.h"

#include "ztFileKind.h"

#include <QFile>
#include <QNetworkInterface>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString refusal(mode_t mode)
{
    return QStringLiteral("it is %1, not a regular file").arg(ztFileKind(mode));
}

} // namespace

bool onlyLoopbackNetwork()
{
    // QNetworkInterface asks netlink, so it sees the process's own network
    // namespace (/sys/class/net shows the one sysfs was mounted in).
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // An empty interface list also gives true.
    return std::all_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& i) {
        return i.flags().testFlag(QNetworkInterface::IsLoopBack);
    });
}


bool openForWriting(QFile& file, const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: the open of a FIFO would wait for its reader, deaf to
    // signals; this way it fails at once (ENXIO) and is named below
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int openError = errno;
        struct stat info = {};
        if (openError == ENXIO && ::stat(name.constData(), &info) == 0)
            *error = refusal(info.st_mode);
        else
            *error = systemError(openError);
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        *error = refusal(info.st_mode);
        ::close(fd);
        return false;
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        *error = systemError(errno);
        ::close(fd);
        return false;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool stillNamesOpenFile(const QFile& file, const QString& path)
{
    struct stat open = {};
    struct stat named = {};
    return ::fstat(file.handle(), &open) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
           && open.st_nlink > 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool writeAll(QFileDevice& file, const QByteArray& bytes, qint64* written, QString* error)
{
    *written = 0;
    while (*written < bytes.size()) {
        const ssize_t n = ::write(file.handle(), bytes.constData() + *written, size_t(bytes.size() - *written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? systemError(errno) : QStringLiteral("the file takes no more");
            return false;
        }
        *written += n;
    }
    return true;
}

bool finishWriting(QFile& file, QString* error)
{
    // a character device has nothing to sync (EINVAL); a disk that failed
    // a deferred write says so here (EIO, ENOSPC on a network file system)
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        *error = QStringLiteral("writing it to the disk failed: %1").arg(systemError(errno));
        file.close();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("closing it failed: %1").arg(file.errorString());
        return false;
    }
    return true;
}

void ignoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}
