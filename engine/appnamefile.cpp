#include "appnamefile.h"

#include "platform/directoryhandle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

bool writeAppNameFile(const QString &installDir)
{
    const Platform::DirectoryHandle dir = Platform::DirectoryHandle::open(QDir(installDir).absolutePath());
    return dir.isValid()
           && dir.writeFile(QStringLiteral("MyAppName.txt"),
                            QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8(), 0644);
}
