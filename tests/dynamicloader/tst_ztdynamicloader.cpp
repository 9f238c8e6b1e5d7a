// Where the system's loader would look for a file, read from the same
// sources it reads (LD_LIBRARY_PATH, /etc/ld.so.cache, its default folders),
// and which files must never be handed to it.
#include "FrontOfLibraryPath.h"
#include "NotRegularFile.h"
#include "ztDynamicLoader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>

namespace {

// The path the loader opened for a library of this process.
QString loadedPath(const char* soname)
{
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return QString();
    struct link_map* map = nullptr;
    QString path;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
        path = QFile::decodeName(map->l_name);
    dlclose(handle);
    return path;
}

// An ELF header of this machine's kind with one program header, whose
// segment ends at segmentEnd; the file holds fileSize bytes.
QByteArray elfFile(quint64 segmentEnd, int fileSize)
{
    QByteArray bytes(fileSize, '\0');
    ElfW(Ehdr) header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(ElfW(Phdr));
    header.e_phnum = 1;
    ElfW(Phdr) segment;
    std::memset(&segment, 0, sizeof segment);
    segment.p_type = PT_LOAD;
    segment.p_offset = 0;
    segment.p_filesz = segmentEnd;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, &segment, sizeof segment);
    return bytes;
}

} // namespace

class tst_ztDynamicLoader : public QObject
{
    Q_OBJECT

private slots:
    void searchOrder();
    void cacheAsTheLoaderReadsIt();
    void refusal_data();
    void refusal();
    void refusesWhatIsNotRegular_data();
    void refusesWhatIsNotRegular();
};

void tst_ztDynamicLoader::searchOrder()
{
    QTemporaryDir front;
    QVERIFY(front.isValid());
    const FrontOfLibraryPath path(front.path());
    const QStringList folders = libraryPathFolders();
    QVERIFY(!folders.isEmpty());
    QCOMPARE(folders.first(), front.path());

    const QStringList files = loaderSearchFiles(QStringLiteral("libnothing.so"));
    // LD_LIBRARY_PATH first, then the default folders; the cache has no such name
    QStringList expected;
    for (const QString& folder : folders)
        expected << QDir(folder).filePath(QStringLiteral("libnothing.so"));
    for (const QString& folder : loaderDefaultFolders())
        expected << QDir(folder).filePath(QStringLiteral("libnothing.so"));
    QCOMPARE(files, expected);
    QVERIFY(!loaderDefaultFolders().contains(front.path()));
    QVERIFY(loaderDefaultFolders().contains(QStringLiteral("/usr/lib")));
}

void tst_ztDynamicLoader::cacheAsTheLoaderReadsIt()
{
    // The C library was found through the cache: the path the loader took
    // is among the cache's entries of its name.
    const QString libc = loadedPath("libc.so.6");
    QVERIFY(!libc.isEmpty());
    QVERIFY(loaderCacheFileNames().contains(QStringLiteral("libc.so.6")));
    QVERIFY2(loaderSearchFiles(QStringLiteral("libc.so.6")).contains(libc), qPrintable(libc));
}

void tst_ztDynamicLoader::refusal_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("refusal");

    const int headers = int(sizeof(ElfW(Ehdr)) + sizeof(ElfW(Phdr)));
    QTest::newRow("whole") << elfFile(4096, 4096) << QString();
    QTest::newRow("segment beyond the end") << elfFile(8192, 4096)
                                            << "truncated: 4096 bytes, but its ELF headers describe 8192";
    QTest::newRow("program headers beyond the end")
        << elfFile(8, 4096).left(int(sizeof(ElfW(Ehdr))) + 4)
        << QStringLiteral("truncated: %1 bytes, but its ELF headers describe %2").arg(sizeof(ElfW(Ehdr)) + 4).arg(headers);
    QTest::newRow("segment end overflows") << elfFile(~quint64(0), 4096)
                                           << QStringLiteral("truncated: 4096 bytes, but its ELF headers describe %1").arg(~quint64(0));
    // the loader refuses these itself, from what it reads before mapping
    QTest::newRow("no ELF") << QByteArray(4096, 'x') << QString();
    QTest::newRow("shorter than an ELF header") << elfFile(8192, 4096).left(16) << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_ztDynamicLoader::refusal()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("libplugin.so")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();
    QCOMPARE(loaderRefusal(file.fileName()), refusal);
}

void tst_ztDynamicLoader::refusesWhatIsNotRegular_data()
{
    NotRegularFile::addRows();
}

void tst_ztDynamicLoader::refusesWhatIsNotRegular()
{
    QFETCH(int, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("libplugin.so"));
    const NotRegularFile special(path, NotRegularFile::Kind(kind));
    QVERIFY(special.isValid());
    QCOMPARE(loaderRefusal(path), kind == NotRegularFile::Fifo ? QStringLiteral("not a regular file: a FIFO")
                                                               : QStringLiteral("not a regular file: a character device"));
    QCOMPARE(loaderRefusal(dir.path()), QStringLiteral("not a regular file: a folder"));
    QCOMPARE(loaderRefusal(dir.filePath(QStringLiteral("missing.so"))), QStringLiteral("No such file or directory"));
}

QTEST_GUILESS_MAIN(tst_ztDynamicLoader)
#include "tst_ztdynamicloader.moc"
