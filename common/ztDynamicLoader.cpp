#include "ztDynamicLoader.h"

#include "ztFileKind.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// glibc's cache (elf/dl-cache.h): the new layout alone, or after the old one.
const char CachePath[] = "/etc/ld.so.cache";
const char CacheMagicNew[] = "glibc-ld.so.cache1.1";
const char CacheMagicOld[] = "ld.so-1.7.0";
// Far above any real cache (a full desktop's is below 1 MiB).
constexpr qint64 MaxCacheBytes = 64 * 1024 * 1024;

struct CacheHeaderNew
{
    char magic[sizeof CacheMagicNew - 1];
    uint32_t nlibs;
    uint32_t stringsLength;
    uint8_t flags;
    uint8_t padding[3];
    uint32_t extensionOffset;
    uint32_t unused[3];
};
struct CacheEntryNew
{
    int32_t flags;
    uint32_t key;   // both offsets from the start of the new header
    uint32_t value;
    uint32_t osVersion;
    uint64_t hwcap;
};
struct CacheHeaderOld
{
    char magic[sizeof CacheMagicOld - 1];
    uint32_t nlibs;
};
struct CacheEntryOld
{
    int32_t flags;
    uint32_t key;
    uint32_t value;
};
static_assert(sizeof(CacheHeaderNew) == 48 && sizeof(CacheEntryNew) == 24, "glibc's cache layout");
static_assert(sizeof(CacheHeaderOld) == 16 && sizeof(CacheEntryOld) == 12, "glibc's old cache layout");

const unsigned char NativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
const unsigned char NativeByteOrder = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;

// An open file descriptor, closed with its scope.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens path for reading if it is a regular file; -1 with the reason in
// *refusal otherwise. Nothing else is opened (opening a device may act on
// it), and the open does not block, so that a FIFO put there after the look
// does not make it wait either.
int openRegularFile(const QString& path, off_t* size, QString* refusal)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::stat(name.constData(), &info) != 0) {
        *refusal = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    if (S_ISREG(info.st_mode)) {
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *refusal = QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            *size = info.st_size;
            return fd;
        }
        ::close(fd);
    }
    *refusal = QStringLiteral("not a regular file: %1").arg(ztFileKind(info.st_mode));
    return -1;
}

bool readAt(int fd, void* buffer, size_t length, off_t offset)
{
    auto* at = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(fd, at, length, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        length -= size_t(got);
        offset += got;
    }
    return true;
}

QByteArray readCache()
{
    QString refusal;
    off_t size = 0;
    const FileDescriptor fd(openRegularFile(QString::fromLatin1(CachePath), &size, &refusal));
    if (fd.get() < 0 || size > MaxCacheBytes)
        return QByteArray();
    QByteArray bytes(int(size), Qt::Uninitialized);
    if (!readAt(fd.get(), bytes.data(), size_t(size), 0))
        return QByteArray();
    return bytes;
}

// The NUL-terminated string at offset of bytes, empty when it does not end
// inside them.
QByteArray stringAt(const QByteArray& bytes, quint64 offset)
{
    if (offset >= quint64(bytes.size()))
        return QByteArray();
    const char* start = bytes.constData() + offset;
    const void* end = std::memchr(start, '\0', size_t(bytes.size() - int(offset)));
    return end ? QByteArray(start, int(static_cast<const char*>(end) - start)) : QByteArray();
}

// Calls visit(file name, path) for every entry of the cache, in its order.
// The loader would pass over entries of another machine's kind and of
// processor variants (glibc-hwcaps) it does not run on; such a file fails to
// load here and the next is tried.
template <typename Visit>
void forEachCacheEntry(Visit visit)
{
    const QByteArray cache = readCache();
    quint64 start = 0;
    if (cache.startsWith(CacheMagicOld) && quint64(cache.size()) >= sizeof(CacheHeaderOld)) {
        CacheHeaderOld old;
        std::memcpy(&old, cache.constData(), sizeof old);
        const quint64 alignment = alignof(CacheEntryNew);
        start = (sizeof old + quint64(old.nlibs) * sizeof(CacheEntryOld) + alignment - 1) & ~(alignment - 1);
    }
    if (start + sizeof(CacheHeaderNew) > quint64(cache.size())
        || std::memcmp(cache.constData() + start, CacheMagicNew, sizeof CacheMagicNew - 1) != 0)
        return;
    CacheHeaderNew header;
    std::memcpy(&header, cache.constData() + start, sizeof header);
    const QByteArray table = cache.mid(int(start));
    for (quint64 i = 0; i < header.nlibs; ++i) {
        const quint64 at = sizeof header + i * sizeof(CacheEntryNew);
        if (at + sizeof(CacheEntryNew) > quint64(table.size()))
            break;
        CacheEntryNew entry;
        std::memcpy(&entry, table.constData() + at, sizeof entry);
        const QByteArray name = stringAt(table, entry.key);
        const QByteArray path = stringAt(table, entry.value);
        if (!name.isEmpty() && !path.isEmpty())
            visit(name, path);
    }
}

// The folders the loader reports for the program: LD_LIBRARY_PATH as the
// process started with, then its default folders.
QStringList loaderFolders()
{
    void* program = dlopen(nullptr, RTLD_LAZY);
    if (!program)
        return {};
    QStringList folders;
    Dl_serinfo size;
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0) {
        QByteArray storage(int(size.dls_size), Qt::Uninitialized);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                folders.append(QFile::decodeName(info->dls_serpath[i].dls_name));
        }
    }
    dlclose(program);
    return folders;
}

// The loader writes folders without their last '/'.
QString withoutTrailingSlash(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

} // namespace

QStringList libraryPathFolders()
{
    static const QRegularExpression separators(QStringLiteral("[:;]"));
    QStringList folders;
    const QString path = QFile::decodeName(qgetenv("LD_LIBRARY_PATH"));
    if (path.isEmpty())
        return folders;
    for (const QString& folder : path.split(separators))
        folders.append(folder.isEmpty() ? QStringLiteral(".") : folder);
    return folders;
}

QStringList loaderDefaultFolders()
{
    QStringList searched;
    for (const QString& folder : libraryPathFolders())
        searched.append(withoutTrailingSlash(folder));
    // The loader's own list begins with LD_LIBRARY_PATH as it was at the
    // process's start; what is left after the folders of now is its defaults
    // (and a folder the environment has lost since the start, searched last).
    QStringList folders;
    for (const QString& folder : loaderFolders()) {
        if (!searched.contains(withoutTrailingSlash(folder)))
            folders.append(folder);
    }
    return folders;
}

QStringList loaderCacheFileNames()
{
    QStringList names;
    forEachCacheEntry([&names](const QByteArray& name, const QByteArray&) { names.append(QFile::decodeName(name)); });
    return names;
}

QStringList loaderSearchFiles(const QString& fileName)
{
    QStringList files;
    for (const QString& folder : libraryPathFolders())
        files.append(QDir(folder).filePath(fileName));
    const QByteArray key = QFile::encodeName(fileName);
    forEachCacheEntry([&](const QByteArray& name, const QByteArray& path) {
        if (name == key)
            files.append(QFile::decodeName(path));
    });
    for (const QString& folder : loaderDefaultFolders())
        files.append(QDir(folder).filePath(fileName));
    return files;
}

QString loaderRefusal(const QString& path)
{
    QString refusal;
    off_t size = 0;
    const FileDescriptor fd(openRegularFile(path, &size, &refusal));
    if (fd.get() < 0)
        return refusal;

    // Only an ELF file of this machine's class and byte order is mapped;
    // the loader refuses others from the header it reads.
    ElfW(Ehdr) header;
    if (size < off_t(sizeof header) || !readAt(fd.get(), &header, sizeof header, 0)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != NativeClass
        || header.e_ident[EI_DATA] != NativeByteOrder
        || header.e_phentsize != sizeof(ElfW(Phdr)))
        return QString();

    const quint64 fileSize = quint64(size);
    quint64 needed = quint64(header.e_phoff) + quint64(header.e_phnum) * sizeof(ElfW(Phdr));
    if (needed <= fileSize) {
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            ElfW(Phdr) segment;
            if (!readAt(fd.get(), &segment, sizeof segment, off_t(header.e_phoff + i * sizeof segment)))
                return QStringLiteral("cannot read its program headers");
            if (segment.p_filesz == 0)
                continue;
            // both are below 2^64 / 2 in any file that could exist; a
            // larger one is reported as the truncation it is
            const quint64 end = quint64(segment.p_offset) + quint64(segment.p_filesz);
            if (end < quint64(segment.p_offset))
                needed = ~quint64(0);
            else if (end > needed)
                needed = end;
        }
    }
    if (needed > fileSize)
        return QStringLiteral("truncated: %1 bytes, but its ELF headers describe %2").arg(fileSize).arg(needed);
    return QString();
}
