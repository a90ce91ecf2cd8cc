/*
 * Keeps one process-wide file name, falls back to the running executable's own when none was
 * accepted, and writes the result as UTF-8 into the install directory.
 */
#include "appnamefile.h"

#include "platform/directoryhandle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString &handedOverName()
{
    static QString name;
    return name;
}

} // namespace

void setInstallerFileName(const QString &name)
{
    // A rejected name leaves the earlier one in place, so installerFileName() still has an answer.
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String(".."))
        handedOverName() = name;
}

QString installerFileName()
{
    const QString &name = handedOverName();
    return name.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : name;
}

bool writeAppNameFile(const QString &installDir)
{
    const Platform::DirectoryHandle dir = Platform::DirectoryHandle::open(QDir(installDir).absolutePath());
    return dir.isValid()
           && dir.writeFile(QStringLiteral("MyAppName.txt"), installerFileName().toUtf8(), Platform::FileMode::Regular);
}
