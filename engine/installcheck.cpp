#include "installcheck.h"

#include "core/installerinfo.h"
#include "platform/processes.h"
#include "platform/systemfolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

namespace InstallCheck {

namespace {

bool isDesktop(const QString &absolutePath)
{
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    for (const QString &desktop : desktops) {
        if (QDir::cleanPath(desktop) == absolutePath)
            return true;
    }
    return false;
}

} // namespace

Directory classify(const QString &path)
{
    const QDir dir(path);
    if (path.isEmpty() || dir.isRelative())
        return Directory::Relative;
    const QString absolute = QDir::cleanPath(dir.absolutePath());
    if (QDir(absolute).isRoot())
        return Directory::Root;
    if (isDesktop(absolute))
        return Directory::Desktop;
    switch (Platform::folderRole(absolute)) {
    case Platform::FolderRole::System:
        return Directory::SystemFolder;
    case Platform::FolderRole::User:
        return Directory::UserFolder;
    case Platform::FolderRole::Ordinary:
        break;
    }
    const QFileInfo info(absolute);
    if (!info.exists())
        return Directory::Missing;
    return info.isDir() ? Directory::Existing : Directory::NotAFolder;
}

bool create(const QString &path)
{
    const QString absolute = QDir(path).absolutePath();
    return QDir().mkpath(absolute) && QFileInfo(absolute).isDir();
}

bool anyRunning(const QStringList &names)
{
    for (const QString &name : names) {
        if (Platform::isProcessRunning(name))
            return true;
    }
    return false;
}

bool endRunning(const QStringList &names, int limitMs, const std::function<void()> &idle)
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        for (const QString &name : names)
            Platform::killProcesses(name);
        if (idle)
            idle();
        if (!anyRunning(names))
            return true;
    } while (elapsed.elapsed() <= limitMs);
    return false;
}

QString failureQuestion(const QString &installPath)
{
    if (isDiskAlmostFull(installPath.toStdWString()))
        return QStringLiteral(" 释放后的文件(resources/app.asar)写入失败:\r\n磁盘空间不足。");
    return QStringLiteral("当前安装失败，是否重新选择路径安装？");
}

} // namespace InstallCheck
