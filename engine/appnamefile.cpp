#include "appnamefile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

bool writeAppNameFile(const QString &installDir)
{
    QSaveFile file(installDir + QStringLiteral("/MyAppName.txt"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8());
    return file.commit();
}
