#include "silentinstall.h"

#include "installerinfo.h"

#include <QDir>

int runSilentInstall(bool startAfterwards)
{
    Q_UNUSED(startAfterwards)
    InstallerInfo *info = InstallerInfo::instance();
    if (info->installPath().isEmpty() || !QDir().mkpath(info->installPath())) {
        info->writeLog(__FILE__, __LINE__, "main",
                       QStringLiteral("创建文件夹失败（%1）").arg(info->installPath()));
        return 1;
    }
    return 0;
}
