/*
 * Builds and recognises plug-in names and lists the folders to look in, without touching the disk.
 * camera() goes from a type code to a name, and fileOf() from a name to a file; cameraOfFile()
 * goes back from a file to its name and first type.
 */
#include "ztPluginNames.h"

#include <QDir>
#include <QRegularExpression>

namespace ztPluginNames {

namespace {
const QString CameraPrefix = QStringLiteral("vxCam_");
} // namespace

QString algorithm()
{
    return QStringLiteral("vxAlgorithm");
}

bool isAlgorithmName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^vxAlgorithm(_[A-Za-z0-9_-]{1,64})?$"));
    return pattern.match(name).hasMatch();
}

QString camera(int type)
{
    return CameraPrefix + QString::number(type / 10 * 10);
}

QString cameraFilePattern()
{
    return fileOf(CameraPrefix + QLatin1Char('*'));
}

QString cameraOfFile(const QString& fileName, int* firstType)
{
    static const QRegularExpression pattern(QStringLiteral("^lib(vxCam_(-?\\d+))\\.so$"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    bool isNumber = false;
    // Digits too many for an int leave isNumber false, so such a file counts as no camera plug-in
    // and *firstType stays unwritten.
    const int type = match.hasMatch() ? match.captured(2).toInt(&isNumber) : 0;
    if (!isNumber)
        return QString();
    *firstType = type;
    return match.captured(1);
}

QString fileOf(const QString& name)
{
    return QStringLiteral("lib") + name + QStringLiteral(".so");
}

QString pluginFolder(const QString& libraryFolder)
{
    return QDir(libraryFolder).filePath(QStringLiteral("ztCoreCtrl/plugins"));
}

QStringList foldersBeforeLoader(const QString& libraryFolder)
{
    // An empty folder would otherwise give a path relative to the working folder, and plug-ins
    // would be looked for there.
    if (libraryFolder.isEmpty())
        return {};
    return {pluginFolder(libraryFolder)};
}

QStringList foldersAfterLoader(const QString& libraryFolder)
{
    QStringList folders{QStringLiteral(ZT_PLUGIN_INSTALL_DIR)};
    if (!libraryFolder.isEmpty())
        folders.append(libraryFolder);
    return folders;
}

} // namespace ztPluginNames
